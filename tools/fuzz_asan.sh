#!/bin/sh
# Builds the parser fuzz run with AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/ and runs it (TLK_FUZZ_SECONDS, default 60). clang 14 cannot
# compile the C++23 library headers we use, so this is the GCC stand-in for a
# libFuzzer build. GCC warns of maybe-uninitialized variant members under the
# sanitizers (a false positive), so that warning is not an error here.
# Usage: tools/fuzz_asan.sh [seconds]
set -e
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -Wno-error=maybe-uninitialized" \
  -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j "${JOBS:-4}" --target fuzz_platform_bch
TLK_FUZZ_SECONDS=${1:-60} ./build-asan/backend/fuzz_platform_bch
