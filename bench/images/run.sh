#!/usr/bin/env bash
# Times scans of the NTFS benchmark volume kept as evidence and virtual-machine images, in one
# run:
#   raw         quendel-cli scan IMG --format jsonl                (the raw image, the floor)
#   e01         quendel-cli scan IMG.E01 --format jsonl            (libewf; chunks compressed)
#   e01-stored  quendel-cli scan IMG-stored.E01 --format jsonl     (libewf; chunks as they are)
#   qcow2       quendel-cli scan IMG.qcow2 --format jsonl          (libqcow)
#   fls-e01     fls -r -p -i ewf IMG.E01                           (The Sleuth Kit on the same E01)
# and reports wall time, peak memory (max RSS) and the ratios against their goals. The four
# listings of quendel-cli must be the same, byte for byte.
#
# Usage: run.sh [IMAGE]
#   IMAGE        the raw NTFS image; defaults to build/bench/ntfs_scan.img under the repo root,
#                made (or reused) by ../ntfs_scan/make_image.sh (making it needs root).
#                IMAGE.E01 (ewfacquire -c deflate:fast, as evidence is usually kept),
#                IMAGE-stored.E01 (-c empty-block: only chunks of zeros compressed) and
#                IMAGE.qcow2 are made beside it, or reused when newer than it.
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=../lib.sh
source "$here/../lib.sh"

image=${1:-$root/build/bench/ntfs_scan.img}
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}
need_positive RUNS "$runs"
need_tools sleuthkit fls
need_tools ewf-tools ewfacquire
need_tools qemu-utils qemu-img
need_time
need_cli "$cli"

if [[ $# -eq 0 ]]; then
    "$root/bench/ntfs_scan/make_image.sh" "$image"
elif [[ ! -f $image ]]; then
    echo "run.sh: no such image: $image" >&2
    exit 1
fi

e01=$image.E01
stored=${image%.img}-stored.E01
qcow=$image.qcow2
acquire() { # E01 COMPRESSION
    if [[ ! -f $1 || $1 -ot $image ]]; then
        echo "run.sh: acquiring $1 (ewfacquire -c $2)" >&2
        rm -f "${1%.E01}".E[0-9][0-9]
        # One segment for the whole volume: its chunks are what is timed, not the segment files.
        ewfacquire -u -q -c "$2" -S 8GiB -t "${1%.E01}" "$image" >/dev/null
    fi
}
acquire "$e01" deflate:fast
acquire "$stored" empty-block
if [[ ! -f $qcow || $qcow -ot $image ]]; then
    echo "run.sh: converting $qcow (qemu-img)" >&2
    qemu-img convert -f raw -O qcow2 "$image" "$qcow"
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-imagesrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

q() { printf '%q' "$1"; }
names=(raw e01 e01-stored qcow2 fls-e01)
cmds=("$(q "$cli") scan $(q "$image") --format jsonl"
    "$(q "$cli") scan $(q "$e01") --format jsonl"
    "$(q "$cli") scan $(q "$stored") --format jsonl"
    "$(q "$cli") scan $(q "$qcow") --format jsonl"
    "fls -r -p -i ewf $(q "$e01")")

declare -A wall best cpu rss

# Wall time: hyperfine when present (mean of RUNS after one warm-up run), otherwise a plain
# loop over /usr/bin/time; both with a warm page cache. The fastest run and the mean CPU time
# are shown too: on a busy machine they are the figures least disturbed by other work.
if command -v hyperfine >/dev/null 2>&1; then
    hf_args=(-N --output null --warmup 1 --runs "$runs" --style basic --export-csv "$tmp/hf.csv")
    for i in "${!cmds[@]}"; do
        hf_args+=(--command-name "${names[$i]}" "${cmds[$i]}")
    done
    hyperfine "${hf_args[@]}"
    # Columns: command,mean,stddev,median,user,system,min,max (seconds).
    while IFS=, read -r name mean _ _ user system min _; do
        wall[$name]=$mean
        best[$name]=$min
        cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.6f", u + s }')
    done < <(tail -n +2 "$tmp/hf.csv")
else
    echo "run.sh: hyperfine not found; timing with a /usr/bin/time loop" >&2
    for i in "${!cmds[@]}"; do
        bash -c "${cmds[$i]} > /dev/null 2>&1" # warm-up
        : >"$tmp/loop.txt"
        for ((r = 0; r < runs; r++)); do
            /usr/bin/time -a -o "$tmp/loop.txt" -f '%e %U %S' bash -c "exec ${cmds[$i]} > /dev/null 2>&1"
        done
        wall[${names[$i]}]=$(awk '{ s += $1 } END { printf "%.6f", s / NR }' "$tmp/loop.txt")
        best[${names[$i]}]=$(sort -n "$tmp/loop.txt" | head -n 1 | cut -d ' ' -f 1)
        cpu[${names[$i]}]=$(awk '{ s += $2 + $3 } END { printf "%.6f", s / NR }' "$tmp/loop.txt")
    done
fi

# Peak memory: max RSS over three runs of each tool, straight under /usr/bin/time.
for i in "${!cmds[@]}"; do
    : >"$tmp/rss.txt"
    for r in 1 2 3; do
        eval "/usr/bin/time -a -o $(q "$tmp/rss.txt") -f %M ${cmds[$i]} > /dev/null 2>&1"
    done
    rss[${names[$i]}]=$(sort -n "$tmp/rss.txt" | tail -n 1)
done

echo
echo "== Image formats scan benchmark: $image"
printf '%-10s %10s %12s %10s %14s %12s\n' source "mean (s)" "fastest (s)" "cpu (s)" "max RSS (KiB)" "file (MiB)"
for i in "${!names[@]}"; do
    n=${names[$i]}
    case $n in
        raw) file=$image ;;
        e01-stored) file=$stored ;;
        qcow2) file=$qcow ;;
        *) file=$e01 ;;
    esac
    printf '%-10s %10.3f %12.3f %10.3f %14s %12d\n' "$n" "${wall[$n]}" "${best[$n]}" "${cpu[$n]}" "${rss[$n]}" \
        $(($(du -k "$file" | cut -f 1) / 1024))
done

# The four listings of quendel-cli, and how many entries fls saw in the same E01.
"$cli" scan "$image" --format jsonl >"$tmp/raw.jsonl" 2>/dev/null
same=yes
for other in "$e01" "$stored" "$qcow"; do
    "$cli" scan "$other" --format jsonl 2>/dev/null | cmp -s - "$tmp/raw.jsonl" || same="no ($other differs)"
done
echo
echo "listings of the E01s and the qcow2 byte for byte the raw image's: $same"
echo "entries: quendel $(wc -l <"$tmp/raw.jsonl"), fls on the E01 $(fls -r -p -i ewf "$e01" | wc -l)"

echo
ratio() { # label value goal
    awk -v label="$1" -v v="$2" -v goal="$3" 'BEGIN {
        printf "%-32s %7.3f   (goal <= %s: %s)\n", label, v, goal, v <= goal ? "met" : "missed"
    }'
}
div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
ratio "time E01 / raw:" "$(div "${wall[e01]}" "${wall[raw]}")" 1.5
ratio "time stored E01 / raw:" "$(div "${wall[e01-stored]}" "${wall[raw]}")" 1.5
ratio "time qcow2 / raw:" "$(div "${wall[qcow2]}" "${wall[raw]}")" 1.5
ratio "time E01 / fls on the E01:" "$(div "${wall[e01]}" "${wall[fls-e01]}")" 0.1
[[ $same == yes ]]
