#!/usr/bin/env python3
"""Opens the RepKey.cfg that RepKeyTest wrote with Python's zipfile and the fixed password."""
import os
import sys
import zipfile

folder = sys.argv[1]
key = open(os.path.join(folder, "RepKey-for-python.key")).read()
with zipfile.ZipFile(os.path.join(folder, "RepKey-for-python.cfg")) as z:
    assert z.namelist() == ["F"], z.namelist()
    text = z.read("F", pwd=b"Mightyquietriversflowoverstone")
    assert text == ("<REPKEY>\n<%s>\n" % key).encode(), text
    try:
        z.read("F", pwd=b"wrong")
    except Exception:
        pass
    else:
        raise SystemExit("a wrong password was accepted")
print("RepKey.cfg opens with the archive password:", key)
