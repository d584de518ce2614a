// The peer-to-peer messages the light client speaks, with their wire
// encoding. Every decoder checks counts and lengths against the bytes left
// and against the protocol's own limits before allocating. Plain values; safe
// to move between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/bch/block_header.h"
#include "platform/bch/chain_params.h"
#include "platform/bch/wire_codec.h"

namespace tlk::bch {

inline constexpr int32_t kProtocolVersion = 70013;
inline constexpr uint64_t kSFNodeNetwork = 0x1;
inline constexpr uint64_t kSFNodeBloom = 0x4;
inline constexpr uint64_t kSFNodeCF = 0x100;

inline constexpr size_t kMaxUserAgentLen = 256;
inline constexpr size_t kMaxLocatorHashes = 2000;
inline constexpr size_t kMaxHeadersPerMsg = 2000;
inline constexpr size_t kMaxInvPerMsg = 50000;
inline constexpr size_t kMaxAddrPerMsg = 1000;
inline constexpr size_t kMaxCFHeadersPerMsg = 2000;
// The most blocks one getcfilters request may span.
inline constexpr int64_t kMaxGetCFiltersReqRange = 1000;
inline constexpr size_t kMaxCFCheckpoints = 100000;
inline constexpr size_t kMaxCFilterDataSize = 4 * 1024 * 1024;
inline constexpr size_t kMaxBlockPayload = 32 * 1000 * 1000;
inline constexpr size_t kMaxTxPayload = 1000 * 1000;
inline constexpr size_t kMaxRejectReasonLen = 1000;

// A peer's address as carried in version (no time) and addr (with time).
struct NetAddress {
    uint32_t timestamp = 0;  // addr messages only
    uint64_t services = 0;
    std::array<uint8_t, 16> ip{};  // IPv6, or IPv4-mapped
    uint16_t port = 0;

    static NetAddress ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint64_t services);
    bool operator==(const NetAddress&) const = default;
};

enum class InvType : uint32_t { Error = 0, Tx = 1, Block = 2, FilteredBlock = 3 };

struct InvVect {
    InvType type = InvType::Error;
    BlockHash hash{};
    bool operator==(const InvVect&) const = default;
    // Ordered so that it can key a map (the block cache).
    auto operator<=>(const InvVect&) const = default;
};

