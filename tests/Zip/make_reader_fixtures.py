#!/usr/bin/env python3
"""Archives made by other tools, for ZipReaderTest: Python's zipfile and Info-ZIP's zip, and
archives with damaged entries written here byte by byte.

    make_reader_fixtures.py OUT_DIR                    all of them, into OUT_DIR
    make_reader_fixtures.py --truncated SOURCE OUT.zip [NAME]
                                                       SOURCE's bytes as the only entry (NAME, "F"
                                                       when not given) of an archive whose entry's
                                                       data ends before its declared size
"""
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

PASSWORD = "Mightyquietriversflowoverstone"
TEXT = b"".join(b"python line %d of the fixture text\n" % i for i in range(400))
MTIME = 1300000000  # 2011-03-13 07:06:40 UTC


def ut(flags, *times):
    body = bytes([flags]) + b"".join(struct.pack("<i", t) for t in times)
    return struct.pack("<HH", 0x5455, len(body)) + body


def crc_byte(crc, b):
    return zlib.crc32(bytes([b]), crc ^ 0xFFFFFFFF) ^ 0xFFFFFFFF


class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password.encode():
            self.update(c)

    def update(self, c):
        k = self.k
        k[0] = crc_byte(k[0], c)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = crc_byte(k[2], k[1] >> 24)

    def encrypt(self, data):
        out = bytearray()
        for c in data:
            t = (self.k[2] | 2) & 0xFFFF
            out.append(c ^ (((t * (t ^ 1)) >> 8) & 0xFF))
            self.update(c)
        return bytes(out)


