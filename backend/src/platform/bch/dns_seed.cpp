/*
 * Turns DNS answers into dated peer addresses, with one thread per seed started by the
 * constructor. Each thread resolves its host, drops texts that are not IP addresses, hands the
 * rest to onSeed and last reports through onDone. The threads share no mutable state of this
 * class, but the callbacks can run at the same time for different seeds.
 */
#include "platform/bch/dns_seed.h"

#include "base/random.h"
#include "platform/bch/net_log.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

std::string seedHostName(const DNSSeed& seed, uint64_t requiredServices) {
    // The test is for equality: one service bit beyond kSFNodeNetwork is enough to switch a
    // filtering seed to the prefixed name.
    if (requiredServices == kSFNodeNetwork || !seed.hasFiltering) return seed.host;
    return cat("x", hexOf(requiredServices, 0), ".", seed.host);
}

DnsSeeder::DnsSeeder(const ChainParams& params, uint64_t requiredServices, NameResolver resolver,
                     std::function<void(std::vector<NetAddress>)> onSeed, std::shared_ptr<const Clock> clock,
                     std::function<void(bool found)> onDone) {
    uint16_t port = static_cast<uint16_t>(std::stoul(params.defaultPort));
    for (const auto& seed : params.dnsSeeds) {
        std::string host = seedHostName(seed, requiredServices);
        // Everything is captured by value because the thread may outlive the constructor's
        // arguments.
        tasks_.emplace_back([host, port, requiredServices, resolver, onSeed, clock, onDone] {
            bool found = false;
            // Reports from its destructor, so each return below reaches onDone. It reads found
            // through a reference at that moment, not the value it had here.
            struct Done {
                const std::function<void(bool)>& fn;
                const bool& found;
                ~Done() {
                    if (fn) fn(found);
                }
            } done{onDone, found};
            auto ips = resolver(host);
            if (!ips) {
                netlog::write(netlog::Level::Info, cat("DNS discovery failed on seed ", host, ": ", ips.error().message()));
                return;
            }
            std::vector<NetAddress> addrs;
            int64_t now = clock->unixSeconds();
            for (const auto& text : *ips) {
                auto ip = parseIp(text);
                if (!ip) continue;
                NetAddress na;
                na.ip = *ip;
                na.port = port;
                na.services = requiredServices;
                na.timestamp = static_cast<uint32_t>(now - 3 * 86400 - random::intn(4 * 86400));
                addrs.push_back(na);
            }
            if (addrs.empty()) return;
            netlog::write(netlog::Level::Info, cat(addrs.size(), " addresses found from DNS seed ", host));
            onSeed(std::move(addrs));
            // Set only after onSeed has returned, so onDone(true) means the addresses were already
            // delivered.
            found = true;
        });
    }
}

DnsSeeder::~DnsSeeder() { wait(); }

void DnsSeeder::wait() {
    // The joinable test lets the destructor call this again after an explicit wait().
    for (auto& t : tasks_)
        if (t.joinable()) t.join();
}

}  // namespace tlk::bch
