#!/usr/bin/env bash
# Times one pass of `quendel-cli wipe-free MOUNT --passes 1 --yes` against filling the same
# free space with `dd if=/dev/zero of=MOUNT/fill bs=1M` until the disk is full (and removing
# the fill), on a fresh ext4 file system in a 1 GiB image, loop-mounted; the two take turns.
# `dd ... conv=fdatasync` is timed beside them: the wiper flushes its fill to the disk before
# it removes it, which plain dd does not (its fill may still sit in the page cache when it
# ends, which wipes nothing). Prints the mean and fastest wall times of each and the ratios
# dd/quendel of the mean times; the goal (>= 0.8) is judged against the flushed dd, and the
# exit status is 1 when it is missed.
# Needs root (mkfs.ext4, mount -o loop).
#
# Usage: run.sh
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per tool, after one warm-up run of each (default: 3)
#   WORK_DIR     where the image and the mount point are made (default: build/bench/wipe_free)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-3}
work=${WORK_DIR:-$root/build/bench/wipe_free}

if [[ $(id -u) -ne 0 ]]; then
    echo "run.sh: needs root (it makes and loop-mounts an ext4 file system)" >&2
    exit 1
fi
source "$root/bench/lib.sh"
need_tools "coreutils gawk e2fsprogs mount" dd awk mkfs.ext4 mount umount sync
need_time
need_cli "$cli"
need_positive RUNS "$runs"

mkdir -p "$work/mnt"
image=$work/volume.img
mount=$work/mnt
rm -f "$image"
truncate -s 1G "$image"
mkfs.ext4 -q -F "$image"
mount -o loop "$image" "$mount"
tmp=$(mktemp -d)
trap 'umount "$mount" 2>/dev/null || true; rm -rf "$tmp" "$image"' EXIT
free=$(df -B1 --output=avail "$mount" | tail -1 | tr -d ' ')

# One run: "wall cpu" in seconds. Everything written before is flushed before the clock starts.
once() {
    sync
    /usr/bin/time -f "%e %U %S" -o "$tmp/time" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%s %.3f\n", $1, $2 + $3 }' "$tmp/time"
}
dd_fill() { dd if=/dev/zero of="$mount/fill" bs=1M status=none "$@" || true; rm -f "$mount/fill"; }
plain() { dd_fill; }
flushed() { dd_fill conv=fdatasync; }
export -f dd_fill plain flushed
export mount

quendel=("$cli" wipe-free "$mount" --passes 1 --yes)
dd=(bash -c plain)
ddsync=(bash -c flushed)

"${quendel[@]}" 2>"$tmp/summary" </dev/null || { cat "$tmp/summary" >&2; exit 1; }
once "${dd[@]}" >/dev/null
once "${ddsync[@]}" >/dev/null
: >"$tmp/runs"
for ((i = 0; i < runs; i++)); do
    echo "q $(once "${quendel[@]}")" >>"$tmp/runs"
    echo "d $(once "${dd[@]}")" >>"$tmp/runs"
    echo "s $(once "${ddsync[@]}")" >>"$tmp/runs"
done

echo "free space: $free bytes (ext4, 1 GiB image, loop-mounted); $runs runs each"
echo "quendel-cli: $(tr '\n' ' ' <"$tmp/summary")"
awk -v free="$free" '
    { n[$1]++; sum[$1] += $2; cpu[$1] += $3; if (!($1 in best) || $2 < best[$1]) best[$1] = $2 }
    END {
        name["q"] = "quendel-cli wipe-free --passes 1"; name["d"] = "dd bs=1M until full"
        name["s"] = "dd bs=1M conv=fdatasync until full"
        split("q d s", order, " ")
        for (i = 1; i <= 3; i++) {
            k = order[i]; mean = sum[k] / n[k]
            printf "%-36s mean %.2f s (%.0f MB/s)  fastest %.2f s  cpu %.2f s\n", name[k], mean,
                   free / mean / 1e6, best[k], cpu[k] / n[k]
        }
        ratio = (sum["d"] / n["d"]) / (sum["q"] / n["q"])
        flushed = (sum["s"] / n["s"]) / (sum["q"] / n["q"])
        printf "ratio dd/quendel (per pass): %.2f   against dd conv=fdatasync: %.2f   (goal >= 0.8 against the flushed dd)\n",
               ratio, flushed
        exit flushed >= 0.8 ? 0 : 1
    }' "$tmp/runs"
