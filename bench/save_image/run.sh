#!/usr/bin/env bash
# Times `quendel-cli image IMAGE TARGET` against `dd if=IMAGE of=TARGET bs=1M` on the same image,
# both writing into the same folder, taking turns in one run, and prints the throughput of
# each and the ratio quendel/dd (goal: >= 0.8; the exit status is 1 when it is missed).
# `dd ... conv=fdatasync` is timed beside them: quendel-cli flushes the image to the disk
# before it gives it its name, which plain dd does not.
#
# Usage: run.sh [IMAGE]
#   IMAGE  defaults to build/bench/save_image.img, made (or reused) here: 1 GiB of random bytes.
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool, after one warm-up run of each (default: 5)
#   OUT_DIR      the folder the copies are written to (default: build/bench/save_image)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}
image=${1:-$root/build/bench/save_image.img}
out=${OUT_DIR:-$root/build/bench/save_image}

source "$root/bench/lib.sh"
need_tools "coreutils gawk diffutils" dd awk mktemp cmp sync
need_time
need_cli "$cli"
need_positive RUNS "$runs"

if [[ $# -eq 0 && ! ( -f $image && $image -nt $0 ) ]]; then
    echo "making $image ..."
    mkdir -p "$(dirname "$image")"
    dd if=/dev/urandom of="$image" bs=1M count=1024 status=none
fi
size=$(stat -c %s "$image")
mkdir -p "$out"
target=$out/copy.dsk

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; rm -f "$target"' EXIT

# One run of a command into an empty target: "wall cpu" in seconds (cpu: user + system). The
# target of the run before is removed and everything written is flushed before the clock
# starts, so that no run pays for another's write-back.
once() {
    rm -f "$target" "$target.unreadable.txt"
    sync
    /usr/bin/time -f "%e %U %S" -o "$tmp/time" "$@" >/dev/null 2>&1
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}

quendel=("$cli" image "$image" "$target")
dd=(dd if="$image" of="$target" bs=1M status=none)
ddsync=(dd if="$image" of="$target" bs=1M conv=fdatasync status=none)

# A warm-up run of each brings the image into the page cache for all alike; then they take
# turns, so that other work on the machine falls on each.
once "${quendel[@]}" >/dev/null
cmp -s "$image" "$target" || { echo "run.sh: quendel-cli's copy differs from the image" >&2; exit 1; }
once "${dd[@]}" >/dev/null
once "${ddsync[@]}" >/dev/null
: >"$tmp/runs"
for ((i = 0; i < runs; i++)); do
    echo "q $(once "${quendel[@]}")" >>"$tmp/runs"
    echo "d $(once "${dd[@]}")" >>"$tmp/runs"
    echo "s $(once "${ddsync[@]}")" >>"$tmp/runs"
done

awk -v bytes="$size" '
    { wall[$1] += $2; cpu[$1] += $3; runs[$1]++
      if (!($1 in best) || $2 < best[$1]) best[$1] = $2 }
    END {
        mb = bytes / 1e6
        printf "%-28s %9s %8s %9s %9s\n", "tool", "mean s", "MB/s", "fastest", "cpu s"
        split("q d s", order, " ")
        name["q"] = "quendel-cli image"; name["d"] = "dd bs=1M"; name["s"] = "dd bs=1M conv=fdatasync"
        for (k = 1; k <= 3; k++) {
            t = order[k]; m = wall[t] / runs[t]
            printf "%-28s %9.3f %8.0f %9.3f %9.3f\n", name[t], m, mb / m, best[t], cpu[t] / runs[t]
        }
        q = wall["q"] / runs["q"]; d = wall["d"] / runs["d"]; s = wall["s"] / runs["s"]
        printf "ratio quendel/dd: %.2f (fastest runs %.2f); quendel/dd with fdatasync: %.2f\n", d / q,
               best["d"] / best["q"], s / q
        exit (d / q < 0.8) }' "$tmp/runs"
