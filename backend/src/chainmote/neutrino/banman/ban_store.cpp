/*
 * Keeps peer bans in the key-value database, one entry per masked network. A peer address is
 * parsed and masked into a network, the network is encoded into a byte key, and that key addresses
 * two buckets, one for the expiry and one for the reason. Both buckets are written, read and
 * cleared in the same transaction, so a ban is never half there. The store has to be created
 * before use, because the other operations treat an absent bucket as corruption.
 */
#include "chainmote/neutrino/banman/ban_store.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/bch/text_util.h"

namespace tlk::chainmote::neutrino::banman {

namespace {
constexpr const char* kTop = "ban-store";
constexpr const char* kBanIndex = "ban-store/ban-index";
constexpr const char* kReasonIndex = "ban-store/reason-index";

// Run first in the ban and status transactions, so that an absent bucket is reported as corruption
// and not taken for an empty ban list.
Status openBuckets(kvdb::Txn& tx) {
    for (const char* b : {kTop, kBanIndex, kReasonIndex})
        if (!tx.hasBucket(b)) return fail(kErrCorruptedStore);
    return {};
}

bool isV4Mapped(const uint8_t* a) {
    // The prefix of ::ffff:a.b.c.d. The caller must pass at least 12 readable bytes; the IPv4
    // address is in bytes 12 to 15.
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    return std::memcmp(a, prefix, 12) == 0;
}
}  // namespace

std::string reasonString(Reason r) {
    switch (r) {
        case Reason::ExceededBanThreshold: return "peer exceeded ban threshold";
        case Reason::NoCompactFilters: return "peer was unable to serve compact filters";
        case Reason::InvalidFilterHeader: return "peer served invalid filter header";
        case Reason::InvalidFilterHeaderCheckpoint: return "peer served invalid filter header checkpoint";
    }
    // The stored reason byte is cast straight to Reason in status, so a value outside the enum can
    // arrive here.
    return "unknown reason";
}

std::string IPNet::str() const {
    char buf[INET6_ADDRSTRLEN] = {0};
    int bits = 0;
    for (uint8_t m : mask) bits += __builtin_popcount(m);
    if (ip.size() == 4) inet_ntop(AF_INET, ip.data(), buf, sizeof buf);
    else if (ip.size() == 16) inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
    return bch::cat(buf, "/", bits);
}

Result<IPNet> parseIPNet(const std::string& address, const std::optional<std::vector<uint8_t>>& mask) {
    std::string host = address;
    // "[v6]:port", "v4:port", or a bare host.
    if (!address.empty() && address[0] == '[') {
        auto close = address.find(']');
        if (close != std::string::npos && close + 1 < address.size() && address[close + 1] == ':')
            host = address.substr(1, close - 1);
    } else if (auto colon = address.rfind(':'); colon != std::string::npos && address.find(':') == colon) {
        // Cut only when the first colon is also the last. A bare IPv6 address has several and must
        // stay whole.
        host = address.substr(0, colon);
    }
    uint8_t v6[16];
    uint8_t v4[4];
    IPNet net;
    if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
        net.ip.assign(v4, v4 + 4);
    } else if (inet_pton(AF_INET6, host.c_str(), v6) == 1) {
        if (isV4Mapped(v6)) net.ip.assign(v6 + 12, v6 + 16);
        else net.ip.assign(v6, v6 + 16);
    } else {
        return fail(kErrUnsupportedIP);
    }
    // Without a mask the network is the single host: 4 or 16 bytes of 0xff, chosen after a mapped
    // address has shrunk to 4.
    net.mask = mask ? *mask : std::vector<uint8_t>(net.ip.size(), 0xff);
    // A mask of the other family's length: mask the address as far as it goes.
    for (size_t i = 0; i < net.ip.size(); ++i) net.ip[i] &= i < net.mask.size() ? net.mask[i] : 0;
    return net;
}

