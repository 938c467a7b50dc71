#!/usr/bin/env bash
# Times the recovery of every deleted file of a FAT32 and of an NTFS volume with
# quendel-cli and with The Sleuth Kit's tsk_recover, side by side, and a plain
# `cp -r` of as many bytes as the floor. Reports wall and CPU times, the files,
# folders and bytes each one wrote, and the ratios quendel/tsk_recover and
# quendel/cp.
#
# Usage: run.sh [FAT_IMAGE] [NTFS_IMAGE]
#   FAT_IMAGE    defaults to build/bench/fat_scan.img, made (or reused) by
#                bench/fat_scan/make_image.sh
#   NTFS_IMAGE   defaults to build/bench/ntfs_scan.img, made (or reused) by
#                bench/ntfs_scan/make_image.sh (which needs root)
#   Either one may be given as "skip" to leave that volume out.
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool and volume (default: 3)
#   OUT_DIR      where the tools write (default: build/bench/recover); it must
#                not lie on a volume being recovered from, and needs about three
#                times the deleted data of the larger volume in free space
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-3}
out=${OUT_DIR:-$root/build/bench/recover}

source "$root/bench/lib.sh"
need_tools "sleuthkit coreutils findutils" tsk_recover cp find awk sync
need_time
need_cli "$cli"
need_positive RUNS "$runs"

# Which volumes to run: "label image" pairs.
volumes=()
pick() { # pick LABEL ARG DEFAULT_IMAGE MAKE_SCRIPT
    local label=$1 arg=$2 image=$3 make=$4
    if [[ $arg == skip ]]; then
        return
    fi
    if [[ -n $arg ]]; then
        if [[ ! -f $arg ]]; then
            echo "run.sh: no such image: $arg" >&2
            exit 1
        fi
        volumes+=("$label" "$arg")
    elif "$make" "$image"; then
        volumes+=("$label" "$image")
    else
        echo "run.sh: could not make the $label image with $make; leaving $label out" >&2
    fi
}
pick FAT32 "${1:-}" "$root/build/bench/fat_scan.img" "$root/bench/fat_scan/make_image.sh"
pick NTFS "${2:-}" "$root/build/bench/ntfs_scan.img" "$root/bench/ntfs_scan/make_image.sh"
if ((${#volumes[@]} == 0)); then
    echo "run.sh: no volume to run" >&2
    exit 1
fi

mkdir -p "$out"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-recoverrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

names=(quendel tsk_recover cp)

# run_one NAME IMAGE DIR: one run of one tool into DIR (emptied first), timed.
# The clean-up and a sync come before the clock starts, so no run pays for the
# write-back of an earlier one. Appends "wall user system maxrss" to
# $tmp/NAME.times; stdout and stderr of the tool go to $tmp/NAME.log.
run_one() {
    local name=$1 image=$2 dir=$3 start end
    rm -rf "$dir"
    # The image is read through once more before each run of a tool that reads
    # it: the page cache can lose pages between runs even with memory free.
    if [[ $name != cp ]]; then
        cat "$image" >/dev/null
    fi
    sync
    local cmd
    case $name in
    quendel) cmd=("$cli" recover "$image" --output "$dir") ;;
    # tsk_recover wants its output folder to exist; it recovers deleted
    # (unallocated) files when given neither -a nor -e.
    tsk_recover)
        mkdir -p "$dir"
        cmd=(tsk_recover "$image" "$dir")
        ;;
    # The floor: the same tree of files copied from the page cache.
    cp) cmd=(cp -r "$out/quendel" "$dir") ;;
    esac
    start=$EPOCHREALTIME
    # stdin from /dev/null: quendel then names files that lost their first
    # letter with "_" instead of asking.
    # quendel-cli exits 3 when it wrote files judged Bad: the run went to its end all the same.
    local code=0
    /usr/bin/time -o "$tmp/usage" -f '%U %S %M' "${cmd[@]}" </dev/null >"$tmp/$name.log" 2>&1 || code=$?
    if ((code != 0)) && ! [[ $name == quendel && $code == 3 ]]; then
        echo "run.sh: $name failed on $image:" >&2
        tail -n 5 "$tmp/$name.log" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    echo "$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f", e - s }') $(tail -n 1 "$tmp/usage")" \
        >>"$tmp/$name.times"
}

# tree_stats DIR: "files folders bytes" of the tree under DIR (bytes are the
# files' sizes, folders do not count DIR itself).
tree_stats() {
    find "$1" -mindepth 1 \( -type f -printf 'f %s\n' \) -o \( -type d -printf 'd 0\n' \) |
        awk '$1 == "f" { f++; b += $2 } $1 == "d" { d++ } END { printf "%d %d %d\n", f, d, b }'
}

