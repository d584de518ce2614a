// DNS seeding: asks each of the chain's seeders for addresses of full nodes.
// Seeders that filter by service bits are asked for nodes with the required
// services through the name "x<services in hex>.<seeder>". Each seeder's
// answer goes to the callback as one list, on the port of the chain, dated
// three to seven days back so that the addresses rank below ones seen live.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/net_address.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

// The host name asked of a seeder for nodes with these services.
std::string seedHostName(const DNSSeed& seed, uint64_t requiredServices);

// Runs one lookup task per seeder; destruction waits for them. The callback
// runs on those tasks and gets only non-empty lists. onDone, when given, runs
// once per seeder after its lookup, true when it gave addresses (after
// onSeed), false when it failed or gave none.
class DnsSeeder {
public:
    DnsSeeder(const ChainParams& params, uint64_t requiredServices, NameResolver resolver,
              std::function<void(std::vector<NetAddress>)> onSeed, std::shared_ptr<const Clock> clock = systemClock(),
              std::function<void(bool found)> onDone = {});
    ~DnsSeeder();
    DnsSeeder(const DnsSeeder&) = delete;
    DnsSeeder& operator=(const DnsSeeder&) = delete;
    // Waits until every seeder has answered or failed.
    void wait();

private:
    std::vector<std::thread> tasks_;
};

}  // namespace tlk::bch
