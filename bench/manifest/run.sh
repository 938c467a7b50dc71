#!/usr/bin/env bash
# Times `quendel-cli recover` with its recovery manifest (the default: every written
# file hashed with SHA-256 as it is written) and with --no-manifest, on the same
# volumes, and reports the ratio with/without. Goal: <= 1.15.
#
# Usage: run.sh [IMAGE...]
#   Without images: build/bench/manifest.img (24 deleted files of 16 MiB, made or
#   reused by bench/manifest/make_image.sh) and, when it exists already,
#   build/bench/fat_scan.img (15,000 small deleted files, see bench/fat_scan).
# Environment:
#   QUENDEL_CLI  path to quendel-cli (default: build/cli/quendel-cli)
#   RUNS         timed runs per variant and volume (default: 5)
#   OUT_DIR      where the recoveries write (default: build/bench/manifest); not on a
#                volume being recovered from
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
cli=${QUENDEL_CLI:-$root/build/cli/quendel-cli}
runs=${RUNS:-5}
out=${OUT_DIR:-$root/build/bench/manifest}

source "$root/bench/lib.sh"
need_cli "$cli"
need_positive RUNS "$runs"
need_time

images=("$@")
if ((${#images[@]} == 0)); then
    "$here/make_image.sh" "$root/build/bench/manifest.img"
    images=("$root/build/bench/manifest.img")
    [[ -f $root/build/bench/fat_scan.img ]] && images+=("$root/build/bench/fat_scan.img")
fi

mkdir -p "$out"
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quendel-manifestrun.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# run_one NAME IMAGE: one recovery into $out/NAME (emptied first, synced outside the
# clock), appending "wall cpu" to $tmp/NAME.times.
run_one() {
    local name=$1 image=$2 start end
    local dir=$out/$name
    rm -rf "$dir"
    cat "$image" >/dev/null
    sync
    local extra=()
    [[ $name == without ]] && extra=(--no-manifest)
    start=$EPOCHREALTIME
    # Exit code 3 (files judged Bad or damaged were written) is a run that went to its end.
    local code=0
    /usr/bin/time -o "$tmp/usage" -f '%U %S' "$cli" recover "$image" --output "$dir" "${extra[@]}" \
        </dev/null >"$tmp/$name.log" 2>&1 || code=$?
    if ((code != 0 && code != 3)); then
        echo "run.sh: quendel-cli failed on $image ($name):" >&2
        tail -n 5 "$tmp/$name.log" >&2
        exit 1
    fi
    # The manifest is flushed to the disk by quendel-cli itself; the files are not.
    end=$EPOCHREALTIME
    read -r user system <"$tmp/usage"
    awk -v s="$start" -v e="$end" -v u="$user" -v y="$system" 'BEGIN { printf "%.6f %.6f\n", e - s, u + y }' \
        >>"$tmp/$name.times"
}

status=0
for image in "${images[@]}"; do
    rm -f "$tmp"/*.times
    run_one with "$image"
    run_one without "$image"
    rm -f "$tmp"/*.times
    # The two take turns, so a busy spell of the machine falls on both alike.
    for ((r = 0; r < runs; r++)); do
        run_one with "$image"
        run_one without "$image"
    done
    # Every hash in the manifest matches its file (checked on the last run).
    manifest=$out/with/recovery-manifest.csv
    bad=$(python3 - "$manifest" <<'PY'
import csv, hashlib, os, sys
manifest = sys.argv[1]
folder = os.path.dirname(manifest)
bad = 0
with open(manifest, newline="", encoding="utf-8") as stream:
    for row in csv.DictReader(stream):
        path = os.path.join(folder, row["output_path"])
        digest = hashlib.sha256()
        try:
            with open(path, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
        except OSError:
            bad += 1
            continue
        bad += digest.hexdigest() != row["sha256"]
print(bad)
PY
)
    echo
    echo "== manifest benchmark: $image ($runs runs each, warm page cache)"
    echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg) on $(nproc) cores"
    echo "quendel-cli says: $(head -n 1 "$tmp/with.log")"
    echo "manifest lines: $(($(wc -l <"$manifest") - 1)); lines whose hash does not match its file: $bad"
    awk -v with="$tmp/with.times" -v without="$tmp/without.times" 'BEGIN {
        while ((getline line < with) > 0) { split(line, f, " "); ww += f[1]; wc += f[2]; n++; if (n == 1 || f[1] < wb) wb = f[1] }
        while ((getline line < without) > 0) { split(line, f, " "); ow += f[1]; oc += f[2]; m++; if (m == 1 || f[1] < ob) ob = f[1] }
        printf "%-18s %9s %12s %9s\n", "variant", "mean (s)", "fastest (s)", "cpu (s)"
        printf "%-18s %9.3f %12.3f %9.3f\n", "with manifest", ww / n, wb, wc / n
        printf "%-18s %9.3f %12.3f %9.3f\n", "--no-manifest", ow / m, ob, oc / m
        r = (ww / n) / (ow / m)
        printf "ratio with/without: mean %.3f, fastest %.3f (goal <= 1.15)%s\n", r, wb / ob, r <= 1.15 ? "" : "  MISSED"
        exit r <= 1.15 ? 0 : 1
    }' || status=1
    [[ $bad == 0 ]] || status=1
done
exit $status
