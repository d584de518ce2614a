// Block notifications of the light client: a block joined the chain
// (Connected) or left it (Disconnected). The block manager is the single
// source; the subscription manager hands every notification to each
// subscriber in order, after the backlog the subscriber asked for.
//
// A Disconnected carries, in its height field, for a roll-back of the block
// headers (a reorganisation) the tip height at which it started, the same
// for every block it removes; for a roll-back of wrong filter headers alone,
// the height of the block itself.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/bch/block_header.h"

namespace tlk::chainmote::neutrino::blockntfns {

struct Connected {
    bch::BlockHeader header;
    uint32_t height = 0;
};

struct Disconnected {
    bch::BlockHeader headerDisconnected;
    uint32_t heightDisconnected = 0;
    bch::BlockHeader chainTip;  // the tip after the removal
};

using BlockNtfn = std::variant<Connected, Disconnected>;

inline BlockNtfn NewBlockConnected(const bch::BlockHeader& header, uint32_t height) {
    return Connected{header, height};
}
inline BlockNtfn NewBlockDisconnected(const bch::BlockHeader& header, uint32_t height, const bch::BlockHeader& tip) {
    return Disconnected{header, height, tip};
}

bch::BlockHeader ChainTip(const BlockNtfn& n);
bch::BlockHeader Header(const BlockNtfn& n);
uint32_t Height(const BlockNtfn& n);
// "block connected (height=%d, hash=%v)" or "block disconnected (...)".
std::string String(const BlockNtfn& n);

// An unbuffered hand-over of notifications from the source to its one
// reader: a send returns once the reader took what it sent. A batch goes
// over in one hand-over (one wake-up of each side, not one per block), its
// notifications in order. Any thread.
class NtfnChannel {
public:
    // False when quit comes before the reader takes n (n is then dropped).
    bool send(BlockNtfn n, std::stop_token quit);
    // The same for a whole batch, taken at once; an empty batch is sent at once.
    bool sendAll(std::vector<BlockNtfn> batch, std::stop_token quit);
    // The next batch (one notification or more, in the order sent); none when
    // stop is requested first.
    std::optional<std::vector<BlockNtfn>> receive(std::stop_token stop);

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<std::vector<BlockNtfn>> slot_;
    uint64_t sent_ = 0;   // values placed in the slot
    uint64_t taken_ = 0;  // values the reader took
};

// What the subscription manager reads from: the live notifications, and the
// backlog above a height.
class NotificationSource {
public:
    virtual ~NotificationSource() = default;
    virtual NtfnChannel& Notifications() = 0;
    // Connected for every height above height up to the best height the
    // source knows, with that best height. The backlog may end below it: a
    // roll-back removes headers before it publishes the lower tip, so the
    // backlog stops before a header that is gone or does not follow the one
    // before it.
    virtual Result<std::pair<std::vector<BlockNtfn>, uint32_t>> NotificationsSinceHeight(uint32_t height) = 0;
};

// The tips a source has published, each by height and the hash of the block
// at that height: what a subscriber that could not start waits to see move.
struct PublishedTips {
    uint32_t headers = 0;
    bch::BlockHash headersHash{};
    uint32_t filterHeaders = 0;
    bch::BlockHash filterHeadersHash{};
    bool operator==(const PublishedTips&) const = default;
};

}  // namespace tlk::chainmote::neutrino::blockntfns
