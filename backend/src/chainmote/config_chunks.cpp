/*
 * Turns configuration records read from transactions into one inflated payload for the updater's
 * queue. parseConfigurationTx checks a record's form, numbers and publisher before it touches
 * configSessions_, then files the chunk under its block height. The chunk that fills a set
 * triggers complete, which takes the set out of the map, joins it with MergeConfigChunks, inflates
 * it with Decompress and queues the result. Since the set is removed first, a failure in a later
 * step loses that set and leaves nothing half used behind.
 */
#include "chainmote/config_chunks.h"

#include "chainmote/chain_records.h"
#include "chainmote/operator_outputs.h"
#include "config/config.h"
#include "log/log.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace tlk::chainmote {

namespace {

// Little-endian and signed: bytes 2c 01 give 300, and ff ff give -1, which the caller's range
// checks refuse. The caller must have made sure of two bytes; further bytes are ignored.
int16_t readInt16(std::span<const uint8_t> e) {
    return static_cast<int16_t>(static_cast<uint16_t>(e[0] | (e[1] << 8)));
}

// Why the bytes cannot even begin a gzip stream; logged like the other
// failures to inflate.
void DecompressError(std::string_view cause) { log::Warn("Unable to decompress stream due to", cause); }

}  // namespace

Result<std::vector<uint8_t>> MergeConfigChunks(const ConfigUpdateSession& session) {
    if (session.ConfigFileChunks.empty()) return fail("there are no op file chunks to combine");
    // Sorting pointers leaves the const session untouched and moves no payload bytes.
    std::vector<const ConfigFileChunk*> order;
    order.reserve(session.ConfigFileChunks.size());
    std::size_t total = 0;
    for (const auto& c : session.ConfigFileChunks) {
        order.push_back(&c);
        total += c.Chunk.size();
    }
    // Chunks are stored as they arrive, so 2, 0, 1 must become 0, 1, 2 before joining or the gzip
    // stream would be scrambled.
    std::ranges::sort(order, {}, &ConfigFileChunk::ChunkNumber);
    std::vector<uint8_t> out;
    out.reserve(total);
    for (const auto* c : order) out.insert(out.end(), c->Chunk.begin(), c->Chunk.end());
    return out;
}

std::optional<std::vector<uint8_t>> Decompress(std::span<const uint8_t> bytes, std::size_t maxBytes) {
    if (bytes.size() < 2 || bytes[0] != 0x1f || bytes[1] != 0x8b) {
        DecompressError("gzip: invalid header");
        return std::nullopt;
    }
    // Zeroed fields make zlib use its default allocator and start with no input.
    z_stream zs{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so the checksum is
    // verified too.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        DecompressError("unable to start inflating");
        return std::nullopt;
    }
    zs.next_in = const_cast<Bytef*>(bytes.data());
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT32_MAX));
    std::vector<uint8_t> out;
    std::array<uint8_t, 64 * 1024> buf{};
    int rc = Z_OK;
    // Each round yields up to 64 KiB. Truncated input cannot loop forever: once inflate can make
    // no progress it returns Z_BUF_ERROR, which ends the loop below. Bytes after the end of the
    // first gzip stream are not read.
    while (rc != Z_STREAM_END) {
        zs.next_out = buf.data();
        zs.avail_out = static_cast<uInt>(buf.size());
        rc = inflate(&zs, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&zs);
            DecompressError(zs.msg ? zs.msg : rc == Z_BUF_ERROR ? "unexpected end of the stream" : "broken stream");
            return std::nullopt;
        }
        const std::size_t produced = buf.size() - zs.avail_out;
        // Checked before appending, so out never exceeds maxBytes and the subtraction cannot wrap.
        // With a cap of 100000, a first round of 65536 leaves 34464, and a second full round is
        // refused.
        if (produced > maxBytes - out.size()) {
            inflateEnd(&zs);
            log::Warn("Dropped a configuration payload that inflates beyond", maxBytes, "bytes");
            return std::nullopt;
        }
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(produced));
    }
    inflateEnd(&zs);
    log::Debug("uncompressed size (bytes): ", out.size());
    return out;
}

