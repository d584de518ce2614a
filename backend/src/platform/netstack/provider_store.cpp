/*
 * Keeps a bounded in-memory table from key to the peers that announced it. One mutex guards the
 * table, and expiry is lazy: a lookup just skips lapsed records, while an insertion that meets a
 * cap, and any size query, sweeps them out. count_ must equal the summed length of the lists,
 * since the total cap is tested against it.
 */
#include "platform/netstack/provider_store.h"

#include <algorithm>

namespace tlk::netstack {

ProviderStore::ProviderStore(std::shared_ptr<Timers> timers, ProviderLimits limits)
    : timers_(std::move(timers)), limits_(limits) {}

// The caller holds mu_. A key goes with its last record, so empty lists do not pile up in the map.
void ProviderStore::pruneLocked(TimePoint now) {
    for (auto it = byKey_.begin(); it != byKey_.end();) {
        count_ -= std::erase_if(it->second, [&](const Record& r) { return r.expires <= now; });
        it = it->second.empty() ? byKey_.erase(it) : std::next(it);
    }
}

bool ProviderStore::add(std::span<const uint8_t> key, const PeerId& provider) {
    if (key.empty() || key.size() > limits_.maxKeyBytes) return false;
    const auto now = timers_->now();
    const TimePoint expires = now + std::chrono::duration_cast<TimePoint::duration>(limits_.ttl);
    std::lock_guard lock(mu_);
    const Bytes k(key.begin(), key.end());
    auto renew = [&](std::vector<Record>& records) {
        auto it = std::find_if(records.begin(), records.end(), [&](const Record& r) { return r.provider == provider; });
        if (it == records.end()) return false;
        records.erase(it);
        records.insert(records.begin(), {provider, expires});
        return true;
    };
    // Renewal comes before the caps, and count_ stays as it is because one record leaves and one
    // enters.
    if (auto it = byKey_.find(k); it != byKey_.end() && renew(it->second)) return true;
    auto full = [&] {
        auto it = byKey_.find(k);
        return count_ >= limits_.total || (it != byKey_.end() && it->second.size() >= limits_.perKey);
    };
    if (full()) {
        // With perKey at 100, a list of 100 with 3 lapsed shrinks to 97 and takes the newcomer;
        // with none lapsed the call fails.
        pruneLocked(now);
        if (full()) return false;
    }
    auto& records = byKey_[k];
    records.insert(records.begin(), {provider, expires});
    ++count_;
    return true;
}

std::vector<PeerId> ProviderStore::providers(std::span<const uint8_t> key) {
    const auto now = timers_->now();
    std::lock_guard lock(mu_);
    std::vector<PeerId> out;
    auto it = byKey_.find(Bytes(key.begin(), key.end()));
    if (it == byKey_.end()) return out;
    for (const auto& r : it->second)
        if (r.expires > now) out.push_back(r.provider);
    return out;
}

std::size_t ProviderStore::size() {
    std::lock_guard lock(mu_);
    pruneLocked(timers_->now());
    return count_;
}

}  // namespace tlk::netstack
