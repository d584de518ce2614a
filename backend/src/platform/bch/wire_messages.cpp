/*
 * Turns typed messages into payload bytes and back, and sets the size limit for each command.
 * Encoding visits the Message variant with one overload per type, while decoding picks a branch by
 * command text and reads the fields in the same order, so a layout change has to be made on both
 * sides and in the limit table. Decoding stops at the first failed read and returns its error.
 * Transactions and blocks pass through as raw bytes, without a look at their contents.
 */
#include "platform/bch/wire_messages.h"

#include "platform/bch/text_util.h"
#include <map>

namespace tlk::bch {

// Builds the IPv4-mapped IPv6 form: ten zero bytes, two 0xff bytes, then the four address bytes.
// The timestamp stays 0.
NetAddress NetAddress::ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port, uint64_t services) {
    NetAddress n;
    n.ip = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b, c, d};
    n.port = port;
    n.services = services;
    return n;
}

// Each limit adds up the largest encoding of the fields, with 9 for a compact size at its longest.
// For inv that is 9 + 50000 * 36 = 1800009 bytes. A new field or a raised maximum must be
// reflected here, or full-sized messages will be refused by the frame header check and by
// decodePayload.
size_t maxPayloadFor(const std::string& command) {
    // Built once on first use and never destroyed, so lookups made while the program shuts down
    // still find it.
    static const std::map<std::string, size_t>& limits = *new std::map<std::string, size_t>{
        {"version", 4 + 8 + 8 + 26 + 26 + 8 + 9 + kMaxUserAgentLen + 4 + 1},
        {"verack", 0},
        {"getaddr", 0},
        {"sendheaders", 0},
        {"ping", 8},
        {"pong", 8},
        {"getheaders", 4 + 9 + kMaxLocatorHashes * 32 + 32},
        {"headers", 9 + kMaxHeadersPerMsg * 81},
        {"inv", 9 + kMaxInvPerMsg * 36},
        {"getdata", 9 + kMaxInvPerMsg * 36},
        {"notfound", 9 + kMaxInvPerMsg * 36},
        {"tx", kMaxTxPayload},
        {"block", kMaxBlockPayload},
        {"reject", 9 + 12 + 1 + 9 + kMaxRejectReasonLen + 32},
        {"addr", 9 + kMaxAddrPerMsg * 30},
        {"feefilter", 8},
        {"getcfcheckpt", 1 + 32},
        {"cfcheckpt", 1 + 32 + 9 + kMaxCFCheckpoints * 32},
        {"getcfheaders", 1 + 4 + 32},
        {"cfheaders", 1 + 32 + 32 + 9 + kMaxCFHeadersPerMsg * 32},
        {"getcfilters", 1 + 4 + 32},
        {"cfilter", 1 + 32 + 9 + kMaxCFilterDataSize},
        {"getcfmempool", 1},
        {"mempool", 0},
    };
    auto it = limits.find(command);
    return it == limits.end() ? kMaxUnknownPayload : it->second;
}

namespace {

// Evaluates expr once, returns its error from the enclosing function, or else declares var as a
// copy of the value. It expands to several statements, so it needs a braced block, and var must be
// a new name in that scope.
#define TRY(var, expr)                                   \
    auto var##_r = (expr);                               \
    if (!var##_r) return std::unexpected(var##_r.error()); \
    auto var = *var##_r;

// Writes 26 bytes, or 30 with the time, which are the sizes used in maxPayloadFor and in the addr
// count check. The port is big-endian, unlike the other integers.
void putAddr(WireWriter& w, const NetAddress& a, bool withTime) {
    if (withTime) w.u32(a.timestamp);
    w.u64(a.services);
    w.bytes(a.ip);
    w.u16be(a.port);
}

// Without the time, timestamp keeps its default of 0.
Result<NetAddress> getAddr(WireReader& r, bool withTime) {
    NetAddress a;
    if (withTime) {
        TRY(t, r.u32());
        a.timestamp = t;
    }
    TRY(s, r.u64());
    TRY(ip, r.array<16>());
    TRY(port, r.u16be());
    a.services = s;
    a.ip = ip;
    a.port = port;
    return a;
}

void putInv(WireWriter& w, const std::vector<InvVect>& items) {
    w.compactSize(items.size());
    for (const auto& iv : items) {
        w.u32(static_cast<uint32_t>(iv.type));
        w.bytes(iv.hash);
    }
}

Result<std::vector<InvVect>> getInv(WireReader& r) {
    // An item takes 36 bytes, 4 for the type and 32 for the hash. The count is checked against the
    // bytes left, so the reserve below cannot be driven far beyond what was received.
    TRY(n, r.count(36, kMaxInvPerMsg));
    std::vector<InvVect> out;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        TRY(t, r.u32());
        TRY(h, r.array<32>());
        // The type is not checked against the InvType names; an unlisted number is kept and
        // encodes back unchanged.
        out.push_back({static_cast<InvType>(t), h});
    }
    return out;
}

// max differs by message: locators, filter headers and checkpoints each pass their own limit.
Result<std::vector<BlockHash>> getHashes(WireReader& r, size_t max) {
    TRY(n, r.count(32, max));
    std::vector<BlockHash> out;
    out.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        TRY(h, r.array<32>());
        out.push_back(h);
    }
    return out;
}

