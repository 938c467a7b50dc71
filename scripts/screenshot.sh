#!/usr/bin/env bash
# Scans a small FAT image in the desktop program under a virtual X server and saves a
# picture of the main window as docs/screenshot.png.
# Usage: scripts/screenshot.sh [BUILD_DIR] [IMAGE]
# Needs: xvfb, xauth, imagemagick (import), dosfstools and mtools when no image is given.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
image="${2:-}"
program="$build/gui/quendel"
[ -x "$program" ] || { echo "screenshot.sh: $program is not built" >&2; exit 1; }

work="$(mktemp -d)"
trap 'kill "${app_pid:-}" "${xvfb_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT

if [ -z "$image" ]; then
  # A small FAT16 volume with folders, live files and deleted ones.
  image="$work/sample.img"
  mkfs.fat -C -F 16 -n SAMPLE "$image" 32768 >/dev/null
  mkdir -p "$work/files/Documents/Letters" "$work/files/Photos"
  printf 'Dear reader,\n' > "$work/files/Documents/Letters/letter.txt"
  head -c 20000 /dev/zero > "$work/files/Documents/report.doc"
  head -c 1536 /dev/zero > "$work/files/Documents/notes.txt"
  head -c 250000 /dev/zero > "$work/files/Photos/holiday.jpg"
  head -c 180000 /dev/zero > "$work/files/Photos/beach.jpg"
  head -c 3000 /dev/zero > "$work/files/readme.txt"
  mcopy -s -i "$image" "$work/files/"* ::
  mdel -i "$image" ::/Documents/notes.txt ::/Photos/beach.jpg
  mdeltree -i "$image" ::/Documents/Letters
fi

display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

export DISPLAY="$display" QT_QPA_PLATFORM=xcb
export XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
QUENDEL_AUTOSCAN="$image" QUENDEL_AUTOSCAN_STAY=1 "$program" &
app_pid=$!
sleep 4

mkdir -p "$root/docs"
import -window root -crop 717x478+0+0 "$root/docs/screenshot.png"
echo "saved $root/docs/screenshot.png"
