#!/usr/bin/env python3
"""Checks the archives that ZipWriterTest wrote with Python's zipfile and Info-ZIP's unzip."""
import os
import struct
import subprocess
import sys
import unittest
import zipfile

FOLDER = sys.argv.pop(1) if len(sys.argv) > 1 else "."
SRC = os.path.join(FOLDER, "src")
ARCHIVES = {
    "plain.zip": False,
    "encrypted.zip": True,
    "memory.zip": False,
    "memory-encrypted.zip": True,
}
FILE_ITEMS = ["text.txt", "readonly.txt", "empty.txt", "tool.exe"]


def password():
    with open(os.path.join(FOLDER, "password.txt"), "rb") as f:
        return f.read()


def expected_items():
    items = {"dir/" + name: os.path.join(SRC, name) for name in FILE_ITEMS}
    items["memory.bin"] = os.path.join(SRC, "memory.bin")
    items["stored.tgz"] = os.path.join(SRC, "stored.tgz")
    return items


def is_windows_executable(path):
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:2] != b"MZ":
            return False
        offset = struct.unpack_from("<I", head, 60)[0]
        f.seek(offset)
        sig = f.read(4)
    return len(sig) == 4 and struct.unpack("<I", sig)[0] in (0x4550, 0x454E, 0x454C, 0x5A4D)


def ut_times(extra):
    """The "UT" field's flags and times, walking the extra field block by block."""
    at = 0
    while at + 4 <= len(extra):
        tag, size = struct.unpack_from("<HH", extra, at)
        if tag == 0x5455:
            body = extra[at + 4:at + 4 + size]
            return body[0], [struct.unpack_from("<I", body, 1 + 4 * i)[0] for i in range((size - 1) // 4)]
        at += 4 + size
    return None, []


class Archives(unittest.TestCase):
    def test_every_archive_opens_and_its_items_are_exact(self):
        pwd = password()
        for archive, encrypted in ARCHIVES.items():
            path = os.path.join(FOLDER, archive)
            with self.subTest(archive=archive), zipfile.ZipFile(path) as z:
                expected = expected_items()
                self.assertEqual(sorted(z.namelist()), sorted(expected))
                if encrypted:
                    z.setpassword(pwd)
                self.assertIsNone(z.testzip())
                raw = open(path, "rb").read()
                for info in z.infolist():
                    source = expected[info.filename]
                    with self.subTest(item=info.filename):
                        self.assertEqual(z.read(info.filename), open(source, "rb").read())
                        stored = info.filename.endswith(".tgz")
                        self.assertEqual(info.compress_type, zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED)
                        # The local header as it stands in the archive.
                        sig, _, flags, method = struct.unpack_from("<IHHH", raw, info.header_offset)
                        self.assertEqual(sig, 0x04034B50)
                        name_len, extra_len = struct.unpack_from("<HH", raw, info.header_offset + 26)
                        local_extra = raw[info.header_offset + 30 + name_len:
                                          info.header_offset + 30 + name_len + extra_len]
                        data_end = info.header_offset + 30 + name_len + extra_len + info.compress_size
                        descriptor = raw[data_end:data_end + 4] == b"PK\x07\x08"
                        if encrypted:
                            self.assertEqual(flags, 9)
                            self.assertEqual(info.flag_bits, 9)
                            self.assertTrue(descriptor)
                            crc, csize, usize = struct.unpack_from("<III", raw, data_end + 4)
                            self.assertEqual((crc, csize, usize), (info.CRC, info.compress_size, info.file_size))
                        else:
                            self.assertEqual(flags, 0 if stored else 2)
                            self.assertEqual(info.flag_bits, flags)
                            self.assertFalse(descriptor)
                        flags_ut, local_times = ut_times(local_extra)
                        self.assertEqual((flags_ut, len(local_times)), (7, 3))
                        central_flags, central_times = ut_times(info.extra)
                        self.assertEqual((central_flags, central_times), (7, local_times[:1]))
                        mode = info.external_attr >> 16
                        if info.filename.startswith("dir/"):
                            st = os.stat(source)
                            self.assertEqual(local_times[0], int(st.st_mtime))
                            read_only = not (st.st_mode & 0o200)
                            expected_mode = 0o100400 | (0 if read_only else 0o200)
                            if is_windows_executable(source):
                                expected_mode |= 0o100
                            self.assertEqual(mode, expected_mode)
                            self.assertEqual(bool(info.external_attr & 1), read_only)
                        else:
                            self.assertEqual(info.external_attr, 0x80000000)
        self.assertTrue(any(is_windows_executable(os.path.join(SRC, n)) for n in FILE_ITEMS))
        self.assertTrue(not os.stat(os.path.join(SRC, "readonly.txt")).st_mode & 0o200)

    def test_wrong_password_is_refused(self):
        for archive, encrypted in ARCHIVES.items():
            if not encrypted:
                continue
            with self.subTest(archive=archive), zipfile.ZipFile(os.path.join(FOLDER, archive)) as z:
                for name in z.namelist():
                    if z.getinfo(name).file_size == 0:
                        continue
                    with self.assertRaises(Exception):
                        z.read(name, pwd=b"Mightyquietriversflowoverstonf")

    def test_info_zip_unzip_tests_them(self):
        pwd = password().decode()
        for archive, encrypted in ARCHIVES.items():
            path = os.path.join(FOLDER, archive)
            with self.subTest(archive=archive):
                args = ["unzip", "-tqq"] + (["-P", pwd] if encrypted else []) + [path]
                self.assertEqual(subprocess.run(args, capture_output=True).returncode, 0)
                if encrypted:
                    wrong = subprocess.run(["unzip", "-tqq", "-P", "wrong", path], capture_output=True)
                    self.assertNotEqual(wrong.returncode, 0)

    def test_archive_without_items(self):
        path = os.path.join(FOLDER, "empty.zip")
        self.assertEqual(open(path, "rb").read(), b"PK\x05\x06" + b"\0" * 18)
        with zipfile.ZipFile(path) as z:
            self.assertEqual(z.namelist(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
