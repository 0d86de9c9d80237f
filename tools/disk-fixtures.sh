#!/usr/bin/env bash
# Makes small sparse disk images for the disk code's tests, the disk manifest that describes them
# (Platform/DiskManifest.h) and the links through which a Wine prefix shows them: physicaldriveN for
# each disk and a drive letter (a folder) for each volume. Only its own entries of the prefix's
# dosdevices folder are replaced; everything else there stays.
#
#   tools/disk-fixtures.sh <wine prefix> <output folder>
#   tools/disk-fixtures.sh --links <wine prefix> <output folder>
# The second form only gives another prefix (a test display slot's) the links of images already made.
#
# Disks (\\.\PhysicalDriveN) and volumes:
#   2  mbr.img         MBR, NTFS at 1 MiB (M:), FAT at 25 MiB (N:; Wine shows every drive letter as NTFS)
#   3  gpt.img         GPT, one NTFS basic-data partition (O:, whose root holds a local repository)
#   4  twin-a.img      MBR with one NTFS partition (P:) ...
#   5  twin-b.img      ... and a byte-for-byte copy of it (Q:)
#   6  logical.img     MBR with three primary partitions and three logical ones in an extended
#                      partition (R: is the second logical, X: the third, holding the recovery copy
#                      of the program)
#   7  gpt-backup.img  GPT whose primary header is damaged; the backup at the last sector is sound
#   8  gpt-broken.img  GPT with both headers damaged
#   9  scratch-mbr.img MBR, one NTFS partition (S:): for tests that write boot records
#  10  scratch-gpt.img GPT, one NTFS partition (U:, whose root holds a local repository): the same
#  11  sector4k.img    MBR of 4,096-byte sectors (fdisk -b 4096), one partition, no volume letter
#  12  boot.img        MBR, an active NTFS partition (W:, holding "bootmgr") and a second NTFS one
#                      (F:): backup volumes with real boot records, for the shadow-copy phase
# The writing tests copy images/pristine/<name> over their disk's image before each write.
# PhysicalDrive0 and 1 are left to Wine.
set -euo pipefail

if [ "${1:-}" = --links ]; then
  prefix=${2:?wine prefix}
  out=${3:?output folder}
  [ -f "$out/links" ] || { echo "disk-fixtures: $out holds no images yet" >&2; exit 1; }
  while IFS=$'\t' read -r target name; do
    if [ "$target" = - ]; then rm -f "$prefix/dosdevices/$name"; else ln -sfn "$target" "$prefix/dosdevices/$name"; fi
  done <"$out/links"
  exit 0
fi
prefix=${1:?wine prefix}
out=${2:?output folder}

for tool in sfdisk fdisk mkntfs mkfs.vfat; do
  command -v "$tool" >/dev/null 2>&1 || PATH=$PATH:/sbin:/usr/sbin
  command -v "$tool" >/dev/null 2>&1 || { echo "disk-fixtures: $tool is missing (tools/setup.sh installs it)" >&2; exit 1; }
done
[ -d "$prefix/dosdevices" ] || { echo "disk-fixtures: $prefix has no dosdevices folder" >&2; exit 1; }

mkdir -p "$out"
out=$(cd "$out" && pwd)
images=$out/images
volumes=$out/volumes
rm -rf "$images" "$volumes"
mkdir -p "$images" "$volumes"

# $1 image, $2 size in MiB, then sfdisk's script on stdin.
make_disk() {
  truncate -s "$2M" "$1"
  sfdisk --quiet --no-reread --no-tell-kernel "$1" >/dev/null
}

# An NTFS file system in partition $2 of image $1 (made in a partition-sized file and copied in).
format_ntfs() {
  local image=$1 number=$2 label=$3 start size part
  read -r start size < <(partition "$image" "$number")
  part=$images/.part
  rm -f "$part"
  truncate -s $((size * 512)) "$part"
  mkntfs -F -Q -q -T -s 512 -p "$start" -H 255 -S 63 -L "$label" "$part" >/dev/null 2>&1
  dd if="$part" of="$image" bs=512 seek="$start" conv=notrunc,sparse status=none
  rm -f "$part"
}

