#!/usr/bin/env bash
# Draws the Recover dialog and the recovery summary off screen and saves them as
# docs/recover-dialog.png and docs/recovery-summary.png.
# Usage: scripts/dialog-screenshots.sh [BUILD_DIR]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
program="$build/tests/gui/dialog_screenshots"
[ -x "$program" ] || { echo "dialog-screenshots.sh: $program is not built" >&2; exit 1; }

mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$program" "$root/docs"