Result<std::vector<uint8_t>> encodeIPNet(const IPNet& net) {
    std::vector<uint8_t> key;
    if (net.ip.size() == 4) {
        key.push_back(0);
        key.insert(key.end(), net.ip.begin(), net.ip.end());
    } else if (net.ip.size() == 16) {
        // A mapped address gets the same family byte and address bytes as its plain IPv4 form; the
        // mask bytes follow unchanged.
        if (isV4Mapped(net.ip.data())) {
            key.push_back(0);
            key.insert(key.end(), net.ip.begin() + 12, net.ip.end());
        } else {
            key.push_back(1);
            key.insert(key.end(), net.ip.begin(), net.ip.end());
        }
    } else {
        return fail(kErrUnsupportedIP);
    }
    key.insert(key.end(), net.mask.begin(), net.mask.end());
    return key;
}

Result<std::unique_ptr<BanStore>> BanStore::create(std::shared_ptr<kvdb::Db> db, std::shared_ptr<const Clock> clock) {
    auto s = db->update([](kvdb::Txn& tx) -> Status {
        if (auto c = tx.createBucket(kTop); !c) return c;
        if (auto c = tx.createBucketIfNotExists(kBanIndex); !c) return c;
        return tx.createBucketIfNotExists(kReasonIndex);
    });
    // On an existing store the first createBucket fails and ends the transaction. That one error
    // means the store is already there; others are passed on.
    if (!s && !kvdb::isBucketExists(s.error())) return std::unexpected(s.error());
    return std::unique_ptr<BanStore>(new BanStore(std::move(db), std::move(clock)));
}

Status BanStore::banIPNet(const IPNet& net, Reason reason, std::chrono::seconds duration) {
    return db_->update([&](kvdb::Txn& tx) -> Status {
        if (auto s = openBuckets(tx); !s) return s;
        auto key = encodeIPNet(net);
        if (!key) return fail(bch::cat("unable to encode ", net.str(), ": ", key.error().message()));
        const uint64_t expiry = static_cast<uint64_t>(clock_->unixSeconds() + duration.count());
        std::array<uint8_t, 8> v{};
        // Most significant byte first: i = 0 shifts by 56, i = 7 by 0. The loop in status reads
        // them back in this order.
        for (int i = 0; i < 8; ++i) v[i] = static_cast<uint8_t>(expiry >> (8 * (7 - i)));
        if (auto s = tx.put(kBanIndex, *key, v); !s) return s;
        const uint8_t r = static_cast<uint8_t>(reason);
        return tx.put(kReasonIndex, *key, std::span(&r, 1));
    });
}

Result<BanStatus> BanStore::status(const IPNet& net) {
    BanStatus out;
    // An update and not a read, since an expired ban is deleted on the way.
    auto s = db_->update([&](kvdb::Txn& tx) -> Status {
        out = {};
        if (auto b = openBuckets(tx); !b) return b;
        auto key = encodeIPNet(net);
        if (!key) return fail(bch::cat("unable to encode ", net.str(), ": ", key.error().message()));
        auto expiry = tx.get(kBanIndex, *key);
        if (!expiry) return std::unexpected(expiry.error());
        if (*expiry) {
            auto reason = tx.get(kReasonIndex, *key);
            if (!reason) return std::unexpected(reason.error());
            // An expiry without its reason, or shorter than 8 bytes, cannot come from banIPNet.
            if ((*expiry)->size() < 8 || !*reason || (*reason)->empty()) return fail(kErrCorruptedStore);
            uint64_t e = 0;
            for (int i = 0; i < 8; ++i) e = (e << 8) | (**expiry)[i];
            out = {true, static_cast<Reason>((**reason)[0]), static_cast<int64_t>(e)};
        }
        // The ban ends at the expiry second itself: 60 seconds from 1000 still hold at 1059 and
        // are gone at 1060. With no entry the expiration is 0, so this branch runs too and the
        // result stays unbanned.
        if (clock_->unixSeconds() >= out.expiration) {
            if (auto d = tx.del(kBanIndex, *key); !d) return d;
            if (auto d = tx.del(kReasonIndex, *key); !d) return d;
            out = {};
        }
        return {};
    });
    if (!s) return std::unexpected(s.error());
    return out;
}

}  // namespace tlk::chainmote::neutrino::banman
