#!/usr/bin/env bash
# Sets everything up, builds, and runs the whole test suite twice: once in a normal build
# and once under AddressSanitizer + UndefinedBehaviorSanitizer; then runs every libFuzzer
# target for a minute over its committed corpus (scripts/fuzz.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"

"$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$(nproc)")

"$root/scripts/build.sh" "$root/build-asan" -DQUENDEL_SANITIZE=ON
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)")

"$root/scripts/fuzz.sh" 60
