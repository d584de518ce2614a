/*
 * Keeps a bounded book of peer addresses, picks candidates by weighted random draw and stores the
 * book as JSON. addAddress puts an address in the new list and good moves it to the tried list;
 * load restores either state. attempt, connected and good update the fields that decide how likely
 * an address is to be picked or evicted. mu_ guards the book, both key lists and the source
 * counts, and methods ending in Locked expect it to be held. start loads the file before it runs
 * the saver thread; stop ends that thread and saves once more.
 */
#include "platform/bch/addr_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/random.h"
#include "platform/bch/connection.h"
#include "platform/bch/net_log.h"
#include "platform/bch/text_util.h"

namespace tlk::bch {

namespace {

using netlog::Level;
using json = nlohmann::json;

// load refuses a file with another number, so raise this when a format change would make it
// misread older files.
constexpr int kFileVersion = 1;
// 20,000 entries of a few hundred bytes each, with room to spare.
constexpr std::uintmax_t kMaxFileBytes = 16 * 1024 * 1024;
constexpr int64_t kDay = 24 * 3600;

// Worth dropping when the book is full.
bool isStale(const KnownAddress& ka, int64_t now) {
    // A timestamp over ten minutes ahead of the clock counts as stale, as does one over 30 days
    // old. An address that never succeeded becomes stale at 3 attempts, one whose last success is
    // over 7 days old at 10.
    if (ka.na.timestamp > now + 600) return true;
    if (ka.na.timestamp < now - 30 * kDay) return true;
    if (ka.lastSuccess == 0 && ka.attempts >= 3) return true;
    if (ka.lastSuccess < now - 7 * kDay && ka.attempts >= 10) return true;
    return false;
}

// How much getAddress favours an address: recent attempts and failures lower it.
double chance(const KnownAddress& ka, int64_t now) {
    // Two attempts, the last an hour ago, give 0.66 squared, about 0.44; within ten minutes of the
    // last attempt that drops to 0.0044. The exponent stops at 8, so the power never falls below
    // about 0.036 and no address is ruled out.
    double c = 1.0;
    if (now - ka.lastAttempt < 600) c *= 0.01;
    return c * std::pow(0.66, std::min(ka.attempts, 8));
}

// Reads back the host and port text that save writes. The whole port must be a number: for "80x"
// stoul uses 2 of 3 characters, so the key is refused. Services and timestamp are left for the
// caller to fill.
std::optional<NetAddress> fromKey(const std::string& key) {
    auto hp = splitHostPort(key);
    if (!hp) return std::nullopt;
    auto ip = parseIp(hp->first);
    if (!ip) return std::nullopt;
    try {
        size_t used = 0;
        unsigned long port = std::stoul(hp->second, &used);
        if (used != hp->second.size() || port > 65535) return std::nullopt;
        NetAddress na;
        na.ip = *ip;
        na.port = static_cast<uint16_t>(port);
        return na;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

AddrManager::AddrManager(Options o)
    : dir_(o.dataDir),
      resolver_(o.resolver ? std::move(o.resolver) : systemResolver()),
      timers_(o.timers ? std::move(o.timers) : systemTimers()),
      network_(std::move(o.network)) {}

AddrManager::~AddrManager() {
    // A manager that was never started is not saved here, so its book does not replace a file it
    // has not loaded.
    if (started_) stop();
}

void AddrManager::start() {
    if (started_.exchange(true)) return;
    // Loading first means the timed saves cannot write a book that lacks the stored entries.
    load();
    saver_ = std::jthread([this](std::stop_token st) { saveLoop(st); });
}

void AddrManager::stop() {
    if (stopped_.exchange(true)) return;
    if (saver_.joinable()) {
        // The saver is joined before the last save, so no timed save can follow and replace it.
        saver_.request_stop();
        saver_.join();
    }
    if (auto ok = save(); !ok) netlog::write(Level::Error, "Cannot save the address book: " + ok.error().message());
}

void AddrManager::saveLoop(std::stop_token stop) {
    // The loop ends when sleepFor returns false. A failed save is only logged, and the next
    // interval tries again.
    while (timers_->sleepFor(kBookSaveInterval, stop))
        if (auto ok = save(); !ok) netlog::write(Level::Error, "Cannot save the address book: " + ok.error().message());
}

std::optional<KnownAddress> AddrManager::getAddress() {
    std::lock_guard lock(mu_);
    if (book_.empty()) return std::nullopt;
    int64_t now = nowSeconds();
    // When both lists have entries each is chosen half the time, whatever their sizes; otherwise
    // the one that is not empty is used. The book is not empty here, so keys holds at least one
    // entry.
    bool useTried = !triedKeys_.empty() && (newKeys_.empty() || random::intn(2) == 0);
    const auto& keys = useTried ? triedKeys_ : newKeys_;
    // Each round makes acceptance more likely, so a book of poor addresses
    // still yields one; the bound only guards against a pathological draw.
    double factor = 1.0;
    const KnownAddress* pick = nullptr;
    for (int round = 0; round < 64; ++round, factor *= 1.2) {
        pick = &book_.at(keys[static_cast<size_t>(random::intn(static_cast<int64_t>(keys.size())))]).ka;
        // After 19 rounds the factor is about 32, so an address with chance 0.036 is then accepted
        // whatever the draw. If no round accepts, the last pick stands.
        if (static_cast<double>(random::intn(1 << 30)) / (1 << 30) < factor * chance(*pick, now)) break;
    }
    // pick points into the book, so the entry is copied while the lock is still held.
    return *pick;
}

void AddrManager::attempt(const NetAddress& na) {
    std::lock_guard lock(mu_);
    auto it = book_.find(netAddressKey(na));
    if (it == book_.end()) return;
    // Counts the attempts since the last success, because good sets the field back to 0.
    it->second.ka.attempts++;
    it->second.ka.lastAttempt = nowSeconds();
}

void AddrManager::connected(const NetAddress& na) {
    std::lock_guard lock(mu_);
    auto it = book_.find(netAddressKey(na));
    if (it == book_.end()) return;
    // Refreshing more often tells nobody anything and only churns the file.
    int64_t now = nowSeconds();
    // A timestamp 21 minutes old is set to now; one ahead of the clock gives a negative difference
    // and is left alone.
    if (now - static_cast<int64_t>(it->second.ka.na.timestamp) > 20 * 60)
        it->second.ka.na.timestamp = static_cast<uint32_t>(now);
}

void AddrManager::good(const NetAddress& na) {
    std::lock_guard lock(mu_);
    std::string key = netAddressKey(na);
    auto it = book_.find(key);
    if (it == book_.end()) return;
    int64_t now = nowSeconds();
    auto& ka = it->second.ka;
    ka.attempts = 0;
    ka.lastAttempt = ka.lastSuccess = now;
    ka.na.timestamp = static_cast<uint32_t>(now);
    // moveToTriedLocked takes slot as an index into newKeys_, so it must not run for an entry
    // already in triedKeys_.
    if (!ka.tried) moveToTriedLocked(it->second, key);
}

void AddrManager::setServices(const NetAddress& na, uint64_t services) {
    std::lock_guard lock(mu_);
    auto it = book_.find(netAddressKey(na));
    if (it != book_.end()) it->second.ka.na.services = services;
}

void AddrManager::addAddresses(const std::vector<NetAddress>& addrs, const NetAddress& src) {
    for (const auto& na : addrs) addAddress(na, src);
}

void AddrManager::addAddress(const NetAddress& na, const NetAddress& src) {
    if (na.port == 0 || !isRoutable(na)) return;
    std::lock_guard lock(mu_);
    std::string key = netAddressKey(na);
    if (auto it = book_.find(key); it != book_.end()) {
        auto& known = it->second.ka.na;
        // For a known address the timestamp only moves forward, and not to a time more than ten
        // minutes ahead of the clock. Service bits are added to those known, while the source and
        // the attempt history stay.
        int64_t now = nowSeconds();
        if (na.timestamp > known.timestamp && static_cast<int64_t>(na.timestamp) <= now + 600)
            known.timestamp = na.timestamp;
        known.services |= na.services;
        return;
    }
    addLocked(KnownAddress{na, src, 0, 0, 0, false});
}

// The key must not be in the book yet, and both callers check this first: a second insert would
// leave the old key in its list and count the source twice.
void AddrManager::addLocked(const KnownAddress& ka) {
    std::string group = groupKey(ka.src);
    if (perSourceGroup_[group] >= kMaxAddressesPerSourceGroup) return;
    if (book_.size() >= kMaxBookAddresses && !makeRoomLocked()) return;
    std::string key = netAddressKey(ka.na);
    auto& keys = ka.tried ? triedKeys_ : newKeys_;
    // The list's size before push_back is the index the key is about to get.
    book_[key] = Entry{ka, keys.size()};
    keys.push_back(key);
    // Looked up afresh, because makeRoomLocked may have removed this group's count along with its
    // last entry.
    perSourceGroup_[group]++;
}

void AddrManager::eraseLocked(const std::string& key) {
    auto it = book_.find(key);
    if (it == book_.end()) return;
    auto& keys = it->second.ka.tried ? triedKeys_ : newKeys_;
    size_t slot = it->second.slot;
    // Fills the gap with the last key: removing slot 0 from A B C gives C B, and C's entry must
    // learn its new slot. The order of the list carries no meaning, so this keeps removal cheap.
    if (slot + 1 != keys.size()) {
        keys[slot] = keys.back();
        book_.at(keys[slot]).slot = slot;
    }
    keys.pop_back();
    auto g = perSourceGroup_.find(groupKey(it->second.ka.src));
    // Gives the source group its place back, so it can add another address under the limit.
    if (g != perSourceGroup_.end() && --g->second == 0) perSourceGroup_.erase(g);
    book_.erase(it);
}

// key must not refer into newKeys_, since that list is changed before the key is appended to
// triedKeys_. The source count stays, as the entry remains in the book.
void AddrManager::moveToTriedLocked(Entry& e, const std::string& key) {
    size_t slot = e.slot;
    if (slot + 1 != newKeys_.size()) {
        newKeys_[slot] = newKeys_.back();
        book_.at(newKeys_[slot]).slot = slot;
    }
    newKeys_.pop_back();
    e.ka.tried = true;
    e.slot = triedKeys_.size();
    triedKeys_.push_back(key);
}

// Looks at up to 8 random new addresses and evicts the first stale one, else the one with the
// oldest timestamp among them. Tried addresses are never evicted here, so a full book of tried
// ones takes no newcomers.
bool AddrManager::makeRoomLocked() {
    if (newKeys_.empty()) return false;
    int64_t now = nowSeconds();
    std::string victim;
    uint32_t oldest = UINT32_MAX;
    for (int i = 0; i < 8; ++i) {
        const std::string& key = newKeys_[static_cast<size_t>(random::intn(static_cast<int64_t>(newKeys_.size())))];
        const auto& ka = book_.at(key).ka;
        if (isStale(ka, now)) {
            victim = key;
            break;
        }
        if (ka.na.timestamp < oldest) oldest = ka.na.timestamp, victim = key;
    }
    eraseLocked(victim);
    return true;
}

bool AddrManager::needMoreAddresses() const { return numAddresses() < kNeedAddressThreshold; }

size_t AddrManager::numAddresses() const {
    std::lock_guard lock(mu_);
    return book_.size();
}

std::optional<KnownAddress> AddrManager::lookup(const NetAddress& na) const {
    std::lock_guard lock(mu_);
    auto it = book_.find(netAddressKey(na));
    if (it == book_.end()) return std::nullopt;
    return it->second.ka;
}

Result<NetAddress> AddrManager::hostToNetAddress(const std::string& host, uint16_t port, uint64_t services) const {
    NetAddress na;
    na.port = port;
    na.services = services;
    na.timestamp = static_cast<uint32_t>(nowSeconds());
    // An IP literal needs no resolver. For a name, the first answer that parses is used.
    if (auto ip = parseIp(host)) {
        na.ip = *ip;
        return na;
    }
    auto ips = resolver_(host);
    if (!ips) return std::unexpected(ips.error());
    for (const auto& text : *ips)
        if (auto ip = parseIp(text)) {
            na.ip = *ip;
            return na;
        }
    return fail("no addresses found for " + host);
}

Status AddrManager::save() const {
    json doc = {{"version", kFileVersion}, {"network", network_}, {"addresses", json::array()}};
    {
        // Held only while the entries are copied into doc, so the slow disk work below does not
        // block the other methods.
        std::lock_guard lock(mu_);
        auto& list = doc["addresses"];
        for (const auto& [key, e] : book_) {
            const auto& ka = e.ka;
            list.push_back({{"addr", key},
                            {"src", netAddressKey(ka.src)},
                            {"services", ka.na.services},
                            {"timestamp", ka.na.timestamp},
                            {"attempts", ka.attempts},
                            {"lastAttempt", ka.lastAttempt},
                            {"lastSuccess", ka.lastSuccess},
                            {"tried", ka.tried}});
        }
    }
    std::string text = doc.dump();
    // Saves share one temporary file name, so only one at a time may write and rename it.
    std::lock_guard saving(saveMu_);
    std::error_code ec;
    // The error is not tested here: if the folder is missing, the open below fails and reports it.
    std::filesystem::create_directories(dir_, ec);
    auto tmp = dir_ / (std::string(kPeersFileName) + ".tmp");
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return fail(cat("cannot write ", tmp.string()));
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return fail(cat("cannot write ", tmp.string()));
        }
        off += static_cast<size_t>(n);
    }
    // The rename below must never expose a file whose bytes are not on disk.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) return fail(cat("cannot write ", tmp.string()));
    std::filesystem::rename(tmp, filePath(), ec);
    if (ec) return fail(cat("cannot replace ", filePath().string(), ": ", ec.message()));
    return {};
}

void AddrManager::load() {
    auto path = filePath();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    // A file that cannot be used does not stop the start: each rejection logs its reason and
    // leaves the book as it was.
    auto reject = [&](const std::string& why) {
        netlog::write(Level::Warning, cat("Ignoring the address book ", path.string(), " (", why,
                                          "); starting with an empty one"));
    };
    auto size = std::filesystem::file_size(path, ec);
    // Checked before the buffer is allocated, so an oversized file is not read into memory.
    if (ec || size > kMaxFileBytes) return reject(ec ? ec.message() : "too large");
    std::ifstream in(path, std::ios::binary);
    std::string text(static_cast<size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(size))) return reject("unreadable");
    // With exceptions off, malformed text gives a discarded value. Missing or mistyped fields
    // still throw, which the try block below handles.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return reject("not a JSON object");
    try {
        if (doc.at("version").get<int>() != kFileVersion) return reject("unknown version");
        if (doc.at("network").get<std::string>() != network_) return reject("another network's book");
        const auto& list = doc.at("addresses");
        if (!list.is_array()) return reject("no address list");
        std::vector<KnownAddress> loaded;
        for (const auto& a : list) {
            if (loaded.size() >= kMaxBookAddresses) break;
            auto na = fromKey(a.at("addr").get<std::string>());
            auto src = fromKey(a.at("src").get<std::string>());
            // An unusable address costs only its own entry, whereas a missing or mistyped field
            // rejects the whole file.
            if (!na || !src || na->port == 0 || !isRoutable(*na)) continue;
            na->services = a.at("services").get<uint64_t>();
            na->timestamp = a.at("timestamp").get<uint32_t>();
            loaded.push_back(KnownAddress{*na, *src, a.at("attempts").get<int32_t>(), a.at("lastAttempt").get<int64_t>(),
                                          a.at("lastSuccess").get<int64_t>(), a.at("tried").get<bool>()});
        }
        // Entries are added only once the whole list has been read, so an exception halfway leaves
        // no partial book. Repeated keys are skipped, and addLocked applies the source limit
        // again.
        std::lock_guard lock(mu_);
        for (const auto& ka : loaded)
            if (!book_.count(netAddressKey(ka.na))) addLocked(ka);
    } catch (const json::exception& e) {
        return reject(e.what());  // nothing was added yet
    }
}

}  // namespace tlk::bch
