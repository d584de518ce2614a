// Catalogue lists and upgrade announcements published on the chain in
// "TLKC" chunks: each chunk's record is read, the chunks of one block height
// are collected into a set, and a complete set is joined in chunk order,
// inflated as one gzip stream and put on the configuration updater's queue.
//
// Chunks count only from the operator (operator_outputs.h) and are bounded:
// a chunk whose count or number does not fit its set is refused, a joined
// payload holds at most kMaxConfigPayloadBytes before and after inflation
// (inflation stops at the cap, so a small bomb never expands in memory), and
// at most kMaxChunkSets incomplete sets are kept, the oldest dropped first.
//
// ConfigChunkSets is owned and used by the extractor task alone; the free
// functions are pure and may run anywhere.
#pragma once

#include "base/result.h"
#include "platform/bch/transaction.h"
#include "tdb/config_updater.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tlk::chainmote {

inline constexpr std::size_t kMaxChunkSets = 16;

struct ConfigFileChunk {
    int ChunkNumber = 0;
    int ChunkCount = 0;
    std::vector<uint8_t> Chunk;
};

// The chunk set of one block height, in arrival order.
struct ConfigUpdateSession {
    int32_t BlockHeight = 0;
    std::vector<ConfigFileChunk> ConfigFileChunks;
    std::size_t PayloadBytes = 0;
    uint64_t Opened = 0;  // arrival order of the set, to drop the oldest
};

// The set's payloads sorted by chunk number and joined.
Result<std::vector<uint8_t>> MergeConfigChunks(const ConfigUpdateSession& session);

// The bytes inflated as one gzip stream; none (with a warning) when they are
// no gzip stream, the stream is broken, or it inflates beyond maxBytes.
std::optional<std::vector<uint8_t>> Decompress(std::span<const uint8_t> bytes,
                                               std::size_t maxBytes = tdb::kMaxConfigPayloadBytes);

class ConfigChunkSets {
public:
    // Reads one chunk of tx (its record script; reported at height, in a
    // block when inBlock). Below the network's configChunkFirstHeight
    // (config::GetCryptoNetworkParams()), or when the
    // operator did not publish it, nothing happens (the latter with a
    // warning). A malformed chunk is the error. A completed set goes on the
    // configuration updater's queue (waiting while it is full, until stop)
    // and is removed, whether or not it could be used.
    Status parseConfigurationTx(std::span<const uint8_t> script, const bch::Transaction& tx, int32_t height,
                                bool inBlock, std::stop_token stop = {});

    std::size_t size() const { return configSessions_.size(); }
    bool contains(int32_t height) const { return configSessions_.contains(height); }

private:
    ConfigUpdateSession& sessionOf(int32_t height);
    void complete(int32_t height, std::stop_token stop);

    std::map<int32_t, ConfigUpdateSession> configSessions_;
    uint64_t opened_ = 0;
};

}  // namespace tlk::chainmote
