// Under AddressSanitizer or ThreadSanitizer the same code runs several times
// slower (ThreadSanitizer checks every byte a copy touches), and those builds
// run their tests beside each other on a busy machine. Bounds that only guard
// a test against a hang grow by kSlowdown there; what a test checks stays the
// same.
#pragma once

namespace tlk::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kInstrumented = true;
inline constexpr int kSlowdown = 10;
#else
inline constexpr bool kInstrumented = false;
inline constexpr int kSlowdown = 1;
#endif

}  // namespace tlk::test
