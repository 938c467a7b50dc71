#!/usr/bin/env bash
# Times scans of the NTFS benchmark volume side by side, in one run:
#   quendel       quendel-cli scan IMG --format jsonl            (full listing)
#   quendel-del   quendel-cli scan IMG --format jsonl --deleted-only
#   fls           fls -r -p IMG                                  (The Sleuth Kit)
#   ntfsundelete  ntfsundelete -s IMG                            (ntfs-3g)
#   mft-read      icat IMG 0: just reading the $MFT bytes, the floor for any scan
# and reports wall time, peak memory (max RSS) and the ratios against their goals.
#
# Usage: run.sh [IMAGE]
#   IMAGE        defaults to build/bench/ntfs_scan.img under the repo root and
#                is made (or reused) by make_image.sh next to this script
#                (making it needs root for the ntfs-3g mount).
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool (default: 5)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)

image=${1:-$root/build/bench/ntfs_scan.img}
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}

# ntfsundelete lives in /usr/sbin, which a normal user's PATH may lack.
PATH=$PATH:/usr/sbin:/sbin
for tool in fls:sleuthkit icat:sleuthkit ntfsundelete:ntfs-3g; do
    if ! command -v "${tool%%:*}" >/dev/null 2>&1; then
        echo "run.sh: ${tool%%:*} not found (package: ${tool#*:})" >&2
        exit 1
    fi
done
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
    echo "run.sh: quendel-cli not found at $cli (set QUENDEL_CLI); timing the other tools only" >&2
    have_cli=0
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-ntfsrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

q() { printf '%q' "$1"; }
img=$(q "$image")

names=()
cmds=()
if ((have_cli)); then
    names+=(quendel quendel-del)
    cmds+=("$(q "$cli") scan $img --format jsonl"
        "$(q "$cli") scan $img --format jsonl --deleted-only")
fi
names+=(fls ntfsundelete mft-read)
cmds+=("fls -r -p $img" "ntfsundelete -s $img" "icat $img 0")

declare -A wall best cpu rss

# Wall time: hyperfine when present (mean of RUNS after one warm-up run),
# otherwise a plain loop over /usr/bin/time. Both run with a warm page cache.
# The ratios use the mean wall time. The fastest run and the mean CPU time
# (user + system) are shown too: on a busy machine they are the figures least
# disturbed by other work.
if command -v hyperfine >/dev/null 2>&1; then
    # -N: no shell in between; --output null: the listings go to /dev/null.
    hf_args=(-N --output null --warmup 1 --runs "$runs" --style basic
        --export-csv "$tmp/hf.csv")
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

# Peak memory: max RSS over three runs of each tool, straight under
# /usr/bin/time (no shell in between, so the figure is the tool's own).
for i in "${!cmds[@]}"; do
    : >"$tmp/rss.txt"
    for r in 1 2 3; do
        eval "/usr/bin/time -a -o $(q "$tmp/rss.txt") -f %M ${cmds[$i]} > /dev/null 2>&1"
    done
    rss[${names[$i]}]=$(sort -n "$tmp/rss.txt" | tail -n 1)
done

echo
echo "== NTFS scan benchmark: $image"
printf '%-13s %10s %12s %10s %14s\n' tool "mean (s)" "fastest (s)" "cpu (s)" "max RSS (KiB)"
for n in "${names[@]}"; do
    printf '%-13s %10.3f %12.3f %10.3f %14s\n' "$n" "${wall[$n]}" "${best[$n]}" "${cpu[$n]}" "${rss[$n]}"
done

# Sanity check that the tools saw the same volume: how many entries each one
# listed, in all and deleted only, and whether the counts agree.
# fls lists named streams of system files ($Secure:$SDS, ...) as entries of
# their own, some of those files ($Secure, $Extend/$Quota, ...) only by their
# streams, and adds $OrphanFiles with an OrphanFile-N for each unused record
# that has no name. Taking those apart leaves the count quendel should reach.
fls -r -p "$image" >"$tmp/fls.txt"
fls_total=$(wc -l <"$tmp/fls.txt")
fls_streams=$(grep -c -P '\t[^\t]*:' "$tmp/fls.txt" || true)
fls_stream_only=$(awk -F'\t' '{
        n = index($2, ":")
        if (n) streams[substr($2, 1, n - 1)] = 1; else plain[$2] = 1
    } END { k = 0; for (f in streams) if (!(f in plain)) k++; print k }' "$tmp/fls.txt")
