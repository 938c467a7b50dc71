#!/usr/bin/env bash
# Builds the exFAT benchmark volume: a 32 GiB sparse image formatted by mkfs.exfat, with
# 100,000 files of 0-8 KiB in 1,000 leaf folders (10 top folders x 100 sub-folders, 100 files
# each), written through exfat-fuse on a loop device, of which 30% are then deleted. Needs root
# (losetup and the FUSE mount). File contents and the choice of deleted files come from a fixed
# seed; the times are those of the run.
#
# Usage: make_image.sh OUT.img
# An existing OUT.img newer than this script is reused as is.
set -euo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: $0 OUT.img" >&2
    exit 2
fi
out=$1
self=$(readlink -f "${BASH_SOURCE[0]}")
if [[ -f $out && $out -nt $self ]]; then
    echo "make_image: reusing $out"
    exit 0
fi
for tool in mkfs.exfat mount.exfat-fuse fusermount3 losetup python3 truncate; do
    command -v "$tool" >/dev/null 2>&1 || { echo "make_image: '$tool' not found (packages: exfatprogs exfat-fuse fuse3)" >&2; exit 1; }
done
if [[ $(id -u) -ne 0 ]]; then
    echo "make_image: needs root for the loop device and the mount" >&2
    exit 1
fi

mkdir -p "$(dirname "$out")"
rm -f "$out"
truncate -s 32G "$out"
mkfs.exfat -L BENCH "$out" >/dev/null
mnt=$(mktemp -d "${TMPDIR:-/tmp}/quendel-exfat-bench.XXXXXX")
loop=$(losetup -f --show "$out")
cleanup() {
    fusermount3 -u "$mnt" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
    rmdir "$mnt" 2>/dev/null || true
}
trap cleanup EXIT
mount.exfat-fuse "$loop" "$mnt"
python3 - "$mnt" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20270105)
paths = []
for top in range(10):
    for sub in range(100):
        folder = os.path.join(root, f"Album {top:02d}", f"Event {sub:03d} – Ereignis")
        os.makedirs(folder)
        for n in range(100):
            path = os.path.join(folder, f"IMG_{top:02d}{sub:03d}{n:03d} photo.jpg")
            with open(path, "wb") as f:
                f.write(rng.randbytes(rng.randint(0, 8192)))
            paths.append(path)
for path in rng.sample(paths, len(paths) * 30 // 100):
    os.remove(path)
PY
sync
echo "make_image: $out"
