#!/usr/bin/env bash
# One owner look-up beside a plain scan of the NTFS benchmark volume:
#   scan      the scan into the results, deleted files judged (what both programs run)
#   look-up   the explanation of one deleted file whose clusters are in use again: its
#             record read again, its reused clusters counted, and the in-use MFT records
#             walked until the one whose runs hold its first reused cluster
# Both are timed from inside the core (quendel_owner_bench) after a warm-up scan, and the
# ratio is reported against its goal (look-up < half a scan).
#
# Usage: run.sh [IMAGE [ID]]
#   IMAGE   defaults to build/bench/ntfs_scan.img under the repo root, made (or reused) by
#           bench/ntfs_scan/make_image.sh (making it needs root for the ntfs-3g mount)
#   ID      the deleted file's record number; default: the first one judged "clusters in
#           use again"
# Environment:
#   QUENDEL_OWNER_BENCH  path to the program (default: build/bench/owner_lookup/quendel_owner_bench)
#   RUNS                 timed runs of each (default: 3)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

image=${1:-$root/build/bench/ntfs_scan.img}
bench=${QUENDEL_OWNER_BENCH:-$root/build/bench/owner_lookup/quendel_owner_bench}
runs=${RUNS:-3}

if [[ $# -eq 0 ]]; then
    "$root/bench/ntfs_scan/make_image.sh" "$image"
elif [[ ! -f $image ]]; then
    echo "run.sh: no such image: $image" >&2
    exit 1
fi
if [[ ! -x $bench ]]; then
    echo "run.sh: $bench not found (cmake --build build --target quendel_owner_bench)" >&2
    exit 1
fi

echo "== owner look-up benchmark: $image"
"$bench" "$image" "$runs" ${2:+"$2"}
