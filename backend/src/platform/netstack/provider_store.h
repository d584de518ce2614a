// Provider records the DHT holds for others: which peers said they provide
// a key, each for 24 hours from its last announcement (the clock of the
// timer facility, so tests move it). Bounded so no peer can fill memory: at
// most 100 providers per key, 10,000 records in all, and keys of at most 128
// bytes (a multihash is 34). Over a cap a new record is refused; an existing
// one is still refreshed. Any thread may call.
#pragma once

#include "base/timers.h"
#include "platform/netstack/peer_id.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tlk::netstack {

struct ProviderLimits {
    std::size_t perKey = 100;
    std::size_t total = 10'000;
    std::size_t maxKeyBytes = 128;
    std::chrono::seconds ttl = std::chrono::hours(24);
};

class ProviderStore {
public:
    using Limits = ProviderLimits;

    explicit ProviderStore(std::shared_ptr<Timers> timers, ProviderLimits limits = {});

    // Adds provider for key or renews it; false when a cap refuses it.
    bool add(std::span<const uint8_t> key, const PeerId& provider);
    // The live providers of key, most recently announced first.
    std::vector<PeerId> providers(std::span<const uint8_t> key);
    std::size_t size();

private:
    using TimePoint = std::chrono::system_clock::time_point;
    struct Record {
        PeerId provider;
        TimePoint expires;
    };

    void pruneLocked(TimePoint now);

    std::shared_ptr<Timers> timers_;
    const Limits limits_;
    std::mutex mu_;
    std::map<Bytes, std::vector<Record>, std::less<>> byKey_;
    std::size_t count_ = 0;
};

}  // namespace tlk::netstack