void putHashes(WireWriter& w, const std::vector<BlockHash>& hs) {
    w.compactSize(hs.size());
    for (const auto& h : hs) w.bytes(h);
}

// Visitor for encodePayload that appends to the caller's writer. Each type in the Message variant
// needs an overload, and leaving one out breaks the build. The limits checked when decoding are
// not applied here, so keeping lists and strings within them is up to whoever fills the message.
struct Encoder {
    WireWriter& w;
    void operator()(const MsgVersion& m) {
        w.i32(m.protocolVersion);
        w.u64(m.services);
        w.i64(m.timestamp);
        putAddr(w, m.addrRecv, false);
        putAddr(w, m.addrFrom, false);
        w.u64(m.nonce);
        w.varString(m.userAgent);
        w.i32(m.lastBlock);
        w.u8(m.relay ? 1 : 0);
    }
    void operator()(const MsgVerAck&) {}
    void operator()(const MsgGetAddr&) {}
    void operator()(const MsgPing& m) { w.u64(m.nonce); }
    void operator()(const MsgPong& m) { w.u64(m.nonce); }
    void operator()(const MsgGetHeaders& m) {
        w.u32(m.protocolVersion);
        putHashes(w, m.locator);
        w.bytes(m.hashStop);
    }
    void operator()(const MsgHeaders& m) {
        w.compactSize(m.headers.size());
        for (const auto& h : m.headers) {
            h.serialize(w);
            // Each header is followed by a transaction count, which is zero in this message. It is
            // the last of the 81 bytes per entry that decoding counts on.
            w.u8(0);
        }
    }
    void operator()(const MsgInv& m) { putInv(w, m.items); }
    void operator()(const MsgGetData& m) { putInv(w, m.items); }
    void operator()(const MsgNotFound& m) { putInv(w, m.items); }
    void operator()(const MsgTx& m) { w.bytes(m.raw); }
    void operator()(const MsgBlock& m) { w.bytes(m.raw); }
    void operator()(const MsgReject& m) {
        w.varString(m.command);
        w.u8(static_cast<uint8_t>(m.code));
        w.varString(m.reason);
        // The hash has no length or presence flag in front of it; the decoder infers it from the
        // command and the bytes left, so it must stay last.
        if (m.hash) w.bytes(*m.hash);
    }
    void operator()(const MsgAddr& m) {
        w.compactSize(m.addresses.size());
        for (const auto& a : m.addresses) putAddr(w, a, true);
    }
    void operator()(const MsgFeeFilter& m) { w.i64(m.minFee); }
    void operator()(const MsgGetCFMempool& m) { w.u8(m.filterType); }
    void operator()(const MsgMempool&) {}
    void operator()(const MsgGetCFCheckpt& m) {
        w.u8(m.filterType);
        w.bytes(m.stopHash);
    }
    void operator()(const MsgCFCheckpt& m) {
        w.u8(m.filterType);
        w.bytes(m.stopHash);
        putHashes(w, m.filterHeaders);
    }
    void operator()(const MsgGetCFHeaders& m) {
        w.u8(m.filterType);
        w.u32(m.startHeight);
        w.bytes(m.stopHash);
    }
    void operator()(const MsgCFHeaders& m) {
        w.u8(m.filterType);
        w.bytes(m.stopHash);
        w.bytes(m.prevFilterHeader);
        putHashes(w, m.filterHashes);
    }
    void operator()(const MsgGetCFilters& m) {
        w.u8(m.filterType);
        w.u32(m.startHeight);
        w.bytes(m.stopHash);
    }
    void operator()(const MsgCFilter& m) {
        w.u8(m.filterType);
        w.bytes(m.blockHash);
        // Unlike a raw transaction or block, the filter data carries its own length prefix.
        w.varBytes(m.data);
    }
};