format_fat() {
  local image=$1 number=$2 label=$3 start size
  read -r start size < <(partition "$image" "$number")
  mkfs.vfat --offset="$start" -n "$label" "$image" $((size / 2)) >/dev/null 2>&1
}

# Start sector and size in sectors of partition $2 of image $1, as sfdisk reads them back.
partition() {
  sfdisk --dump "$1" | sed -n "s|^$1$2 *: *start= *\([0-9]*\), *size= *\([0-9]*\).*|\1 \2|p"
}

cd "$images"

make_disk mbr.img 64 <<'EOF'
label: dos
label-id: 0x4f52564d
start=2048, size=49152, type=7, bootable
start=51200, size=65536, type=e
EOF
format_ntfs mbr.img 1 ORVEL-M
format_fat mbr.img 2 ORVEL-N

make_disk gpt.img 48 <<'EOF'
label: gpt
label-id: 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0
first-lba: 34
start=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, uuid=6F726576-6C00-4F00-8000-000000000003, name="Orvel data"
EOF
format_ntfs gpt.img 1 ORVEL-O

make_disk twin-a.img 32 <<'EOF'
label: dos
label-id: 0x5457494e
start=2048, size=61440, type=7
EOF
format_ntfs twin-a.img 1 ORVEL-TWIN
cp --sparse=always twin-a.img twin-b.img

make_disk logical.img 64 <<'EOF'
label: dos
label-id: 0x4c4f4731
start=2048, size=8192, type=7
start=10240, size=8192, type=7
start=18432, size=8192, type=c
start=26624, type=5
size=8192, type=7
size=8192, type=7
size=8192, type=7
EOF

for name in gpt-backup gpt-broken; do
  make_disk "$name.img" 16 <<'EOF'
label: gpt
label-id: 11223344-5566-7788-99AA-BBCCDDEEFF00
start=2048, size=8192, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7
EOF
done
make_disk scratch-mbr.img 24 <<'EOF'
label: dos
label-id: 0x53435231
start=2048, size=32768, type=7, bootable
EOF
format_ntfs scratch-mbr.img 1 ORVEL-S

make_disk scratch-gpt.img 24 <<'EOF'
label: gpt
label-id: 5C4A7C11-0000-4000-8000-00000000000A
start=2048, size=32768, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name="Orvel scratch"
EOF
format_ntfs scratch-gpt.img 1 ORVEL-U
# sfdisk knows only 512-byte sectors; fdisk takes the sector size. The disk signature is set
# afterwards (fdisk picks a random one).
truncate -s 16M sector4k.img
printf 'o\nn\np\n1\n256\n2303\nt\n7\nw\n' | fdisk -b 4096 sector4k.img >/dev/null 2>&1
printf '\x34\x4b\x53\x44' | dd of=sector4k.img bs=1 seek=440 conv=notrunc status=none

mkdir -p pristine
cp --sparse=always scratch-mbr.img scratch-gpt.img sector4k.img pristine/