def early_end_flip(deflated, size):
    """The deflate data with one bit flipped, the first from the middle on whose flip the stream
    still decodes but ends before `size` bytes: a reader that stops only at the declared size waits
    for the rest forever."""
    for bit in range(len(deflated) * 4, len(deflated) * 8):
        damaged = bytearray(deflated)
        damaged[bit // 8] ^= 1 << (bit % 8)
        inflater = zlib.decompressobj(-15)
        try:
            out = inflater.decompress(bytes(damaged))
        except zlib.error:
            continue
        if inflater.eof and len(out) < size:
            return damaged
    raise AssertionError("no flipped bit ends the stream early")


def entry_archive(name, data, password=None, damage=None, method=8):
    """A one-entry archive, deflated (method 8) or stored (0), with the entry's sizes and CRC in
    its local header (no data descriptor: an encrypted entry's check byte is then the CRC's high
    byte), optionally damaged the way a broken download or disk leaves it:
    "truncated": the data cut to half, the compressed size saying so, the size and CRC of the whole;
    "flipped": one bit of the deflate data flipped, one that makes the stream end early (the
    damage done before encryption, so an encrypted entry deciphers to the same damaged stream);
    "raised": the uncompressed size raised beyond what the data holds."""
    crc = zlib.crc32(data)
    if method == 8:
        packer = zlib.compressobj(9, zlib.DEFLATED, -15)
        payload = bytearray(packer.compress(data) + packer.flush())
    else:
        payload = bytearray(data)
    size = len(data)
    if damage == "truncated":
        del payload[len(payload) // 2:]
    elif damage == "flipped":
        payload = early_end_flip(payload, size)
    elif damage == "raised":
        size += 1000
    elif damage is not None:
        raise ValueError(damage)
    flags = 0
    if password is not None:
        # A fixed header rather than a random one keeps the fixture the same on every run.
        header = b"orvel-fixtr" + bytes([crc >> 24])
        payload = Keys(password).encrypt(header + bytes(payload))
        flags = 1
    n = name.encode()
    dos_time, dos_date = (10 << 11) | (20 << 5) | 15, ((2011 - 1980) << 9) | (3 << 5) | 4
    common = struct.pack("<HHHHIIIHH", flags, method, dos_time, dos_date, crc, len(payload), size, len(n), 0)
    local = b"PK\x03\x04" + struct.pack("<H", 20) + common + n
    central = (b"PK\x01\x02" + struct.pack("<HH", 0x0B17, 20) + common +
               struct.pack("<HHHII", 0, 0, 0, 0x20, 0) + n)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(payload), 0)
    return local + bytes(payload) + central + end


def write_truncated_archive(path, data, name="F", password=None):
    """An archive whose only entry (stored) holds half of `data` while its header declares the size
    and CRC of the whole: for any test that must see a reader refuse it rather than wait for the
    rest forever or hand out half the data as the whole. Python's zipfile says "Bad CRC-32"."""
    with open(path, "wb") as f:
        f.write(entry_archive(name, data, password, "truncated", method=0))
    assert "Bad CRC-32" in read_error(path, password), path


def read_error(path, password):
    """What Python's zipfile says when it reads the archive's first entry; it must say something."""
    with zipfile.ZipFile(path) as z:
        try:
            z.read(z.namelist()[0], pwd=password and password.encode())
        except (zipfile.BadZipFile, zlib.error) as error:
            return str(error)
    raise AssertionError(path + " reads without error")


def make_fixtures(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    with open(os.path.join(out, "text.txt"), "wb") as f:
        f.write(TEXT)
    os.utime(os.path.join(out, "text.txt"), (MTIME, MTIME))

    # zipfile: a Unix-host archive with a read-only file, a writable one and a folder.
    with zipfile.ZipFile(os.path.join(out, "python.zip"), "w", zipfile.ZIP_DEFLATED) as z:
        info = zipfile.ZipInfo("readonly.txt", date_time=(2011, 3, 4, 10, 20, 30))
        info.create_system = 3
        info.external_attr = 0o100444 << 16
        z.writestr(info, TEXT)
        info = zipfile.ZipInfo("dir/writable.txt", date_time=(2011, 3, 4, 10, 20, 30))
        info.create_system = 3
        info.external_attr = 0o100644 << 16
        z.writestr(info, b"writable\n")
        info = zipfile.ZipInfo("dir/sub/", date_time=(2011, 3, 4, 10, 20, 30))
        info.create_system = 3
        info.external_attr = (0o40755 << 16) | 0x10
        z.writestr(info, b"")

    # Extra fields that a careless walk would misread.
    with zipfile.ZipFile(os.path.join(out, "extra.zip"), "w", zipfile.ZIP_STORED) as z:
        cases = [
            # A foreign block of 300 bytes (more than a byte can count), then the "UT" block.
            ("long-block", struct.pack("<HH", 0x1234, 300) + b"\x55" * 300 + ut(1, 1234567890)),
            # Flags announce three times, the block holds one.
            ("short-ut", ut(7, 1234567890)[:4 + 5]),
            # The block claims more bytes than the field has.
            ("overrunning-ut", struct.pack("<HH", 0x5455, 40) + bytes([1]) + struct.pack("<i", 1234567890)),
            # Flags only, no time at all.
            ("empty-ut", struct.pack("<HH", 0x5455, 1) + bytes([7])),
        ]
        for name, extra in cases:
            info = zipfile.ZipInfo(name, date_time=(2011, 3, 4, 10, 20, 30))
            info.extra = extra
            z.writestr(info, b"x")

    # Info-ZIP with a password (it always writes a data descriptor then: the check byte is the DOS
    # time's high byte), to a file and streamed to a pipe.
    subprocess.run(["zip", "-q", "-P", PASSWORD, "infozip.zip", "text.txt"], cwd=out, check=True)
    with open(os.path.join(out, "infozip-streamed.zip"), "wb") as f:
        subprocess.run(["zip", "-q", "-P", PASSWORD, "-", "text.txt"], cwd=out, check=True, stdout=f)
    for name in ("infozip.zip", "infozip-streamed.zip"):
        with zipfile.ZipFile(os.path.join(out, name)) as z:
            assert z.getinfo("text.txt").flag_bits & 9 == 9, name

    with open(os.path.join(out, "no-descriptor.zip"), "wb") as f:
        f.write(entry_archive("text.txt", TEXT, PASSWORD))
    with zipfile.ZipFile(os.path.join(out, "no-descriptor.zip")) as z:
        assert z.read("text.txt", pwd=PASSWORD.encode()) == TEXT

    # Damaged entries: <damage>[-deflated][-encrypted].zip.
    damaged = [("truncated", 0, None), ("truncated", 0, PASSWORD), ("truncated-deflated", 8, None),
               ("flipped", 8, None), ("flipped", 8, PASSWORD), ("raised", 8, None), ("raised", 8, PASSWORD)]
    for name, method, password in damaged:
        path = os.path.join(out, name + ("-encrypted" if password else "") + ".zip")
        with open(path, "wb") as f:
            f.write(entry_archive("text.txt", TEXT, password, name.split("-")[0], method))
        # zipfile stops at the end of the deflate stream and compares the CRC there, so it
        # takes a raised size without complaint; the other damage it must refuse.
        if name != "raised":
            read_error(path, password)
    # Longer than several of the inventory loader's 1,000,000-byte steps.
    write_truncated_archive(os.path.join(out, "truncated-large.zip"), TEXT * 300, "large.txt")
    print("fixtures written to", out)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "--truncated":
        with open(sys.argv[2], "rb") as f:
            write_truncated_archive(sys.argv[3], f.read(), *sys.argv[4:5])
    else:
        make_fixtures(sys.argv[1])