// Everything up to lastBlock is required, and a payload that ends earlier is an error. Only the
// relay byte may be missing.
Result<MsgVersion> decodeVersion(WireReader& r) {
    MsgVersion m;
    TRY(pv, r.i32());
    TRY(sv, r.u64());
    TRY(ts, r.i64());
    TRY(ar, getAddr(r, false));
    m.protocolVersion = pv;
    m.services = sv;
    m.timestamp = ts;
    m.addrRecv = ar;
    // Very old peers stop here; we accept only what the handshake needs.
    TRY(af, getAddr(r, false));
    TRY(nonce, r.u64());
    TRY(ua, r.varString(kMaxUserAgentLen));
    TRY(lb, r.i32());
    m.addrFrom = af;
    m.nonce = nonce;
    m.userAgent = ua;
    m.lastBlock = lb;
    // An absent relay byte counts as true, and when present any non-zero value does.
    m.relay = true;
    if (!r.atEnd()) {
        TRY(relay, r.u8());
        m.relay = relay != 0;
    }
    return m;
}

// Wraps a concrete message in the variant and then in a Result, so that the branches of
// decodePayload can return it directly.
template <class M>
Result<Message> ok(M m) {
    return Message(std::move(m));
}

}  // namespace

// Reads kCommand from whichever type the variant holds, so the name comes from the struct and must
// match the text compared in decodePayload and the key in maxPayloadFor.
std::string commandOf(const Message& m) {
    return std::visit([](const auto& x) { return std::string(std::decay_t<decltype(x)>::kCommand); }, m);
}

std::vector<uint8_t> encodePayload(const Message& m) {
    WireWriter w;
    std::visit(Encoder{w}, m);
    return w.take();
}