status=0
set -- "${volumes[@]}"
while (($# > 0)); do
    label=$1 image=$2
    shift 2
    dirs=("$out/quendel" "$out/tsk_recover" "$out/cp")
    rm -f "$tmp"/*.times

    # Warm-up: one untimed run of each tool (the image, binaries, libraries
    # and the output file system's metadata come into the cache).
    for i in "${!names[@]}"; do
        run_one "${names[$i]}" "$image" "${dirs[$i]}"
    done
    rm -f "$tmp"/*.times

    # Timed runs, the tools taking turns so that a slow spell of the machine
    # falls on all of them alike.
    for ((r = 0; r < runs; r++)); do
        for i in "${!names[@]}"; do
            run_one "${names[$i]}" "$image" "${dirs[$i]}"
        done
    done

    declare -A wall=() best=() cpu=() rss=() files=() folders=() bytes=()
    for i in "${!names[@]}"; do
        n=${names[$i]}
        read -r "wall[$n]" "best[$n]" "cpu[$n]" "rss[$n]" < <(awk '
            { w += $1; c += $2 + $3; if (NR == 1 || $1 < b) b = $1; if ($4 > m) m = $4 }
            END { printf "%.6f %.6f %.6f %d\n", w / NR, b, c / NR, m }' "$tmp/$n.times")
        read -r "files[$n]" "folders[$n]" "bytes[$n]" < <(tree_stats "${dirs[$i]}")
    done

    echo
    echo "== $label recovery benchmark: $image ($runs runs each, warm page cache)"
    echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
    printf '%-12s %9s %12s %9s %13s %8s %8s %12s\n' \
        tool "mean (s)" "fastest (s)" "cpu (s)" "max RSS (KiB)" files folders bytes
    for n in "${names[@]}"; do
        printf '%-12s %9.3f %12.3f %9.3f %13s %8s %8s %12s\n' "$n" "${wall[$n]}" "${best[$n]}" \
            "${cpu[$n]}" "${rss[$n]}" "${files[$n]}" "${folders[$n]}" "${bytes[$n]}"
    done
    echo "quendel-cli says: $(tail -n 1 "$tmp/quendel.log")"
    echo "tsk_recover says: $(tail -n 1 "$tmp/tsk_recover.log")"

    # Do both tools hand back the same files? Paths found by one only, and
    # files found by both whose contents differ. tsk_recover writes no file
    # for a deleted file of size 0; those are counted apart.
    # quendel's recovery manifest is no recovered file.
    (cd "${dirs[0]}" && find . -type f ! -path ./recovery-manifest.csv | LC_ALL=C sort) >"$tmp/q.list"
    (cd "${dirs[1]}" && find . -type f | LC_ALL=C sort) >"$tmp/t.list"
    only_q=$(LC_ALL=C comm -23 "$tmp/q.list" "$tmp/t.list" | wc -l)
    only_q_empty=0
    while IFS= read -r path; do
        [[ -s ${dirs[0]}/$path ]] || only_q_empty=$((only_q_empty + 1))
    done < <(LC_ALL=C comm -23 "$tmp/q.list" "$tmp/t.list")
    only_t=$(LC_ALL=C comm -13 "$tmp/q.list" "$tmp/t.list" | wc -l)
    differ=$(LC_ALL=C diff -rq "${dirs[0]}" "${dirs[1]}" | grep -c '^Files .* differ$' || true)
    echo "files only quendel wrote: $only_q ($only_q_empty of them empty); only tsk_recover wrote: $only_t;" \
        "written by both with different contents: $differ"

    # The goals are on the mean wall time. The fastest run and the CPU time
    # (user + system) are the figures least disturbed by other work on a busy
    # machine, so their ratios are printed beside it.
    awk -v qw="${wall[quendel]}" -v tw="${wall[tsk_recover]}" -v cw="${wall[cp]}" \
        -v qb="${best[quendel]}" -v tb="${best[tsk_recover]}" -v cb="${best[cp]}" \
        -v qc="${cpu[quendel]}" -v tc="${cpu[tsk_recover]}" -v cc="${cpu[cp]}" 'BEGIN {
        rt = qw / tw; rc = qw / cw
        printf "%-31s %8s %9s %7s\n", "ratio", "mean", "fastest", "cpu"
        printf "%-31s %8.3f %9.3f %7.3f  (goal <= 0.25)%s\n", "time quendel/tsk_recover", rt, qb / tb, qc / tc,
            rt <= 0.25 ? "" : "  MISSED"
        printf "%-31s %8.3f %9.3f %7.3f  (goal <= 1.3)%s\n", "time quendel/cp", rc, qb / cb, qc / cc,
            rc <= 1.3 ? "" : "  MISSED"
        exit (rt <= 0.25 && rc <= 1.3) ? 0 : 1
    }' || status=1
    unset wall best cpu rss files folders bytes
done

# The output trees stay under $out for a look; the next run clears them.
exit $status