struct MsgVersion {
    static constexpr const char* kCommand = "version";
    int32_t protocolVersion = kProtocolVersion;
    uint64_t services = 0;
    int64_t timestamp = 0;
    NetAddress addrRecv;
    NetAddress addrFrom;
    uint64_t nonce = 0;
    std::string userAgent;
    int32_t lastBlock = 0;
    bool relay = true;
    bool operator==(const MsgVersion&) const = default;
};
struct MsgVerAck {
    static constexpr const char* kCommand = "verack";
    bool operator==(const MsgVerAck&) const = default;
};
struct MsgGetAddr {
    static constexpr const char* kCommand = "getaddr";
    bool operator==(const MsgGetAddr&) const = default;
};
struct MsgPing {
    static constexpr const char* kCommand = "ping";
    uint64_t nonce = 0;
    bool operator==(const MsgPing&) const = default;
};
struct MsgPong {
    static constexpr const char* kCommand = "pong";
    uint64_t nonce = 0;
    bool operator==(const MsgPong&) const = default;
};
struct MsgGetHeaders {
    static constexpr const char* kCommand = "getheaders";
    uint32_t protocolVersion = kProtocolVersion;
    std::vector<BlockHash> locator;
    BlockHash hashStop{};
    bool operator==(const MsgGetHeaders&) const = default;
};
struct MsgHeaders {
    static constexpr const char* kCommand = "headers";
    std::vector<BlockHeader> headers;
    bool operator==(const MsgHeaders&) const = default;
};
struct MsgInv {
    static constexpr const char* kCommand = "inv";
    std::vector<InvVect> items;
    bool operator==(const MsgInv&) const = default;
};
struct MsgGetData {
    static constexpr const char* kCommand = "getdata";
    std::vector<InvVect> items;
    bool operator==(const MsgGetData&) const = default;
};
struct MsgNotFound {
    static constexpr const char* kCommand = "notfound";
    std::vector<InvVect> items;
    bool operator==(const MsgNotFound&) const = default;
};
// Transactions and blocks travel as their raw wire form here; block.h and the
// transaction layer parse them.
struct MsgTx {
    static constexpr const char* kCommand = "tx";
    std::vector<uint8_t> raw;
    bool operator==(const MsgTx&) const = default;
};
struct MsgBlock {
    static constexpr const char* kCommand = "block";
    std::vector<uint8_t> raw;
    bool operator==(const MsgBlock&) const = default;
};
enum class RejectCode : uint8_t {
    Malformed = 0x01, Invalid = 0x10, Obsolete = 0x11, Duplicate = 0x12,
    Nonstandard = 0x40, Dust = 0x41, InsufficientFee = 0x42, Checkpoint = 0x43,
};
struct MsgReject {
    static constexpr const char* kCommand = "reject";
    std::string command;
    RejectCode code = RejectCode::Invalid;
    std::string reason;
    std::optional<BlockHash> hash;  // for rejected blocks and transactions
    bool operator==(const MsgReject&) const = default;
};
struct MsgAddr {
    static constexpr const char* kCommand = "addr";
    std::vector<NetAddress> addresses;
    bool operator==(const MsgAddr&) const = default;
};
struct MsgFeeFilter {
    static constexpr const char* kCommand = "feefilter";
    int64_t minFee = 0;
    bool operator==(const MsgFeeFilter&) const = default;
};
struct MsgGetCFCheckpt {
    static constexpr const char* kCommand = "getcfcheckpt";
    uint8_t filterType = 0;
    BlockHash stopHash{};
    bool operator==(const MsgGetCFCheckpt&) const = default;
};
struct MsgCFCheckpt {
    static constexpr const char* kCommand = "cfcheckpt";
    uint8_t filterType = 0;
    BlockHash stopHash{};
    std::vector<BlockHash> filterHeaders;
    bool operator==(const MsgCFCheckpt&) const = default;
};
struct MsgGetCFHeaders {
    static constexpr const char* kCommand = "getcfheaders";
    uint8_t filterType = 0;
    uint32_t startHeight = 0;
    BlockHash stopHash{};
    bool operator==(const MsgGetCFHeaders&) const = default;
};
struct MsgCFHeaders {
    static constexpr const char* kCommand = "cfheaders";
    uint8_t filterType = 0;
    BlockHash stopHash{};
    BlockHash prevFilterHeader{};
    std::vector<BlockHash> filterHashes;
    bool operator==(const MsgCFHeaders&) const = default;
};
struct MsgGetCFilters {
    static constexpr const char* kCommand = "getcfilters";
    uint8_t filterType = 0;
    uint32_t startHeight = 0;
    BlockHash stopHash{};
    bool operator==(const MsgGetCFilters&) const = default;
};
struct MsgCFilter {
    static constexpr const char* kCommand = "cfilter";
    uint8_t filterType = 0;
    BlockHash blockHash{};
    std::vector<uint8_t> data;  // the filter with its element count
    bool operator==(const MsgCFilter&) const = default;
};

// Asks for a compact filter over the remote's unconfirmed transactions.
struct MsgGetCFMempool {
    static constexpr const char* kCommand = "getcfmempool";
    uint8_t filterType = 0;
    bool operator==(const MsgGetCFMempool&) const = default;
};
// Asks the remote to announce its unconfirmed transactions.
struct MsgMempool {
    static constexpr const char* kCommand = "mempool";
    bool operator==(const MsgMempool&) const = default;
};

using Message = std::variant<MsgVersion, MsgVerAck, MsgGetAddr, MsgPing, MsgPong, MsgGetHeaders, MsgHeaders, MsgInv,
                             MsgGetData, MsgNotFound, MsgTx, MsgBlock, MsgReject, MsgAddr, MsgFeeFilter,
                             MsgGetCFCheckpt, MsgCFCheckpt, MsgGetCFHeaders, MsgCFHeaders, MsgGetCFilters, MsgCFilter,
                             MsgGetCFMempool, MsgMempool>;

// The most payload bytes a command may carry; commands we do not speak get a
// small limit and are skipped by the reader.
size_t maxPayloadFor(const std::string& command);
inline constexpr size_t kMaxUnknownPayload = 64 * 1024;

std::string commandOf(const Message& m);
std::vector<uint8_t> encodePayload(const Message& m);
// Fails on a command we do not speak ("unhandled command") and on malformed
// payloads. Trailing bytes are ignored, as newer peers append fields.
Result<Message> decodePayload(const std::string& command, std::span<const uint8_t> payload);

}  // namespace tlk::bch
