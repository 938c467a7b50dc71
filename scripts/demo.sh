#!/usr/bin/env bash
# Sets everything up, builds the program and scans the sample image the project ships,
# listing what was deleted on it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" >/dev/null
image="$root/build/sample-fat16.img"
xz -dc "$root/samples/sample-fat16.img.xz" > "$image"
echo "Deleted files on the sample image (samples/sample-fat16.img.xz):"
"$root/build/cli/quendel-cli" scan "$image" --deleted-only

# With a display, the desktop program opens on the same image.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -x "$root/build/gui/quendel" ]; then
  QUENDEL_AUTOSCAN="$image" QUENDEL_AUTOSCAN_STAY=1 "$root/build/gui/quendel" &
fi
