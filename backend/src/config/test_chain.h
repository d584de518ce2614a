// A local regtest chain for the test build. The shipped library never
// allows it, so its validation keeps refusing a document that names it.
#pragma once

namespace tlk::config {

// True only in a process that allowed regtest and loaded a document whose
// chainNetworkType is exactly "regtest".
bool IsRegTest();
// Tests only (no export reaches it): from now on a document may name the
// "regtest" chain, whose parameters then decode its addresses and drive the
// wallet.
void allowRegtestForTesting();

}  // namespace tlk::config
