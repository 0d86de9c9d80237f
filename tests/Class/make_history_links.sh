#!/bin/sh
# Links planted in and beside history folders, for the user record's start-up protection, which
# must neither enter, change nor remove what they reach. Each case is a working folder of its own
# with what a link reaches outside it; every file is made readable by all (an open list).
set -e
root="$1"
rm -rf "$root"
umask 022
case_dir() { mkdir -p "$root/$1/working" "$root/$1/target"; echo "kept $1" > "$root/$1/target/kept.txt"; }
inventory() { mkdir -p "$1"; echo 'PK inventory' > "$1/Orvel-2030-02-01-10-00-00-1V.zip"; }

# A folder link and a file link inside an open history folder.
case_dir inside
inventory "$root/inside/working/ALICE-History"
ln -s ../../target "$root/inside/working/ALICE-History/link"
ln -s ../../target/kept.txt "$root/inside/working/ALICE-History/file-link.zip"

# Folder links where an interrupted protection leaves its two folders, beside an open history.
for name in open protected; do
    case_dir "folder-link-at-$name"
    inventory "$root/folder-link-at-$name/working/ALICE-History"
    ln -s ../target "$root/folder-link-at-$name/working/ALICE-History.$name"
done

# A file link there.
case_dir file-link-at-open
inventory "$root/file-link-at-open/working/ALICE-History"
ln -s ../target/kept.txt "$root/file-link-at-open/working/ALICE-History.open"

# Folder links at both with no history folder: a protection seemingly stopped between its moves.
case_dir links-in-place-of-the-moves
ln -s ../target "$root/links-in-place-of-the-moves/working/ALICE-History.open"
ln -s ../target "$root/links-in-place-of-the-moves/working/ALICE-History.protected"

# The history folder itself a link (a person keeping the history on another disk).
case_dir own-name
inventory "$root/own-name/target"
ln -s ../target "$root/own-name/working/ALICE-History"

# An entry the system can't open inside an open history folder (a Unix socket: Wine lists it as a
# file and fails its opening), which fails the protection.
case_dir unopenable
inventory "$root/unopenable/working/ALICE-History"
python3 -c "import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])" \
    "$root/unopenable/working/ALICE-History/held.zip"
