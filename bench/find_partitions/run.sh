#!/usr/bin/env bash
# Times `quendel-cli find-partitions` against `dd if=IMAGE of=/dev/null bs=1M` over the same
# ranges of the same disk image, taking turns in one run, and prints the throughput of each
# and the ratio quendel/dd (goal: >= 0.8; the exit status is 1 when a range misses it).
#
# Usage: run.sh [IMAGE]
#   IMAGE  defaults to build/bench/find_partitions.img, made (or reused) here: a sparse file of
#          1044 GiB with 2 GiB of random bytes from 1 GiB on, a FAT16 at sector 63 and a FAT32
#          at 1025 GiB (mkfs.fat). Another image must be at least 1040 GiB long.
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool and range, after one warm-up run (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}
image=${1:-$root/build/bench/find_partitions.img}

source "$root/bench/lib.sh"
need_tools "coreutils dosfstools gawk" dd mkfs.fat awk truncate mktemp
need_time
need_cli "$cli"
need_positive RUNS "$runs"

gib=$((1 << 30))
if [[ $# -eq 0 && ! ( -f $image && $image -nt $0 ) ]]; then
    echo "making $image ..."
    mkdir -p "$(dirname "$image")"
    rm -f "$image"
    truncate -s $((1044 * gib)) "$image"
    dd if=/dev/urandom of="$image" bs=1M seek=1024 count=2048 conv=notrunc status=none
    # (mkfs.fat warns that the file is longer than the volume it was asked for.)
    mkfs.fat -F 16 -S 512 --offset 63 "$image" 20480 >/dev/null 2>&1
    mkfs.fat -F 32 -S 512 -s 1 --offset $((1025 * gib / 512)) "$image" 65536 >/dev/null 2>&1
    sync "$image" # no write-back of the new image during the timed runs
fi
size=$(stat -c %s "$image")
if ((size < 1040 * gib)); then
    echo "run.sh: $image is shorter than 1040 GiB" >&2
    exit 1
fi

# One run of a command: "wall cpu" in seconds (cpu: user + system).
once() {
    /usr/bin/time -f "%e %U %S" -o "$tmp/time" "$@" >/dev/null 2>&1
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

status=0
printf "%-34s %9s %7s %9s %7s %7s %7s\n" "range" "quendel s" "MB/s" "dd s" "MB/s" "ratio" "cpu"
# label, first GiB, GiB count
for range in "random-data 1 2" "sparse-past-1TiB 1024 16"; do
    read -r label from count <<<"$range"
    quendel=("$cli" find-partitions "$image" --from "$from" --to $((from + count)) --format jsonl)
    dd=(dd if="$image" of=/dev/null bs=1M skip=$((from * 1024)) count=$((count * 1024)) status=none)
    # One warm-up run of each brings the range into the page cache for both alike; then the
    # two take turns, so that other work on the machine falls on both.
    once "${quendel[@]}" >/dev/null
    once "${dd[@]}" >/dev/null
    : >"$tmp/runs"
    for ((i = 0; i < runs; i++)); do
        echo "q $(once "${quendel[@]}")" >>"$tmp/runs"
        echo "d $(once "${dd[@]}")" >>"$tmp/runs"
    done
    finds=$("${quendel[@]}" 2>/dev/null | wc -l)
    awk -v l="$label ($count GiB, $finds found)" -v n="$count" '
        { wall[$1] += $2; cpu[$1] += $3; runs[$1]++
          if (!($1 in best) || $2 < best[$1]) best[$1] = $2 }
        END {
            q = wall["q"] / runs["q"]; d = wall["d"] / runs["d"]
            mb = n * 1073741824 / 1e6
            printf "%-34s %9.3f %7.0f %9.3f %7.0f %7.2f %7.2f\n", l, q, mb / q, d, mb / d, d / q, cpu["d"] / cpu["q"]
            printf "    fastest runs: quendel %.3f s, dd %.3f s (ratio %.2f)\n", best["q"], best["d"], best["d"] / best["q"]
            exit (d / q < 0.8) }' "$tmp/runs" || status=1
done
echo "ratio: quendel's throughput / dd's (mean wall times; cpu: of user + system times); goal >= 0.8"
exit $status