# shellcheck disable=SC2016 # a literal $ in the pattern
fls_orphans=$(grep -c -P '\t\$OrphanFiles(/|$)' "$tmp/fls.txt" || true)
fls_files=$((fls_total - fls_streams - fls_orphans + fls_stream_only))
fls_deleted=$(grep -c -E '^[^ ]+ \* ' "$tmp/fls.txt" || true)
# shellcheck disable=SC2016 # a literal $ in the pattern
fls_deleted_orphans=$(grep -c -P '^[^ ]+ \* .*\t\$OrphanFiles/' "$tmp/fls.txt" || true)
# ntfsundelete prints one row per unused MFT record that still holds
# something; rows without a name show "<none>".
ntfsundelete -s "$image" >"$tmp/undelete.txt" 2>/dev/null
nu_rows=$(grep -c -E '^[0-9]+ ' "$tmp/undelete.txt" || true)
nu_unnamed=$(grep -E '^[0-9]+ ' "$tmp/undelete.txt" | grep -c '<none>$' || true)

agree() { # label ours theirs
    local verdict=same
    if (($2 > $3)); then
        verdict="quendel has $(($2 - $3)) more"
    elif (($2 < $3)); then
        verdict="quendel has $(($3 - $2)) fewer"
    fi
    printf '  %-40s %8d vs %8d: %s\n' "$1" "$2" "$3" "$verdict"
}

echo
echo "entries listed:"
echo "  fls:          $fls_total lines: $fls_streams named streams, $fls_orphans \$OrphanFiles entries," \
    "$fls_stream_only files shown only by their streams; $fls_deleted deleted" \
    "($fls_deleted_orphans of them orphans)"
echo "  ntfsundelete: $nu_rows unused records, $((nu_rows - nu_unnamed)) of them with a name"
if ((have_cli)); then
    "$cli" scan "$image" --format jsonl >"$tmp/quendel.jsonl" 2>/dev/null
    q_total=$(wc -l <"$tmp/quendel.jsonl")
    q_deleted=$(grep -c -E '"deleted": *true' "$tmp/quendel.jsonl" || true)
    "$cli" scan "$image" --format jsonl --deleted-only >"$tmp/quendel-del.jsonl" 2>/dev/null
    qd_total=$(wc -l <"$tmp/quendel-del.jsonl")
    qd_deleted=$(grep -c -E '"deleted": *true' "$tmp/quendel-del.jsonl" || true)
    echo "  quendel:      $q_total total, $q_deleted deleted"
    echo "  quendel-del:  $qd_total total ($qd_deleted deleted, the rest folders on their paths)"
    echo "counts compared:"
    agree "total vs fls (streams, orphans apart):" "$q_total" "$fls_files"
    agree "deleted vs fls without orphans:" "$q_deleted" $((fls_deleted - fls_deleted_orphans))
    agree "deleted-only vs ntfsundelete named:" "$qd_deleted" $((nu_rows - nu_unnamed))
fi

echo
ratio() { # label value goal
    awk -v label="$1" -v v="$2" -v goal="$3" 'BEGIN {
        printf "%-40s %7.3f   (goal <= %s: %s)\n", label, v, goal, v <= goal ? "met" : "missed"
    }'
}
if ((have_cli)); then
    div() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
    ratio "time full listing / fls:" "$(div "${wall[quendel]}" "${wall[fls]}")" 0.05
    ratio "time deleted-only / ntfsundelete:" "$(div "${wall[quendel-del]}" "${wall[ntfsundelete]}")" 0.7
    ratio "time deleted-only / \$MFT read:" "$(div "${wall[quendel-del]}" "${wall[mft-read]}")" 3
    ratio "memory full listing / fls:" "$(div "${rss[quendel]}" "${rss[fls]}")" 0.7
else
    echo "ratios: n/a (no quendel-cli)"
fi

((have_cli)) || exit 1
