// Peer discovery under a namespace through the DHT: advertising provides the
// namespace's key (namespaceKey) and provides it again before the records
// expire; a search finds the key's providers and yields each peer once, with
// its addresses, after putting it in the host's peer store.
//
// Time-outs and bounds: a search ends after `searchLimit` peers or the DHT's
// lookup time-out, whichever comes first, and runs once. Advertising repeats
// every `republish` (records live 24 hours with their holders) and, after a
// failure (no peer to tell yet), every `retry`. When the addresses the host
// announces change (a port mapping, a relay slot), every namespace is
// advertised again at once, since the records carry them; changes that come
// while that runs make one more round.
//
// Threads: each advertisement and each search runs in a task of its own;
// every call may come from any thread. Make it after its DHT and drop it
// before; dropping it ends its searches and advertisements.
#pragma once

#include "base/bounded_queue.h"
#include "platform/netstack/dht.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tlk::netstack {

// The peers one search yields, in the order found.
class PeerSearch {
public:
    // The next peer found, waiting for it; nullopt once the search ended and
    // every peer was taken.
    std::optional<KadPeer> next();
    // Why the search failed (no peer to ask), once it has ended.
    std::optional<Error> error();

private:
    friend class Discovery;
    void put(KadPeer peer);
    void finish(std::optional<Error> error);

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<KadPeer> found_;
    bool ended_ = false;
    std::optional<Error> error_;
};

class Discovery {
public:
    struct Options {
        std::chrono::seconds republish{std::chrono::hours(22)};
        std::chrono::seconds retry{std::chrono::minutes(2)};
        std::size_t searchLimit = 100;
        // How long a found peer's addresses stay in the peer store: as long
        // as the provider record that named it.
        std::chrono::seconds foundAddressTtl{std::chrono::hours(24)};
    };

    Discovery(Dht& dht, Host& host, Options options);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Starts advertising this node under ns in the background.
    void advertise(const std::string& ns);
    // Starts a search for the peers advertising under ns.
    std::shared_ptr<PeerSearch> findPeers(const std::string& ns);

private:
    Dht& dht_;
    Host& host_;
    const Options opts_;
    std::mutex mu_;
    std::vector<std::string> advertised_;
    // Address changes waiting for the task that advertises again; the
    // host's observer holds it weakly, since observers outlive this object.
    std::shared_ptr<BoundedQueue<int>> addressesChanged_ = std::make_shared<BoundedQueue<int>>(1);
    std::list<std::jthread> tasks_;
};

}  // namespace tlk::netstack
