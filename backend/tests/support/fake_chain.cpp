#include "support/fake_chain.h"

#include <cstdio>

namespace tlk::test {

Result<chainmote::neutrino::BlockStamp> FakeChainService::BestBlock() const {
    {
        std::lock_guard lock(mu_);
        if (error_) return fail(*error_);
    }
    chainmote::neutrino::BlockStamp stamp;
    stamp.Height = height_.load();
    char hash[65];
    std::snprintf(hash, sizeof hash, "%064x", static_cast<unsigned>(stamp.Height));
    stamp.Hash = hash;
    stamp.Timestamp = 1'600'000'000 + int64_t{stamp.Height} * 600;
    return stamp;
}

void FakeChainService::setBestBlockError(std::optional<std::string> error) {
    std::lock_guard lock(mu_);
    error_ = std::move(error);
}

}  // namespace tlk::test
