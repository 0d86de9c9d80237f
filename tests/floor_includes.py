#!/usr/bin/env python3
"""The engine's lowest folders include nothing of the folders built on them: the ground (Base/)
only itself, the compressor (Zip/) the ground, the platform layer (Platform/) both. A file there
that logs does so through Base/LogPort.h; what it needs of the environment or the registry comes
from Base/ or from its caller.

Usage: floor_includes.py SOURCE_ROOT"""
import os
import re
import sys

# Folder -> the folders its sources may include from.
ALLOWED = {
    "Base": {"Base"},
    "Zip": {"Base", "Zip"},
    "Platform": {"Base", "Zip", "Platform"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def reaching_up(root):
    found = []
    for floor, allowed in sorted(ALLOWED.items()):
        for folder, _, files in os.walk(os.path.join(root, floor)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    text = source.read()
                for included in INCLUDE.findall(text):
                    top = included.split("/", 1)[0] if "/" in included else floor
                    if top not in allowed:
                        found.append("%s includes %s" % (os.path.relpath(path, root), included))
    return found


def main():
    root = sys.argv[1]
    # A run that read nothing would pass whatever the tree holds.
    for floor in ALLOWED:
        if not os.path.isdir(os.path.join(root, floor)):
            sys.exit("no folder %s under %s" % (floor, root))
    found = reaching_up(root)
    for line in found:
        print(line)
    if found:
        sys.exit("%d includes reach above their floor" % len(found))
    print("Base/, Zip/ and Platform/ include only what lies at or below them")


main()
