#!/usr/bin/env bash
# The desktop program against the command-line program on the NTFS benchmark volume, in one
# run: the scan in the window (Scan Now to ScanFinished, window shown, offscreen) against
# `quendel-cli scan --format jsonl`, and how the window holds up while it scans: the longest
# time its event loop was kept waiting, and how soon Stop ends a scan; then what the window
# does with the results (the filtered tree built, a Find for a name that is nowhere) against
# its scan, and recovering every deleted file from the window against `quendel-cli recover`
# of the same files (both from the image on: scan and recovery).
#
# Usage: run.sh [IMAGE]
#   IMAGE      defaults to build/bench/ntfs_scan.img under the repo root, made (or reused) by
#              bench/ntfs_scan/make_image.sh (making it needs root for the ntfs-3g mount).
# Environment:
#   BUILD      the build folder (default: build under the repo root)
#   RUNS       timed runs of each program (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
image=${1:-$root/build/bench/ntfs_scan.img}
runs=${RUNS:-5}
cli=$build/cli/quendel-cli
gui_bench=$build/bench/gui_scan/quendel_gui_bench

for program in "$cli" "$gui_bench"; do
    if [[ ! -x $program ]]; then
        echo "run.sh: $program not found (build the project first, or set BUILD)" >&2
        exit 1
    fi
done
if [[ $# -eq 0 ]]; then
    "$root/bench/ntfs_scan/make_image.sh" "$image"
elif [[ ! -f $image ]]; then
    echo "run.sh: no such image: $image" >&2
    exit 1
fi

# The command-line scan, timed the same way as the window's: wall clock around each run,
# after one warm-up run, the page cache warm.
"$cli" scan "$image" --format jsonl >/dev/null
cli_times=()
for ((r = 0; r < runs; r++)); do
    start=$(date +%s.%N)
    "$cli" scan "$image" --format jsonl >/dev/null
    end=$(date +%s.%N)
    cli_times+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')")
done
cli_entries=$("$cli" scan "$image" --format jsonl | wc -l)

# The command-line recovery of every deleted file, and the window's below, into a temporary
# folder each (emptied in between, so both write into an empty folder).
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
sync
start=$(date +%s.%N)
# Exit code 3: files judged Bad were written, the run went to its end.
"$cli" recover "$image" --output "$out/files" --broken _ >/dev/null || (($? == 3))
end=$(date +%s.%N)
cli_recover=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
cli_written=$(find "$out/files" -type f | wc -l)
rm -rf "$out/files"
sync

# The window: one warm-up scan, then RUNS timed ones, then three scans stopped part way,
# then the filter, Find and the recovery.
report=$(QT_QPA_PLATFORM=offscreen "$gui_bench" "$image" $((runs + 1)) "$out/files")
gui_written=$(find "$out/files" -type f | wc -l)
mapfile -t gui_times < <(awk '$1 == "scan" { print $2 }' <<<"$report" | tail -n +2)
gui_entries=$(awk '$1 == "scan" { n = $3 } END { print n }' <<<"$report")
stall=$(awk '$1 == "stall" { print $2 }' <<<"$report")

mean() { printf '%s\n' "$@" | awk '{ s += $1 } END { printf "%.3f", s / NR }'; }
fastest() { printf '%s\n' "$@" | sort -n | head -n 1; }
cli_mean=$(mean "${cli_times[@]}")
gui_mean=$(mean "${gui_times[@]}")

echo "== GUI scan benchmark: $image"
printf '%-20s %10s %12s %10s\n' program "mean (s)" "fastest (s)" entries
printf '%-20s %10.3f %12.3f %10s\n' "quendel-cli (jsonl)" "$cli_mean" "$(fastest "${cli_times[@]}")" "$cli_entries"
printf '%-20s %10.3f %12.3f %10s\n' "quendel (window)" "$gui_mean" "$(fastest "${gui_times[@]}")" "$gui_entries"
echo
awk '$1 == "stop" { printf "Stop pressed at %2d%% of a scan: ScanFinished %.3f s later\n", $3 * 100, $2 }' <<<"$report"
printf 'longest wait of the event loop while scanning: %.3f s\n' "$stall"
echo
awk '$1 == "filter" { printf "filtered tree (%d folders) built in %.4f s\n", $3, $2 }
     $1 == "swap" { printf "filter on and off again: %.4f s\n", $2 }
     $1 == "find" { printf "Find for a name that is nowhere: %.4f s\n", $2 }
     $1 == "recover" { printf "window: scan and recover every deleted file: %.3f s (%d files, the scan %.3f s)\n", $2, $3, $4 }' <<<"$report"
printf 'quendel-cli recover: %.3f s (%d files)\n' "$cli_recover" "$cli_written"
echo
filter=$(awk '$1 == "filter" { print $2 }' <<<"$report")
find_time=$(awk '$1 == "find" { print $2 }' <<<"$report")
gui_recover=$(awk '$1 == "recover" { print $2 }' <<<"$report")
awk -v g="$gui_mean" -v c="$cli_mean" -v f="$filter" -v n="$find_time" -v gr="$gui_recover" -v cr="$cli_recover" 'BEGIN {
    r = g / c
    printf "%-44s %7.3f   (goal <= 1.5: %s)\n", "time window / quendel-cli:", r, r <= 1.5 ? "met" : "missed"
    r = f / g
    printf "%-44s %7.3f   (goal < 0.1: %s)\n", "filtered tree / window scan:", r, r < 0.1 ? "met" : "missed"
    r = n / g
    printf "%-44s %7.3f   (goal < 0.1: %s)\n", "Find, not found / window scan:", r, r < 0.1 ? "met" : "missed"
    r = gr / cr
    printf "%-44s %7.3f   (goal <= 1.2: %s)\n", "recovery window / quendel-cli recover:", r, r <= 1.2 ? "met" : "missed"
}'
if [[ $cli_written != "$gui_written" ]]; then
    echo "run.sh: the window wrote $gui_written files, quendel-cli $cli_written" >&2
    exit 1
fi
if [[ $cli_entries != "$gui_entries" ]]; then
    echo "run.sh: the window found $gui_entries entries, quendel-cli $cli_entries" >&2
    exit 1
fi
