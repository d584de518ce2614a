// Banned IP networks with the reason and expiry of each ban, in the wallet
// database (bucket "ban-store" with "ban-index": key -> 8-byte big-endian
// expiry in Unix seconds, and "reason-index": key -> reason byte). Bans
// expire lazily: Status removes an expired entry. Every operation is one
// database transaction, so any thread may call it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/kvdb/lmdb_db.h"

namespace tlk::chainmote::neutrino::banman {

enum class Reason : uint8_t {
    ExceededBanThreshold = 1,
    NoCompactFilters = 2,
    InvalidFilterHeader = 3,
    InvalidFilterHeaderCheckpoint = 4,
};
std::string reasonString(Reason r);

inline constexpr const char* kErrCorruptedStore = "corrupted ban store";
inline constexpr const char* kErrUnsupportedIP = "unsupported IP type";

// An address masked with its mask: 4 bytes for IPv4 (also when it came in the
// IPv4-mapped IPv6 form), 16 for IPv6.
struct IPNet {
    std::vector<uint8_t> ip;
    std::vector<uint8_t> mask;
    std::string str() const;
    bool operator==(const IPNet&) const = default;
};

// The network a peer address ("host:port" or a bare host) belongs to. Host
// names are not resolved: they fail with kErrUnsupportedIP.
Result<IPNet> parseIPNet(const std::string& address, const std::optional<std::vector<uint8_t>>& mask = std::nullopt);
// The key: family byte (0 IPv4, 1 IPv6), address bytes, mask bytes.
Result<std::vector<uint8_t>> encodeIPNet(const IPNet& net);

struct BanStatus {
    bool banned = false;
    Reason reason{};
    int64_t expiration = 0;  // Unix seconds; 0 when not banned
    bool operator==(const BanStatus&) const = default;
};

class Store {
public:
    virtual ~Store() = default;
    virtual Status banIPNet(const IPNet& net, Reason reason, std::chrono::seconds duration) = 0;
    virtual Result<BanStatus> status(const IPNet& net) = 0;
};

class BanStore final : public Store {
public:
    static Result<std::unique_ptr<BanStore>> create(std::shared_ptr<kvdb::Db> db,
                                                    std::shared_ptr<const Clock> clock = systemClock());
    Status banIPNet(const IPNet& net, Reason reason, std::chrono::seconds duration) override;
    Result<BanStatus> status(const IPNet& net) override;

private:
    BanStore(std::shared_ptr<kvdb::Db> db, std::shared_ptr<const Clock> clock)
        : db_(std::move(db)), clock_(std::move(clock)) {}
    std::shared_ptr<kvdb::Db> db_;
    std::shared_ptr<const Clock> clock_;
};

}  // namespace tlk::chainmote::neutrino::banman
