#!/usr/bin/env python3
"""The programs' images as Wine loads them: every program of the build has its sections aligned in
the file at 4096 bytes (Wine maps such an image from its file instead of reading it whole into
memory), and the shipped program carries no debug section: its debug information is in the file its
debug link names, beside it, whose checksum the link holds. The shipped program holds the objects
that only the engine's link options pull in (its symbols, in the debug file's symbol table), and no
path under the source root, in 8-bit or in wide text.

Usage: program_image_check.py SOURCE_ROOT SHIPPED_PROGRAM [OTHER_PROGRAM ...]"""
import os
import struct
import sys
import zlib

PAGE = 4096

# What the shipped program must hold although none of its own code names it: the linker pulls these
# objects in only because the engine's link options ask for them ("-u"). Without the TLS library's
# start the engine's first TLS call would load OpenSSL's configuration; without the heaps the
# program's allocations would all go through the C library's one heap lock. The tests call the
# first themselves, so only the program's image shows it missing.
REQUIRED_SYMBOLS = ["orvel_tls_library_started", "orvel_thread_heaps"]


class Image:
    def __init__(self, path):
        with open(path, "rb") as source:
            self.data = source.read()
        data = self.data
        if data[:2] != b"MZ":
            raise SystemExit("%s: no MZ header" % path)
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise SystemExit("%s: no PE signature" % path)
        coff = pe + 4
        sections, symbols_at, symbols, optional_size = struct.unpack_from("<2xH4xIIH", data, coff)
        optional = coff + 20
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise SystemExit("%s: not a 64-bit image" % path)
        self.section_alignment, self.file_alignment = struct.unpack_from("<II", data, optional + 32)
        strings = symbols_at + 18 * symbols
        self.symbols = set()
        at = symbols_at
        index = 0
        while symbols_at and index < symbols:
            name = data[at:at + 8]
            if name[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", name, 4)[0]
                name = data[start:data.index(b"\0", start)]
            else:
                name = name.rstrip(b"\0")
            self.symbols.add(name.decode("ascii", "replace"))
            auxiliary = data[at + 17]
            at += 18 * (1 + auxiliary)
            index += 1 + auxiliary
        self.sections = {}
        at = optional + optional_size
        for _ in range(sections):
            raw_name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
            size, offset = struct.unpack_from("<II", data, at + 16)
            if raw_name.startswith("/") and symbols_at:
                start = strings + int(raw_name[1:])
                raw_name = data[start:data.index(b"\0", start)].decode("ascii", "replace")
            self.sections[raw_name] = data[offset:offset + size]
            at += 40

    def debug_sections(self):
        return sorted(name for name in self.sections if name.startswith(".debug"))


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    faults = []
    source_root = os.path.realpath(sys.argv[1])
    shipped_path = sys.argv[2]
    for path in sys.argv[2:]:
        image = Image(path)
        if image.file_alignment != PAGE:
            faults.append("%s: file alignment %d, not %d" % (path, image.file_alignment, PAGE))

    shipped = Image(shipped_path)
    if shipped.debug_sections():
        faults.append("%s ships debug sections: %s" % (shipped_path, ", ".join(shipped.debug_sections())))
    link = shipped.sections.get(".gnu_debuglink")
    if link is None:
        faults.append("%s has no debug link" % shipped_path)
    else:
        name = link[:link.index(b"\0")].decode("ascii")
        crc = struct.unpack_from("<I", link, (len(name) + 4) & ~3)[0]
        debug_path = os.path.join(os.path.dirname(shipped_path), name)
        if not os.path.isfile(debug_path):
            faults.append("the debug link names %s, which is not beside the program" % name)
        else:
            with open(debug_path, "rb") as source:
                if zlib.crc32(source.read()) & 0xFFFFFFFF != crc:
                    faults.append("%s does not match the program's debug link" % name)
            debug = Image(debug_path)
            if not debug.sections.get(".debug_info") or not debug.sections.get(".debug_line"):
                faults.append("%s holds no debug information" % name)
            for symbol in REQUIRED_SYMBOLS:
                if symbol not in debug.symbols:
                    faults.append("%s holds no %s (%d symbols): the engine's link option is lost"
                                  % (os.path.basename(shipped_path), symbol, len(debug.symbols)))
    # Paths of the machine that built it: the source root in 8-bit text and in wide (UTF-16) text.
    for form, encoded in (("8-bit", source_root.encode("utf-8")), ("wide", source_root.encode("utf-16-le"))):
        count = shipped.data.count(encoded)
        if count:
            faults.append("%s holds %d %s strings naming the source root %s" % (shipped_path, count, form, source_root))
    for fault in faults:
        print(fault)
    if faults:
        raise SystemExit("%d faults in the programs' images" % len(faults))
    print("%d programs aligned at %d; %s ships without debug sections, its debug information beside it, "
          "holds %s and names no path under %s"
          % (len(sys.argv) - 2, PAGE, os.path.basename(shipped_path), ", ".join(REQUIRED_SYMBOLS), source_root))


main()
