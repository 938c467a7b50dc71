#!/usr/bin/env bash
# Scans a small FAT image in the main window, drawn off screen, opens a folder, selects a
# picture in its list and saves the window with the picture's preview as docs/screenshot.png.
# Usage: scripts/screenshot.sh [BUILD_DIR] [IMAGE FOLDER FILE]
# Needs: imagemagick (convert), dosfstools and mtools when no image is given.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
image="${2:-}"
folder="${3:-Photos}"
file="${4:-Holiday at the lake.jpg}"
program="$build/tests/gui/window_screenshot"
[ -x "$program" ] || { echo "screenshot.sh: $program is not built" >&2; exit 1; }

work="$(mktemp -d /tmp/qs.XXXX)"
trap 'rm -rf "$work"' EXIT

if [ -z "$image" ]; then
  # A small FAT16 volume with folders, live files and deleted ones. mtools gives each new
  # file the lowest free clusters: the files are copied one by one so that the deleted
  # picture lies after the others, and the file written after the deletions takes the
  # clusters of the deleted ones before it (they turn Bad) but not the picture's. Names
  # that do not fit 8.3 keep their first letter once deleted (in their long-name slots).
  export MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null
  image="$work/stick.img"
  mkfs.fat -C -F 16 -n SAMPLE "$image" 32768 >/dev/null
  mkdir -p "$work/files"
  printf 'Dear reader,\n' > "$work/files/letter.txt"
  head -c 20000 /dev/zero > "$work/files/report.doc"
  head -c 1536 /dev/zero > "$work/files/notes.txt"
  head -c 180000 /dev/zero > "$work/files/beach.jpg"
  head -c 240000 /dev/zero > "$work/files/garden.jpg"
  head -c 3000 /dev/zero > "$work/files/readme.txt"
  head -c 60000 /dev/zero > "$work/files/summary.doc"
  convert -size 640x400 -seed 7 plasma:steelblue-orange -quality 85 "$work/files/holiday.jpg"
  touch -d "2025-03-02 09:15" "$work/files/report.doc" "$work/files/readme.txt"
  touch -d "2025-05-18 11:40" "$work/files/letter.txt" "$work/files/notes.txt" "$work/files/garden.jpg"
  touch -d "2025-08-09 18:05" "$work/files/beach.jpg" "$work/files/holiday.jpg"
  touch -d "2025-11-23 20:30" "$work/files/summary.doc"
  mmd -i "$image" ::/Documents ::/Documents/Letters ::/Photos
  mcopy -m -i "$image" "$work/files/readme.txt" ::/README.TXT
  mcopy -m -i "$image" "$work/files/report.doc" "::/Documents/Annual report.doc"
  mcopy -m -i "$image" "$work/files/letter.txt" "::/Documents/Letters/Letter to Anna.txt"
  mcopy -m -i "$image" "$work/files/notes.txt" "::/Documents/Meeting notes.txt"
  mcopy -m -i "$image" "$work/files/garden.jpg" "::/Photos/Garden in May.jpg"
  mcopy -m -i "$image" "$work/files/beach.jpg" "::/Photos/Beach party.jpg"
  mcopy -m -i "$image" "$work/files/holiday.jpg" "::/Photos/Holiday at the lake.jpg"
  mdel -i "$image" "::/Documents/Meeting notes.txt" "::/Photos/Beach party.jpg" "::/Photos/Holiday at the lake.jpg"
  mdeltree -i "$image" ::/Documents/Letters
  mcopy -m -i "$image" "$work/files/summary.doc" "::/Year summary.doc"
fi

mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$program" "$image" "$folder" "$file" "$root/docs/screenshot.png"
