#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each one over its committed corpus
# (fuzz/corpus/<target>/) and the crafted seeds, for a fixed time per target, as many targets
# at once as there are cores:
#
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]     (default: 60 seconds, every target)
#
# The corpus is copied into a scratch folder first: the run never changes the committed one.
# Any crash, sanitizer report, timeout or out-of-memory fails the script; the input that did
# it is left in build-fuzz/artifacts/<target>/, with the log beside it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(fat_fuzz ntfs_fuzz exfat_fuzz boot_fuzz recover_fuzz carve_fuzz partition_fuzz)
fi

# Longest input per target: a small volume for FAT and exFAT, a 16 KiB volume or a few MFT
# records for NTFS, the start of a volume for the boot sector, a 32 KiB volume (and the byte
# that names its file system) for the recovery, a few small files of any type for carving,
# the start of a disk with its tables for the partitions.
declare -A max_len=([fat_fuzz]=65536 [exfat_fuzz]=65536 [ntfs_fuzz]=16384 [boot_fuzz]=16384 [recover_fuzz]=32768
                    [carve_fuzz]=16384 [partition_fuzz]=65536)

build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DQUENDEL_WERROR=ON -DQUENDEL_FUZZ=ON -DQUENDEL_TESTS=OFF \
  -DQUENDEL_GUI=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" fuzz_seeds

scratch=$(mktemp -d)
# recover_fuzz writes what it recovers under QUENDEL_FUZZ_OUTPUT: a folder on /dev/shm when
# that is a tmpfs with 256 MiB free, else one in the scratch folder.
output="$scratch/output"
trap 'rm -rf "$scratch" "$output"' EXIT
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ] &&
    [ "$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')" -ge 262144 ]; then
  output=$(mktemp -d /dev/shm/quendel-fuzz-XXXXXX)
fi
mkdir -p "$output"
export QUENDEL_FUZZ_OUTPUT="$output"
"$build/fuzz/fuzz_seeds" "$scratch/seeds"

# One target per core at a time: each runs for its full time on a core of its own.
fuzz_one() {
  local target=$1 corpus="$scratch/corpus/$1" artifacts="$build/artifacts/$1"
  mkdir -p "$corpus"
  rm -rf "$artifacts"
  mkdir -p "$artifacts"
  cp -r "$root/fuzz/corpus/$target/." "$corpus/"
  # New inputs go to the first folder only; the seed folder is read. The log goes through a
  # pipe: recover_fuzz caps the size of the files it writes while a recovery runs.
  if "$build/fuzz/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
      "$corpus" "$scratch/seeds/$target" 2>&1 | cat >"$artifacts/log"; then
    echo ok >"$artifacts/verdict"
  else
    echo failed >"$artifacts/verdict"
  fi
}

slots=$(nproc)
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$slots" ]; then
    wait -n
    running=$((running - 1))
  fi
  fuzz_one "$target" &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  artifacts="$build/artifacts/$target"
  echo "== $target: ${seconds}s over $(find "$root/fuzz/corpus/$target" -type f | wc -l) corpus inputs"
  if [ "$(cat "$artifacts/verdict" 2>/dev/null)" = ok ]; then
    grep -E '^(Done|stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb))' \
      "$artifacts/log" || true
  else
    failed+=("$target")
    echo "$target FAILED; its log ends:"
    tail -n 60 "$artifacts/log"
    ls "$artifacts"
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "Fuzzing found faults in: ${failed[*]} (inputs in $build/artifacts/)"
  exit 1
fi
