#!/usr/bin/env bash
# Times a full scan of the FAT32 benchmark volume with quendel-cli and with
# The Sleuth Kit's fls, side by side, and reports wall time, peak memory
# (max RSS) and the quendel/fls ratios.
#
# Usage: run.sh [IMAGE]
#   IMAGE        defaults to build/bench/fat_scan.img under the repo root and
#                is made (or reused) by make_image.sh next to this script.
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

image=${1:-$root/build/bench/fat_scan.img}
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}

if ! command -v fls >/dev/null 2>&1; then
    echo "run.sh: fls not found (package: sleuthkit)" >&2
    exit 1
fi
if [[ ! -x /usr/bin/time ]]; then
    echo "run.sh: /usr/bin/time not found (package: time)" >&2
    exit 1
fi

if [[ $# -eq 0 ]]; then
    "$here/make_image.sh" "$image"
elif [[ ! -f $image ]]; then
    echo "run.sh: no such image: $image" >&2
    exit 1
fi

have_cli=1
if [[ ! -x $cli ]]; then
    echo "run.sh: quendel-cli not found at $cli (set QUENDEL_CLI); timing fls only" >&2
    have_cli=0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-fatrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

q() { printf '%q' "$1"; }
quendel_cmd="$(q "$cli") scan $(q "$image") --format jsonl"
fls_cmd="fls -r -p $(q "$image")"

names=()
cmds=()
if ((have_cli)); then
    names+=(quendel)
    cmds+=("$quendel_cmd")
fi
names+=(fls)
cmds+=("$fls_cmd")

declare -A wall rss

# Wall time: hyperfine when present (mean of RUNS after one warm-up run),
# otherwise a plain loop over /usr/bin/time. Both run with a warm page cache.
if command -v hyperfine >/dev/null 2>&1; then
    # -N: no shell in between; --output null: the listing goes to /dev/null.
    hf_args=(-N --output null --warmup 1 --runs "$runs" --style basic
        --export-csv "$tmp/hf.csv")
    for i in "${!cmds[@]}"; do
        hf_args+=(--command-name "${names[$i]}" "${cmds[$i]}")
    done
    hyperfine "${hf_args[@]}"
    # Columns: command,mean,stddev,median,user,system,min,max (seconds).
    while IFS=, read -r name mean _; do
        wall[$name]=$mean
    done < <(tail -n +2 "$tmp/hf.csv")
else
    echo "run.sh: hyperfine not found; timing with a /usr/bin/time loop" >&2
    for i in "${!cmds[@]}"; do
        bash -c "${cmds[$i]} > /dev/null" # warm-up
        : >"$tmp/loop.txt"
        for ((r = 0; r < runs; r++)); do
            /usr/bin/time -a -o "$tmp/loop.txt" -f %e bash -c "exec ${cmds[$i]} > /dev/null"
        done
        wall[${names[$i]}]=$(awk '{ s += $1 } END { printf "%.6f", s / NR }' "$tmp/loop.txt")
    done
fi

# Peak memory: max RSS over three runs of each tool, straight under
# /usr/bin/time (no shell in between, so the figure is the tool's own).
for i in "${!cmds[@]}"; do
    : >"$tmp/rss.txt"
    for r in 1 2 3; do
        eval "/usr/bin/time -a -o $(q "$tmp/rss.txt") -f %M ${cmds[$i]} > /dev/null"
    done
    rss[${names[$i]}]=$(sort -n "$tmp/rss.txt" | tail -n 1)
done

# Sanity check that both tools saw the same volume: how many entries each
# listed, in all and deleted only. fls adds virtual entries of its own
# ($MBR, $FAT1, $FAT2, $OrphanFiles), counted apart.
fls -r -p "$image" >"$tmp/fls.txt"
fls_total=$(wc -l <"$tmp/fls.txt")
fls_virtual=$(grep -c -E '^[vV]/[vV] ' "$tmp/fls.txt" || true)
fls_deleted=$(grep -c -E '^[^ ]+ \* ' "$tmp/fls.txt" || true)

echo
echo "== FAT32 scan benchmark: $image"
printf '%-8s %12s %14s\n' tool "wall (s)" "max RSS (KiB)"
for n in "${names[@]}"; do
    printf '%-8s %12.3f %14s\n' "$n" "${wall[$n]}" "${rss[$n]}"
done

echo
echo "entries listed:"
if ((have_cli)); then
    "$cli" scan "$image" --format jsonl >"$tmp/quendel.jsonl" 2>/dev/null
    q_total=$(wc -l <"$tmp/quendel.jsonl")
    q_deleted=$(grep -c -E '"deleted": *true' "$tmp/quendel.jsonl" || true)
    echo "  quendel: $q_total total, $q_deleted deleted"
fi
echo "  fls:     $fls_total total ($((fls_total - fls_virtual)) without $fls_virtual virtual entries), $fls_deleted deleted"

echo
if ((have_cli)); then
    awk -v qt="${wall[quendel]}" -v ft="${wall[fls]}" -v qm="${rss[quendel]}" -v fm="${rss[fls]}" 'BEGIN {
        printf "time ratio quendel/fls:   %.3f\n", qt / ft
        printf "memory ratio quendel/fls: %.3f\n", qm / fm
    }'
else
    echo "time ratio quendel/fls:   n/a (no quendel-cli)"
    echo "memory ratio quendel/fls: n/a (no quendel-cli)"
fi
echo "goal: time ratio <= 0.25, memory ratio <= 0.6"

((have_cli)) || exit 1
