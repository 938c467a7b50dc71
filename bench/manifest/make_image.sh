#!/usr/bin/env bash
# Builds the manifest benchmark volume: a 512 MiB FAT32 image holding 24 files of
# 16 MiB of pseudo-random bytes, all deleted with mdel. Large files put the cost of
# hashing in plain view (small files are dominated by creating them; the fat_scan
# volume covers that). No mount is needed: mcopy and mdel write the image.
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
for tool in mkfs.fat mcopy mdel openssl truncate; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "make_image: '$tool' not found (packages: dosfstools mtools openssl)" >&2
        exit 1
    fi
done

FILES=24
FILE_MIB=16
IMAGE_SIZE=512M
SEED=20261216
export SOURCE_DATE_EPOCH=1704067200
export MTOOLS_SKIP_CHECK=1
export MTOOLSRC=/dev/null

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-manifestimg.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$(dirname "$out")"
rm -f "$out.part"
truncate -s "$IMAGE_SIZE" "$out.part"
mkfs.fat -F 32 -n MANIFEST -i 4D414E49 --invariant "$out.part" >/dev/null
for ((i = 0; i < FILES; i++)); do
    # AES-CTR over zeros with a key made from the seed: the same bytes on every run.
    # (head ends the stream early, so openssl's exit status is not looked at.)
    (set +o pipefail
     openssl enc -aes-128-ctr -nosalt -K "$(printf '%032x' $((SEED + i)))" -iv 0 </dev/zero 2>/dev/null |
         head -c "$((FILE_MIB * 1048576))" >"$tmp/file$i.bin")
    mcopy -i "$out.part" "$tmp/file$i.bin" "::/FILE$i.BIN"
done
for ((i = 0; i < FILES; i++)); do
    mdel -i "$out.part" "::/FILE$i.BIN"
done
mv "$out.part" "$out"
echo "make_image: wrote $out"
