#!/usr/bin/env bash
# Times `quendel-cli shred --yes FILE` against coreutils `shred -n 5 -u FILE` (five passes and
# the removal, like ours) on a fresh 1 GiB file each run, both in the same folder, taking turns,
# and prints the throughput of each (the file's length over the wall time) and the ratio
# quendel/shred (goal: >= 0.8; the exit status is 1 when it is missed).
#
# Usage: run.sh
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool, after one warm-up run of each (default: 3)
#   OUT_DIR      the folder the files are made and shredded in (default: build/bench/shred)
#   SIZE_MB      the file's length in MiB (default: 1024)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-3}
out=${OUT_DIR:-$root/build/bench/shred}
size_mb=${SIZE_MB:-1024}

source "$root/bench/lib.sh"
need_tools "coreutils gawk" shred dd awk mktemp sync
need_time
need_cli "$cli"
need_positive RUNS "$runs" SIZE_MB "$size_mb"

mkdir -p "$out"
file=$out/victim.bin
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"; rm -f "$file" "$out/\$temp.tmp" "$out/\$000000.tmp"' EXIT

# One run on a fresh file: "wall cpu" in seconds (cpu: user + system). The file is written and
# flushed before the clock starts; the run must leave nothing behind.
once() {
    dd if=/dev/urandom of="$file" bs=1M count="$size_mb" conv=fdatasync status=none
    sync
    /usr/bin/time -f "%e %U %S" -o "$tmp/time" "$@" >/dev/null 2>&1
    if [[ -e $file || -e "$out/\$temp.tmp" || -e "$out/\$000000.tmp" ]]; then
        echo "run.sh: $1 left a file behind" >&2
        exit 1
    fi
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}

quendel=("$cli" shred --yes "$file")
coreutils=(shred -n 5 -u "$file")

once "${quendel[@]}" >/dev/null
once "${coreutils[@]}" >/dev/null
: >"$tmp/runs"
for ((i = 0; i < runs; i++)); do
    echo "q $(once "${quendel[@]}")" >>"$tmp/runs"
    echo "c $(once "${coreutils[@]}")" >>"$tmp/runs"
done

awk -v bytes="$((size_mb * 1048576))" '
    { wall[$1] += $2; cpu[$1] += $3; runs[$1]++
      if (!($1 in best) || $2 < best[$1]) best[$1] = $2 }
    END {
        mb = bytes / 1e6
        printf "%-24s %9s %8s %9s %9s\n", "tool", "mean s", "MB/s", "fastest", "cpu s"
        name["q"] = "quendel-cli shred"; name["c"] = "shred -n 5 -u"
        split("q c", order, " ")
        for (k = 1; k <= 2; k++) {
            t = order[k]; m = wall[t] / runs[t]
            printf "%-24s %9.3f %8.0f %9.3f %9.3f\n", name[t], m, mb / m, best[t], cpu[t] / runs[t]
        }
        q = wall["q"] / runs["q"]; c = wall["c"] / runs["c"]
        printf "ratio quendel/shred: %.2f (fastest runs %.2f)\n", c / q, best["c"] / best["q"]
        exit (c / q < 0.8) }' "$tmp/runs"
