// The address book of the light client: peers' addresses learned from DNS
// seeds, from peers' addr messages and from connected peers, with the
// attempts and successes of our own connections, kept across runs in
// "peers.json" in the data folder.
//
// The book is bounded so that peers cannot fill our memory: at most 20,000
// addresses, and at most 1,000 learned from any one network group of
// sources. Addresses with port 0 and addresses that cannot be reached across
// the internet are ignored. When the book is full, a new address replaces the
// stalest of a few untried ones picked at random; tried addresses stay.
//
// "peers.json" is read with a size limit; a corrupt or foreign file is logged
// and the book starts empty. It is written to a temporary file and renamed
// into place at stop and every 10 minutes. Any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/timers.h"
#include "platform/bch/net_address.h"
#include "platform/bch/wire_messages.h"

namespace tlk::bch {

inline constexpr size_t kMaxBookAddresses = 20000;
inline constexpr size_t kMaxAddressesPerSourceGroup = 1000;
inline constexpr size_t kNeedAddressThreshold = 1000;
inline constexpr std::chrono::minutes kBookSaveInterval{10};
inline constexpr const char* kPeersFileName = "peers.json";

struct KnownAddress {
    NetAddress na;   // its timestamp is when the address was last seen
    NetAddress src;  // who told us
    int32_t attempts = 0;
    int64_t lastAttempt = 0;  // Unix seconds, 0 for never
    int64_t lastSuccess = 0;
    bool tried = false;  // we have had a working connection to it
};

class AddrManager {
public:
    struct Options {
        std::string dataDir;
        NameResolver resolver;           // the system's when empty
        std::shared_ptr<Timers> timers;  // the system's when empty
        std::string network;             // the chain's name; another chain's book is foreign
    };

    explicit AddrManager(Options options);
    ~AddrManager();
    AddrManager(const AddrManager&) = delete;
    AddrManager& operator=(const AddrManager&) = delete;

    // Loads "peers.json" and starts the periodic save. Once only.
    void start();
    // Stops the periodic save and writes the book. Once only.
    void stop();

    // An address to try, favouring tried ones and those with few recent
    // failed attempts; none when the book is empty.
    std::optional<KnownAddress> getAddress();
    void attempt(const NetAddress& na);
    // The address answered: it is refreshed as seen.
    void connected(const NetAddress& na);
    // A working connection: the address moves to the tried ones.
    void good(const NetAddress& na);
    void setServices(const NetAddress& na, uint64_t services);
    void addAddresses(const std::vector<NetAddress>& addrs, const NetAddress& src);
    void addAddress(const NetAddress& na, const NetAddress& src);
    bool needMoreAddresses() const;
    size_t numAddresses() const;
    std::optional<KnownAddress> lookup(const NetAddress& na) const;

    // An IP literal or a host name (resolved) into a network address.
    Result<NetAddress> hostToNetAddress(const std::string& host, uint16_t port, uint64_t services) const;

    // Writes the book now.
    Status save() const;
    std::filesystem::path filePath() const { return dir_ / kPeersFileName; }

private:
    struct Entry {
        KnownAddress ka;
        size_t slot = 0;  // index in newKeys_ or triedKeys_
    };

    void load();
    void saveLoop(std::stop_token stop);
    void addLocked(const KnownAddress& ka);
    void eraseLocked(const std::string& key);
    void moveToTriedLocked(Entry& e, const std::string& key);
    bool makeRoomLocked();
    int64_t nowSeconds() const { return timers_->now().time_since_epoch() / std::chrono::seconds(1); }

    std::filesystem::path dir_;
    NameResolver resolver_;
    std::shared_ptr<Timers> timers_;
    std::string network_;
    std::atomic<bool> started_{false}, stopped_{false};
    std::jthread saver_;
    mutable std::mutex saveMu_;  // one writer of the temporary file at a time

    mutable std::mutex mu_;  // everything below
    std::unordered_map<std::string, Entry> book_;
    std::vector<std::string> newKeys_, triedKeys_;
    std::map<std::string, size_t> perSourceGroup_;
};

}  // namespace tlk::bch