Status ConfigChunkSets::parseConfigurationTx(std::span<const uint8_t> script, const bch::Transaction& tx,
                                             int32_t height, bool inBlock, std::stop_token stop) {
    if (height < config::GetCryptoNetworkParams().configChunkFirstHeight) return {};
    const std::string id = tx.txid();
    log::Debug("Got tx with configuration update", id);
    auto parsed = dataElements(script);
    if (!parsed) return fail(parsed.error());
    const auto& e = *parsed;
    if (e.size() != 4)
        return fail("configuration tx op_return payload invalid, expected size 4, got:" + std::to_string(e.size()));
    // These two length checks must come before readInt16, which reads two bytes unchecked.
    if (e[1].size() < 2) return fail("bad chunk, the chunk count element is shorter than 2 bytes");
    if (e[2].size() < 2) return fail("bad chunk, the chunk number element is shorter than 2 bytes");
    if (std::string_view(reinterpret_cast<const char*>(e[0].data()), e[0].size()) != "TLKC")
        return fail("bad chunk, not having a lokad:TLKC string");
    if (e[3].empty()) return fail("bad chunk payload, zero length");
    const int count = readInt16(e[1]);
    const int number = readInt16(e[2]);
    if (count < 1) return fail("bad chunk, chunk count " + std::to_string(count) + " is below 1");
    // Numbers start at 0: a count of 3 admits 0, 1 and 2.
    if (number < 0 || number >= count)
        return fail("bad chunk, chunk number " + std::to_string(number) + " is not within the count " +
                    std::to_string(count));

    // Decided before any set is looked up or opened, so a foreign chunk can neither take a place
    // in a set nor push out an older one.
    if (!IsPublishedByOperator(tx, height, inBlock)) {
        log::Warn("Ignored configuration chunk of tx", id, "as the operator did not publish it");
        return {};
    }

    std::size_t held = 0;
    // Looks with find and not sessionOf, because a chunk refused below must not open a set or
    // evict one.
    if (auto it = configSessions_.find(height); it != configSessions_.end()) {
        const auto& chunks = it->second.ConfigFileChunks;
        if (!chunks.empty() && chunks.front().ChunkCount != count)
            return fail("bad chunk, chunk count " + std::to_string(count) + " differs from the count " +
                        std::to_string(chunks.front().ChunkCount) + " of its set");
        // A repeated number succeeds without change and the first payload stays. This keeps the
        // numbers in a set distinct, which the completion test relies on.
        if (std::ranges::any_of(chunks, [&](const ConfigFileChunk& c) { return c.ChunkNumber == number; }))
            return {};
        held = it->second.PayloadBytes;
    }
    // held passed this same check on every earlier chunk, so it is at most the cap and the
    // subtraction cannot wrap.
    if (e[3].size() > tdb::kMaxConfigPayloadBytes - held)
        return fail("bad chunk, the joined configuration would pass " + std::to_string(tdb::kMaxConfigPayloadBytes) +
                    " bytes");

    auto& session = sessionOf(height);
    session.ConfigFileChunks.push_back({number, count, std::vector<uint8_t>(e[3].begin(), e[3].end())});
    session.PayloadBytes += e[3].size();
    // Distinct numbers within 0 to count - 1 mean that reaching count leaves no gap; a count of 1
    // completes at once. The session reference is dangling after complete, so it must not be used
    // past this point.
    if (session.ConfigFileChunks.size() == static_cast<std::size_t>(count)) complete(height, stop);
    return {};
}

ConfigUpdateSession& ConfigChunkSets::sessionOf(int32_t height) {
    if (auto it = configSessions_.find(height); it != configSessions_.end()) return it->second;
    if (configSessions_.size() >= kMaxChunkSets) {
        // Age is the order in which sets were opened, not their height: a 17th height drops the
        // set opened first, even if its block is the highest.
        auto oldest = std::ranges::min_element(configSessions_, {}, [](const auto& kv) { return kv.second.Opened; });
        log::Warn("Dropped the incomplete configuration chunks of height", oldest->first, "with",
                  oldest->second.ConfigFileChunks.size(), "chunks");
        configSessions_.erase(oldest);
    }
    auto& s = configSessions_[height];
    s.BlockHeight = height;
    s.Opened = ++opened_;
    return s;
}

void ConfigChunkSets::complete(int32_t height, std::stop_token stop) {
    // The height must be present, as mapped() needs a filled node. Extraction also means that a
    // later chunk of this height starts a new set.
    auto node = configSessions_.extract(height);
    auto merged = MergeConfigChunks(node.mapped());
    if (!merged) {
        log::Warn("Failed to assemble config of the chain due to", merged.error());
        return;
    }
    log::Debug("Configuration payload,len:", merged->size());
    auto payload = Decompress(*merged);
    if (!payload) return;
    if (!tdb::ConfigUpdateChannel().put(std::move(*payload), stop))
        log::Warn("Stopped before the configuration of height", height, "was handed over");
}

}  // namespace tlk::chainmote