# One byte of the disk GUID in a header breaks that header's CRC.
damage() { printf '\xff' | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
damage gpt-backup.img $((512 + 56))
damage gpt-broken.img $((512 + 56))
damage gpt-broken.img $(( $(stat -c %s gpt-broken.img) - 512 + 56 ))

cd "$out"

# Volume folders: Wine reads a drive's label and serial number from these two files.
make_volume() {
  local letter=$1 label=$2 serial=$3
  mkdir -p "$volumes/$letter"
  printf '%s\n' "$label" >"$volumes/$letter/.windows-label"
  printf '%s\n' "$serial" >"$volumes/$letter/.windows-serial"
}
make_volume m ORVEL-M 4d000002
make_volume n ORVEL-N 4e000002
make_volume o ORVEL-O 4f000003
make_volume p ORVEL-TWIN 50000004
make_volume q ORVEL-TWIN 51000005
make_volume r ORVEL-R 52000006
make_volume x ORVEL-X 58000006
make_volume s ORVEL-S 53000009
make_volume u ORVEL-U 5500000a
mkdir -p "$volumes/o/VUVOZAVI" "$volumes/x/Windows/Orvel" "$volumes/u/VUVOZAVI"
: >"$volumes/o/VUVOZAVI/RepKey.cfg"
: >"$volumes/u/VUVOZAVI/RepKey.cfg"
: >"$volumes/x/Windows/Orvel/OrvelBackup.exe"

# "volume" line: letter, disk, image, partition number.
volume_line() {
  local letter=$1 disk=$2 image=$3 number=$4 start size
  read -r start size < <(cd "$images" && partition "$image" "$number")
  echo "volume ${letter^^}: disk=$disk offset=$((start * 512)) length=$((size * 512)) folder=\"$volumes/$letter\""
}

{
  echo "# Disk images of $out/images, written by tools/disk-fixtures.sh"
  echo 'disk 2 model="ORVEL MBR DISK" serial=OMBR0002 bus=sata smart=yes'
  echo 'disk 3 model="ORVEL GPT DISK" serial=OGPT0003 bus=nvme smart=no'
  echo 'disk 4 model="ORVEL TWIN DISK" serial=TWIN0004 bus=sata smart=yes'
  echo 'disk 5 model="ORVEL TWIN DISK" serial=TWIN0005 bus=sata smart=yes'
  echo 'disk 6 model="ORVEL USB DISK" serial=USB00006 bus=usb smart=no'
  echo 'disk 7 model="ORVEL GPT BACKUP" serial=OGPB0007 bus=atapi smart=packet'
  # The descriptor serial in hexadecimal, each byte pair swapped, as some disks report it.
  echo 'disk 8 model="ORVEL BROKEN GPT" serial=OGPX0008 bus=sata smart=no descriptor-serial=474F585030303830'
  volume_line m 2 mbr.img 1
  volume_line n 2 mbr.img 2
  volume_line o 3 gpt.img 1
  volume_line p 4 twin-a.img 1
  volume_line q 5 twin-b.img 1
  volume_line r 6 logical.img 6
  volume_line x 6 logical.img 7
  echo 'disk 9 model="ORVEL SCRATCH MBR" serial=OSCM0009 bus=sata smart=yes'
  echo 'disk 10 model="ORVEL SCRATCH GPT" serial=OSCG0010 bus=nvme smart=no'
  echo 'disk 11 model="ORVEL 4K DISK" serial=O4KD0011 bus=sata smart=no sector=4096'
  volume_line s 9 scratch-mbr.img 1
  volume_line u 10 scratch-gpt.img 1
} >"$out/disks.manifest.new"
mv "$out/disks.manifest.new" "$out/disks.manifest"

# The prefix's links: disks as physicaldriveN, volumes as drive-letter folders. No letter gets a
# device link (letter::): Wine would then read the file system from the image and fail.
dos=$prefix/dosdevices
# Every change to the prefix is also written down, for --links.
: >"$out/links.new"
link() { ln -sfn "$1" "$dos/$2"; printf '%s\t%s\n' "$1" "$2" >>"$out/links.new"; }
unlink_dos() { local name; for name in "$@"; do rm -f "$dos/$name"; printf -- '-\t%s\n' "$name" >>"$out/links.new"; done; }
link "$images/mbr.img" physicaldrive2
link "$images/gpt.img" physicaldrive3
link "$images/twin-a.img" physicaldrive4
link "$images/twin-b.img" physicaldrive5
link "$images/logical.img" physicaldrive6
link "$images/gpt-backup.img" physicaldrive7
link "$images/gpt-broken.img" physicaldrive8
link "$images/scratch-mbr.img" physicaldrive9
link "$images/scratch-gpt.img" physicaldrive10
link "$images/sector4k.img" physicaldrive11
for letter in m n o p q r x s u; do
  link "$volumes/$letter" "$letter:"
  unlink_dos "$letter::"
done

# Disk 12: the shadow-copy phase's own disk, read only; its volume folders take the boot images.
(
  cd "$images"
  make_disk boot.img 40 <<'EOF'
label: dos
label-id: 0x424f4f54
start=2048, size=16384, type=7, bootable
start=18432, size=16384, type=7
EOF
  format_ntfs boot.img 1 ORVEL-W
  format_ntfs boot.img 2 ORVEL-F
)
make_volume w ORVEL-W 5700000c
make_volume f ORVEL-F 4600000c
: >"$volumes/w/bootmgr"
{
  echo 'disk 12 model="ORVEL BOOT DISK" serial=OBOT0012 bus=sata smart=no'
  volume_line w 12 boot.img 1
  volume_line f 12 boot.img 2
} >>"$out/disks.manifest"
link "$images/boot.img" physicaldrive12
for letter in w f; do
  link "$volumes/$letter" "$letter:"
  unlink_dos "$letter::"
done

# Disks 13 to 15: the whole-computer restore's, written by its tests (pristine copies first). Every
# drive letter is spoken for (other tests take Y:, Z: and D: for letters that don't exist), so these
# disks are described in a manifest of their own, computer.manifest (disks.manifest and them), and
# their letters are defined only while the computer restore's test program runs: it shows them
# through the mount manager at its start and removes them at its end.
#  13  computer-a.img  MBR, two NTFS partitions (Y:, Z:): the backed-up disk "A"
#  14  computer-a0.img zeros, A's size, with a manifest volume (D:) at A's first partition offset
#                      (A: and B: are floppy letters, which the drive cache leaves out)
#  15  small-mbr.img   8 MiB MBR, one partition, no volume: smaller than any backed-up disk
(
  cd "$images"
  make_disk computer-a.img 32 <<'EOF'
label: dos
label-id: 0x4f524341
start=2048, size=24576, type=7, bootable
start=28672, size=30720, type=7
EOF
  format_ntfs computer-a.img 1 ORVEL-Y
  format_ntfs computer-a.img 2 ORVEL-Z
  truncate -s 32M computer-a0.img
  make_disk small-mbr.img 8 <<'EOF'
label: dos
label-id: 0x4f52534d
start=2048, size=12288, type=7
EOF
  cp --sparse=always computer-a.img computer-a0.img small-mbr.img pristine/
)
make_volume y ORVEL-Y 5900000d
make_volume z ORVEL-Z 5a00000d
make_volume d ORVEL-A0 4400000e
{
  cat "$out/disks.manifest"
  echo 'disk 13 model="ORVEL COMPUTER A" serial=OCPA0013 bus=sata smart=yes'
  echo 'disk 14 model="ORVEL COMPUTER A0" serial=OCPZ0014 bus=sata smart=yes'
  echo 'disk 15 model="ORVEL SMALL MBR" serial=OSML0015 bus=sata smart=no'
  volume_line y 13 computer-a.img 1
  volume_line z 13 computer-a.img 2
  # A0 has no table of its own: its volume lies where A's first partition does.
  volume_line y 13 computer-a.img 1 | sed 's/^volume Y: disk=13/volume D: disk=14/; s|volumes/y"|volumes/d"|'
} >"$out/computer.manifest"
link "$images/computer-a.img" physicaldrive13
link "$images/computer-a0.img" physicaldrive14
link "$images/small-mbr.img" physicaldrive15
# Disks 16 and 17 have no line in any manifest: the computer restore's test adds them and points
# one of its letters at their volume while a test needs it.
#  16  gpt-g2.img      G's disk (gpt.img) under another disk GUID, its protective MBR's signature
#                      bytes changed: "G2"
#  17  sector4k-vol.img the 4 KiB-sector disk (sector4k.img) whose partition holds an NTFS volume
(
  cd "$images"
  cp --sparse=always gpt.img gpt-g2.img
  sfdisk --quiet --no-reread --no-tell-kernel --disk-id gpt-g2.img 47322D47-0000-4000-8000-000000000010 >/dev/null
  printf '\x47\x32\x44\x4b' | dd of=gpt-g2.img bs=1 seek=440 conv=notrunc status=none
  cp --sparse=always sector4k.img sector4k-vol.img
  rm -f .part4k
  truncate -s $((2048 * 4096)) .part4k
  mkntfs -F -Q -q -T -s 4096 -p 256 -H 255 -S 63 -L ORVEL-4K .part4k >/dev/null 2>&1
  dd if=.part4k of=sector4k-vol.img bs=4096 seek=256 conv=notrunc,sparse status=none
  rm -f .part4k
  cp --sparse=always gpt-g2.img sector4k-vol.img pristine/
)
link "$images/gpt-g2.img" physicaldrive16
link "$images/sector4k-vol.img" physicaldrive17
# Left over by a run that ended early.
unlink_dos y: z: d: y:: z:: d::
mv "$out/links.new" "$out/links"

echo "disk-fixtures: images, volumes and $out/disks.manifest ready"
