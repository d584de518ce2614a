/*
 * Turns a raw byte stream into an encrypted one in two stages, then carries traffic over it. The
 * two sides first agree on a protocol by multistream messages; the Noise handshake then exchanges
 * three framed messages, checks the identity behind the peer's static key and yields one cipher
 * per direction. The upgrade owns the raw stream until the finished connection takes it over, so a
 * failed stage destroys it. Afterwards reads decrypt whole frames into a buffer and hand that out
 * piecewise, while writes encrypt and frame in one go. Both directions share a broken flag: a bad
 * frame or failed I/O in one ends the other too.
 */
#include "platform/netstack/secure_conn.h"

#include "log/log.h"
#include "platform/netstack/handshake_payload.h"
#include "platform/netstack/multistream.h"

#include <algorithm>
#include <array>
#include <cstring>

// GCC 12 pairs asio's coroutine frame allocator with the wrong delete when
// it inlines a frame's destruction (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace tlk::netstack {
namespace {

// Reads until one whole multistream message is buffered; bytes read past it
// go back into the stream. For the header, whose length is one fixed byte,
// anything else is refused at once rather than waited for.
asio::awaitable<Result<std::string>> readMultistream(ByteStream& s, bool header = false) {
    std::vector<uint8_t> buf;
    std::array<uint8_t, 512> chunk;
    for (;;) {
        // The first byte is the message's length prefix, which counts the trailing newline as
        // well, hence the + 1.
        if (header && !buf.empty() && buf[0] != kMultistreamHeader.size() + 1)
            co_return fail("multistream: the peer did not start with the header");
        auto msg = takeMultistreamMessage(buf);
        if (!msg) co_return std::unexpected(msg.error());
        if (*msg) {
            // A read can run past the message into the next proposal or the first handshake frame.
            // Those bytes must go back, or the next reader would start in the middle of the
            // conversation.
            s.unread(buf);
            co_return std::move(**msg);
        }
        auto n = co_await s.readSome(chunk);
        if (!n) co_return std::unexpected(n.error());
        buf.insert(buf.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
    }
}

Error refused(const std::string& why) { return Error("noise: " + why); }

}  // namespace

// Proposes the protocols in order of preference, one at a time. The header is still in out when
// the first proposal is appended, so both leave in one write; later rounds send the proposal
// alone. An answer must be either the echo of the proposal or "na"; anything else ends the
// negotiation, since the two sides no longer agree on where they are.
asio::awaitable<Result<std::string>> multistreamSelect(ByteStream& s, std::span<const std::string> protocols) {
    if (protocols.empty()) co_return fail("multistream: nothing to propose");
    Bytes out;
    appendMultistreamMessage(out, kMultistreamHeader);
    bool headerSeen = false;
    for (const auto& proto : protocols) {
        appendMultistreamMessage(out, proto);
        if (auto w = co_await s.write(out); !w) co_return std::unexpected(w.error());
        out.clear();
        if (!headerSeen) {
            auto h = co_await readMultistream(s, true);
            if (!h) co_return std::unexpected(h.error());
            if (*h != kMultistreamHeader) co_return fail("multistream: unexpected header from the peer");
            headerSeen = true;
        }
        auto answer = co_await readMultistream(s);
        if (!answer) co_return std::unexpected(answer.error());
        if (*answer == proto) co_return proto;
        if (*answer != kMultistreamNa) co_return fail("multistream: unexpected answer from the peer");
    }
    co_return fail("multistream: the peer speaks none of our protocols");
}

asio::awaitable<Result<std::string>> multistreamHandle(ByteStream& s, std::span<const std::string> supported) {
    auto h = co_await readMultistream(s, true);
    if (!h) co_return std::unexpected(h.error());
    if (*h != kMultistreamHeader) co_return fail("multistream: unexpected header from the peer");
    Bytes out;
    // Our header goes out before the first proposal is read, so a dialer that waits for it before
    // proposing is not left hanging.
    appendMultistreamMessage(out, kMultistreamHeader);
    (void)co_await s.write(out);
    // The bound keeps a peer from holding the upgrade with an endless run of unknown proposals.
    for (int i = 0; i < kMaxMultistreamProposals; ++i) {
        auto proposal = co_await readMultistream(s);
        if (!proposal) co_return std::unexpected(proposal.error());
        const bool known = std::find(supported.begin(), supported.end(), *proposal) != supported.end();
        out.clear();
        appendMultistreamMessage(out, known ? std::string_view(*proposal) : kMultistreamNa);
        (void)co_await s.write(out);
        if (known) co_return std::move(*proposal);
    }
    co_return fail("multistream: too many proposals");
}

// The length goes first, high byte first: 300 bytes give the prefix 1, 44. The message must not
// exceed 65,535 bytes, because only the low 16 bits of its size are written.
void appendNoiseFrame(Bytes& out, std::span<const uint8_t> message) {
    out.push_back(static_cast<uint8_t>(message.size() >> 8));
    out.push_back(static_cast<uint8_t>(message.size()));
    out.insert(out.end(), message.begin(), message.end());
}

asio::awaitable<Result<Bytes>> readNoiseFrame(ByteStream& s) {
    std::array<uint8_t, 2> len;
    if (auto r = co_await readExact(s, len); !r) co_return std::unexpected(r.error());
    // Two length bytes cap the allocation at 65,535 bytes whatever the peer sends; 1 and 44 give
    // 256 + 44 = 300.
    Bytes msg(static_cast<std::size_t>(len[0]) << 8 | len[1]);
    if (auto r = co_await readExact(s, msg); !r) co_return std::unexpected(r.error());
    co_return msg;
}

// The peer id is derived from the member remoteKey_, not from the parameter, which has been moved
// from by then. This relies on remoteKey_ being declared before remotePeer_.
SecureConnection::SecureConnection(std::unique_ptr<ByteStream> raw, NoiseHandshake::Ciphers ciphers,
                                   PublicKey remoteKey)
    : raw_(std::move(raw)),
      send_(ciphers.send),
      receive_(ciphers.receive),
      remoteKey_(std::move(remoteKey)),
      remotePeer_(PeerId::fromPublicKey(remoteKey_)) {}

// Returns the error ready for co_return, so that callers break off and report in one statement.
// The warning appears only while the connection is still whole: a fault noticed after close() or
// after an earlier failure is not logged again.
std::unexpected<Error> SecureConnection::breakOff(Error e, bool peerFault) {
    if (peerFault && !broken_) log::Warn("Closed the secure connection to", remotePeer_.toString(), "-", e.message());
    broken_ = true;
    raw_->close();
    return std::unexpected(std::move(e));
}

// Serves bytes put back by unread() first, then what is left of the last decrypted frame, and
// reads a new frame only when both are used up. Bytes already decrypted are therefore still handed
// out after the connection broke; the closed error comes once they run out.
asio::awaitable<Result<std::size_t>> SecureConnection::readSome(std::span<uint8_t> out) {
    if (std::size_t n = takeUnread(out)) co_return n;
    // A loop rather than a single read, because a frame may decrypt to nothing; it is skipped
    // instead of being returned as a read of zero bytes.
    while (plainAt_ == plain_.size()) {
        if (broken_) co_return fail("secure connection closed");
        auto frame = co_await readNoiseFrame(*raw_);
        if (!frame) co_return breakOff(frame.error(), false);
        if (frame->size() < kNoiseTagSize) co_return breakOff(refused("transport frame shorter than its tag"), true);
        plain_.clear();
        plainAt_ = 0;
        if (auto d = receive_.decrypt({}, *frame, plain_); !d) co_return breakOff(d.error(), true);
    }
    const std::size_t n = std::min(out.size(), plain_.size() - plainAt_);
    std::memcpy(out.data(), plain_.data() + plainAt_, n);
    plainAt_ += n;
    co_return n;
}

// Encrypts all of data into one buffer and sends it with a single raw write. The cipher's state
// advances with each frame, so frames must reach the wire in the order they were encrypted, which
// is why two writes must not overlap. A failed write breaks the connection for good, as the peer
// may have received only part of a frame.
asio::awaitable<Status> SecureConnection::write(std::span<const uint8_t> data) {
    if (broken_) co_return fail("secure connection closed");
    Bytes out;
    // Each frame adds 2 length bytes and a tag. 100,000 bytes need two frames, so 100,000 + 2 * 18
    // = 100,036 bytes are reserved and the loop does not reallocate.
    out.reserve(data.size() + (data.size() / kNoiseMaxPlaintext + 1) * (2 + kNoiseTagSize));
    // The body runs at least once, so an empty write still sends one frame that holds only a tag.
    do {
        const std::size_t n = std::min(data.size(), kNoiseMaxPlaintext);
        const std::size_t lenAt = out.size();
        // Leaves room for the length, which is filled in after encrypt() has appended the
        // ciphertext. lenAt is an index and not a pointer because out may grow in between.
        out.resize(lenAt + 2);
        if (auto e = send_.encrypt({}, data.first(n), out); !e) co_return breakOff(e.error(), true);
        const std::size_t len = out.size() - lenAt - 2;
        out[lenAt] = static_cast<uint8_t>(len >> 8);
        out[lenAt + 1] = static_cast<uint8_t>(len);
        data = data.subspan(n);
    } while (!data.empty());
    if (auto w = co_await raw_->write(out); !w) co_return breakOff(w.error(), false);
    co_return Status{};
}

void SecureConnection::close() {
    broken_ = true;
    raw_->close();
}

namespace {

asio::awaitable<Status> sendHandshake(ByteStream& raw, NoiseHandshake& hs, std::span<const uint8_t> payload) {
    auto msg = hs.writeMessage(payload);
    if (!msg) co_return std::unexpected(msg.error());
    Bytes frame;
    appendNoiseFrame(frame, *msg);
    co_return co_await raw.write(frame);
}

asio::awaitable<Result<Bytes>> receiveHandshake(ByteStream& raw, NoiseHandshake& hs) {
    auto frame = co_await readNoiseFrame(raw);
    if (!frame) co_return std::unexpected(frame.error());
    co_return hs.readMessage(*frame);
}

// The key the peer's payload proves, when it is the one we dialled.
Result<PublicKey> checkPeer(const NoiseHandshake& hs, const Bytes& payload, const std::optional<PeerId>& expected) {
    // remoteStatic() is set only once the message that carries the peer's static key has been
    // read: message 2 for the initiator, message 3 for the responder. Calling this earlier would
    // dereference an empty optional.
    auto key = verifyHandshakePayload(payload, *hs.remoteStatic());
    if (!key) return std::unexpected(key.error().wrap("noise"));
    if (expected && !expected->matches(*key))
        return std::unexpected(
            refused("the peer is " + PeerId::fromPublicKey(*key).toString() + ", not " + expected->toString()));
    return key;
}

// The handshake proper, after multistream agreed on "/noise". The
// responder's payload travels in message 2, the initiator's in message 3.
asio::awaitable<Result<std::unique_ptr<SecureConnection>>> runHandshake(std::unique_ptr<ByteStream> raw,
                                                                       const PrivateKey& identity, bool initiator,
                                                                       std::optional<PeerId> expected) {
    NoiseHandshake hs(initiator, X25519KeyPair::generate());
    // Our payload is tied to the static key generated just above, so it is made anew for each
    // handshake and cannot be reused for another.
    auto ours = makeHandshakePayload(identity, hs.localStaticPublic());
    if (!ours) co_return std::unexpected(ours.error());
    Result<PublicKey> key = std::unexpected(Error("noise: no payload"));
    if (initiator) {
        if (auto r = co_await sendHandshake(*raw, hs, {}); !r) co_return std::unexpected(r.error());
        auto p = co_await receiveHandshake(*raw, hs);
        if (!p) co_return std::unexpected(p.error());
        // The responder is checked before our own payload goes out, so a peer other than the
        // expected one is dropped without receiving it.
        key = checkPeer(hs, *p, expected);
        if (!key) co_return std::unexpected(key.error());
        if (auto r = co_await sendHandshake(*raw, hs, *ours); !r) co_return std::unexpected(r.error());
    } else {
        // Message 1 carries no payload worth reading; anything in it is ignored.
        if (auto p = co_await receiveHandshake(*raw, hs); !p) co_return std::unexpected(p.error());
        if (auto r = co_await sendHandshake(*raw, hs, *ours); !r) co_return std::unexpected(r.error());
        auto p = co_await receiveHandshake(*raw, hs);
        if (!p) co_return std::unexpected(p.error());
        key = checkPeer(hs, *p, expected);
        if (!key) co_return std::unexpected(key.error());
    }
    // The transport ciphers exist only after the third message, and only a verified key gets this
    // far; no SecureConnection is built for an unproven peer.
    auto ciphers = hs.split();
    if (!ciphers) co_return std::unexpected(ciphers.error());
    co_return std::make_unique<SecureConnection>(std::move(raw), std::move(*ciphers), std::move(*key));
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<SecureConnection>>> secureOutbound(std::unique_ptr<ByteStream> raw,
                                                                          const PrivateKey& identity,
                                                                          std::optional<PeerId> expected) {
    // A named string is needed because the span points at it across the suspension; as a local it
    // lives in the coroutine frame until the negotiation ends.
    const std::string noise(kNoiseProtocolId);
    auto proto = co_await multistreamSelect(*raw, std::span(&noise, 1));
    if (!proto) co_return std::unexpected(proto.error());
    co_return co_await runHandshake(std::move(raw), identity, true, std::move(expected));
}

asio::awaitable<Result<std::unique_ptr<SecureConnection>>> secureInbound(std::unique_ptr<ByteStream> raw,
                                                                         const PrivateKey& identity) {
    const std::string noise(kNoiseProtocolId);
    auto proto = co_await multistreamHandle(*raw, std::span(&noise, 1));
    if (!proto) co_return std::unexpected(proto.error());
    // A listener cannot know who is calling, so no expected id is passed; the caller learns it
    // from remotePeer().
    co_return co_await runHandshake(std::move(raw), identity, false, std::nullopt);
}

}  // namespace tlk::netstack
