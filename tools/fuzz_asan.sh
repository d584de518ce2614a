#!/bin/sh
# Builds the parser and covenant fuzz runs with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ (the folder `make asan` uses, configured the same way) and runs
# them (TLK_FUZZ_SECONDS each, default 60). clang 14 cannot compile the C++23 library
# headers we use, so this is the GCC stand-in for a libFuzzer build.
# Usage: tools/fuzz_asan.sh [seconds]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTLK_SANITIZE=address,undefined >/dev/null
cmake --build build-asan -j "${JOBS:-4}" --target fuzz_platform_bch fuzz_game fuzz_market
for target in fuzz_platform_bch fuzz_game fuzz_market; do
  TLK_FUZZ_SECONDS=${1:-60} "./build-asan/backend/$target"
done
