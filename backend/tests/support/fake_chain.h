// A chain service whose best block and sync state the test sets. Safe to
// read from any thread while a test changes it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "chainmote/neutrino/chain_service.h"

namespace tlk::test {

class FakeChainService final : public chainmote::neutrino::ChainService {
public:
    explicit FakeChainService(int32_t height = 0, bool synced = true) : height_(height), synced_(synced) {}

    Result<chainmote::neutrino::BlockStamp> BestBlock() const override;
    bool IsFullySynced() const override { return synced_.load(); }

    void setHeight(int32_t height) { height_.store(height); }
    int32_t height() const { return height_.load(); }
    void setSynced(bool synced) { synced_.store(synced); }
    // While set, BestBlock answers this error.
    void setBestBlockError(std::optional<std::string> error);

private:
    std::atomic<int32_t> height_;
    std::atomic<bool> synced_;
    mutable std::mutex mu_;
    std::optional<std::string> error_;
};

}  // namespace tlk::test
