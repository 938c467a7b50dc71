#!/usr/bin/env bash
# Times a full scan of the exFAT benchmark volume with quendel-cli and with The Sleuth Kit's
# fls, side by side (wall time, peak memory), and the recovery of every deleted file against
# `cp -r` of the same bytes.
#
# Usage: run.sh [IMAGE]
#   IMAGE        defaults to build/bench/exfat.img under the repo root, made (or reused) by
#                make_image.sh next to this script (root needed to make it).
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../lib.sh
source "$root/bench/lib.sh"

image=${1:-$root/build/bench/exfat.img}
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}
need_tools "sleuthkit hyperfine" fls hyperfine
need_time
need_cli "$cli"
need_positive RUNS "$runs"

if [[ $# -eq 0 ]]; then
    "$here/make_image.sh" "$image"
elif [[ ! -f $image ]]; then
    echo "run.sh: no such image: $image" >&2
    exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-exfatrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
q() { printf '%q' "$1"; }

# The listing, with the page cache warm.
hyperfine -N --output null --warmup 1 --runs "$runs" --style basic --export-csv "$tmp/scan.csv" \
    --command-name quendel "$(q "$cli") scan $(q "$image") --format jsonl" \
    --command-name fls "fls -r -p $(q "$image")"
declare -A wall rss
while IFS=, read -r name mean _; do wall[$name]=$mean; done < <(tail -n +2 "$tmp/scan.csv")
for tool in quendel fls; do
    : >"$tmp/rss.txt"
    for r in 1 2 3; do
        if [[ $tool == quendel ]]; then
            /usr/bin/time -a -o "$tmp/rss.txt" -f %M "$cli" scan "$image" --format jsonl >/dev/null 2>&1
        else
            /usr/bin/time -a -o "$tmp/rss.txt" -f %M fls -r -p "$image" >/dev/null
        fi
    done
    rss[$tool]=$(sort -n "$tmp/rss.txt" | tail -n 1)
done

# Recovery of every deleted file, against copying the same bytes: the first recovery makes the
# tree cp copies. Both write to the same file system, the page cache warm, and sync at the end.
"$cli" recover "$image" --output "$tmp/first" --no-manifest --structure >/dev/null 2>&1 || true
bytes=$(du -sb "$tmp/first" | cut -f1)
files=$(find "$tmp/first" -type f | wc -l)
hyperfine -N --warmup 1 --runs "$runs" --style basic --export-csv "$tmp/recover.csv" \
    --prepare "rm -rf $(q "$tmp/out")" \
    --command-name recover "bash -c '$(q "$cli") recover $(q "$image") --output $(q "$tmp/out") --no-manifest --structure >/dev/null 2>&1; sync'" \
    --command-name "cp -r" "bash -c 'cp -r $(q "$tmp/first") $(q "$tmp/out"); sync'"
while IFS=, read -r name mean _; do wall[$name]=$mean; done < <(tail -n +2 "$tmp/recover.csv")

deleted=$("$cli" scan "$image" --format jsonl --deleted-only 2>/dev/null | grep -c '"folder":false' || true)
echo
echo "== exFAT benchmark: $image ($deleted deleted files; recovered $files files, $bytes bytes)"
printf '%-8s %12s %14s\n' tool "wall (s)" "max RSS (KiB)"
for n in quendel fls; do printf '%-8s %12.3f %14s\n' "$n" "${wall[$n]}" "${rss[$n]}"; done
printf '%-8s %12.3f\n' recover "${wall[recover]}"
printf '%-8s %12.3f\n' "cp -r" "${wall[cp -r]}"
awk -v qt="${wall[quendel]}" -v ft="${wall[fls]}" -v qm="${rss[quendel]}" -v fm="${rss[fls]}" \
    -v rt="${wall[recover]}" -v ct="${wall[cp -r]}" 'BEGIN {
    printf "listing time quendel/fls:   %.3f (goal <= 0.1)\n", qt / ft
    printf "listing memory quendel/fls: %.3f (goal <= 0.5)\n", qm / fm
    printf "recovery time / cp -r:      %.3f (goal <= 1.3)\n", rt / ct
}'