// Compares the command with each known name in turn. The size check comes first, so an unknown
// command with more than 64 KiB of payload fails as too large and not as unhandled.
Result<Message> decodePayload(const std::string& command, std::span<const uint8_t> payload) {
    // parseFrameHeader applies the same limit to the announced length; checking here also covers
    // payloads that did not come through a frame.
    if (payload.size() > maxPayloadFor(command))
        return fail(cat("message payload is too large - ", payload.size(), " bytes, but max message payload is ",
                        maxPayloadFor(command), " bytes"));
    WireReader r(payload);
    if (command == "version") {
        TRY(m, decodeVersion(r));
        return ok(m);
    }
    // These three have a limit of 0, so the size check above has already refused a payload with
    // any bytes in it.
    if (command == "verack") return ok(MsgVerAck{});
    if (command == "getaddr") return ok(MsgGetAddr{});
    if (command == "mempool") return ok(MsgMempool{});
    if (command == "getcfmempool") {
        TRY(t, r.u8());
        return ok(MsgGetCFMempool{t});
    }
    // Both carry the same 8-byte nonce and differ only in the type returned.
    if (command == "ping" || command == "pong") {
        TRY(n, r.u64());
        if (command == "ping") return ok(MsgPing{n});
        return ok(MsgPong{n});
    }
    if (command == "getheaders") {
        MsgGetHeaders m;
        TRY(v, r.u32());
        TRY(loc, getHashes(r, kMaxLocatorHashes));
        TRY(stop, r.array<32>());
        m.protocolVersion = v;
        m.locator = std::move(loc);
        m.hashStop = stop;
        return ok(std::move(m));
    }
    if (command == "headers") {
        // 81 is the least an entry can take: an 80-byte header and a one-byte transaction count. A
        // full message of 2000 entries is 162000 bytes plus the count.
        TRY(n, r.count(81, kMaxHeadersPerMsg));
        MsgHeaders m;
        m.headers.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            TRY(h, BlockHeader::parse(r));
            TRY(txc, r.compactSize());
            // A non-zero count would mean transaction data follows, and the next header would then
            // be read from the wrong place.
            if (txc != 0) return fail(cat("block headers may not contain transactions [count ", txc, "]"));
            m.headers.push_back(h);
        }
        return ok(std::move(m));
    }
    if (command == "inv" || command == "getdata" || command == "notfound") {
        TRY(items, getInv(r));
        if (command == "inv") return ok(MsgInv{std::move(items)});
        if (command == "getdata") return ok(MsgGetData{std::move(items)});
        return ok(MsgNotFound{std::move(items)});
    }
    // Copied whole, so the message does not depend on the caller's buffer. Malformed contents
    // surface only when the raw bytes are parsed later.
    if (command == "tx") return ok(MsgTx{{payload.begin(), payload.end()}});
    if (command == "block") return ok(MsgBlock{{payload.begin(), payload.end()}});
    if (command == "reject") {
        MsgReject m;
        // 12 is the width of the command field in the frame header.
        TRY(cmd, r.varString(12));
        TRY(code, r.u8());
        TRY(reason, r.varString(kMaxRejectReasonLen));
        m.command = cmd;
        m.code = static_cast<RejectCode>(code);
        m.reason = reason;
        // The hash is taken only for these two commands and only if all 32 bytes are there.
        // Otherwise m.hash stays empty and the message is still accepted.
        if ((cmd == "block" || cmd == "tx") && r.remaining() >= 32) {
            TRY(h, r.array<32>());
            m.hash = h;
        }
        return ok(std::move(m));
    }
    if (command == "addr") {
        // 30 bytes is one address with its time, so 90 bytes after the count allow at most 3
        // entries.
        TRY(n, r.count(30, kMaxAddrPerMsg));
        MsgAddr m;
        m.addresses.reserve(n);
        for (uint64_t i = 0; i < n; ++i) {
            TRY(a, getAddr(r, true));
            m.addresses.push_back(a);
        }
        return ok(std::move(m));
    }
    if (command == "feefilter") {
        TRY(fee, r.i64());
        return ok(MsgFeeFilter{fee});
    }
    if (command == "getcfcheckpt") {
        TRY(t, r.u8());
        TRY(stop, r.array<32>());
        return ok(MsgGetCFCheckpt{t, stop});
    }
    if (command == "cfcheckpt") {
        TRY(t, r.u8());
        TRY(stop, r.array<32>());
        // The count may go up to 100000, but each hash needs 32 bytes in the payload, so a short
        // message cannot claim a long list.
        TRY(hs, getHashes(r, kMaxCFCheckpoints));
        return ok(MsgCFCheckpt{t, stop, std::move(hs)});
    }
    // The two requests share one layout of filter type, start height and stop hash; the command
    // alone decides which is returned.
    if (command == "getcfheaders" || command == "getcfilters") {
        TRY(t, r.u8());
        TRY(start, r.u32());
        TRY(stop, r.array<32>());
        if (command == "getcfheaders") return ok(MsgGetCFHeaders{t, start, stop});
        return ok(MsgGetCFilters{t, start, stop});
    }
    if (command == "cfheaders") {
        TRY(t, r.u8());
        TRY(stop, r.array<32>());
        TRY(prev, r.array<32>());
        TRY(hs, getHashes(r, kMaxCFHeadersPerMsg));
        return ok(MsgCFHeaders{t, stop, prev, std::move(hs)});
    }
    if (command == "cfilter") {
        TRY(t, r.u8());
        TRY(bh, r.array<32>());
        // The length prefix is checked against the filter limit and then against the bytes left,
        // before the data is copied.
        TRY(data, r.varBytes(kMaxCFilterDataSize));
        return ok(MsgCFilter{t, bh, std::move(data)});
    }
    // Reached by commands without a branch above, even when their payload is within the limit for
    // unknown commands.
    return fail("unhandled command [" + command + "]");
}

}  // namespace tlk::bch

#undef TRY
