#!/usr/bin/env python3
"""Archives made by other tools, for ZipReaderTest: Python's zipfile and Info-ZIP's zip."""
import os
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

out = sys.argv[1]
shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
PASSWORD = "Mightyquietriversflowoverstone"
TEXT = b"".join(b"python line %d of the fixture text\n" % i for i in range(400))
MTIME = 1300000000  # 2011-03-13 07:06:40 UTC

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


def ut(flags, *times):
    body = bytes([flags]) + b"".join(struct.pack("<i", t) for t in times)
    return struct.pack("<HH", 0x5455, len(body)) + body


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


def encrypted_without_descriptor(path, name, data, password):
    """An encrypted deflated entry with its sizes in the local header and no data descriptor: the
    check byte is then the CRC's high byte."""
    crc = zlib.crc32(data)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    deflated = packer.compress(data) + packer.flush()
    header = bytearray(os.urandom(11)) + bytes([crc >> 24])
    payload = Keys(password).encrypt(bytes(header) + deflated)
    n = name.encode()
    dos_time, dos_date = (10 << 11) | (20 << 5) | 15, ((2011 - 1980) << 9) | (3 << 5) | 4
    common = struct.pack("<HHHHIIIHH", 1, 8, dos_time, dos_date, crc, len(payload), len(data), len(n), 0)
    local = b"PK\x03\x04" + struct.pack("<H", 20) + common + n
    central = (b"PK\x01\x02" + struct.pack("<HH", 0x0B17, 20) + common +
               struct.pack("<HHHII", 0, 0, 0, 0x20, 0) + n)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central), len(local) + len(payload), 0)
    with open(path, "wb") as f:
        f.write(local + payload + central + end)


encrypted_without_descriptor(os.path.join(out, "no-descriptor.zip"), "text.txt", TEXT, PASSWORD)
with zipfile.ZipFile(os.path.join(out, "no-descriptor.zip")) as z:
    assert z.read("text.txt", pwd=PASSWORD.encode()) == TEXT
print("fixtures written to", out)
