// The secure channel of the peer stack: a connection upgraded by
// multistream-select ("/noise") and libp2p's Noise XX handshake, which knows
// the remote peer id and carries bytes encrypted. It is not multiplexed; the
// muxer is negotiated over it by multistream like any other protocol.
//
// Wire format after the handshake: frames of a 2-byte big-endian length and
// at most 65,535 bytes of ciphertext (16 of them the tag); larger writes are
// split. A frame that is shorter than the tag or fails to decrypt, or a
// nonce counter at its end, closes the connection.
//
// All operations run on the stream's executor, one reader and one writer at
// a time. Deadlines are the caller's (the transport closes a stream whose
// upgrade runs late, which ends every pending operation).
#pragma once

#include "base/result.h"
#include "platform/netstack/byte_stream.h"
#include "platform/netstack/keys.h"
#include "platform/netstack/noise.h"
#include "platform/netstack/peer_id.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tlk::netstack {

inline constexpr std::string_view kNoiseProtocolId = "/noise";

// Dialer side of multistream-select: sends the header with the first
// proposal in one write, then waits for the listener's header and answer,
// trying the next protocol on "na". Returns the protocol agreed on.
asio::awaitable<Result<std::string>> multistreamSelect(ByteStream& stream, std::span<const std::string> protocols);
// Listener side: reads the dialer's header and proposals (pipelined ones
// included) and echoes the first one it supports. A failed write is not an
// error here: an optimistic dialer may already be gone, and the next read
// tells. Bytes after the agreed proposal stay in the stream.
asio::awaitable<Result<std::string>> multistreamHandle(ByteStream& stream, std::span<const std::string> supported);

class SecureConnection final : public ByteStream {
public:
    SecureConnection(std::unique_ptr<ByteStream> raw, NoiseHandshake::Ciphers ciphers, PublicKey remoteKey);

    const PeerId& remotePeer() const { return remotePeer_; }
    const PublicKey& remoteKey() const { return remoteKey_; }
    // Keeps ticket alive for as long as the connection (an admission
    // count), or until its owner takes it back.
    void attach(std::shared_ptr<void> ticket) { ticket_ = std::move(ticket); }
    std::shared_ptr<void> detach() { return std::move(ticket_); }

    asio::awaitable<Result<std::size_t>> readSome(std::span<uint8_t> out) override;
    asio::awaitable<Status> write(std::span<const uint8_t> data) override;
    void close() override;
    std::optional<asio::ip::tcp::endpoint> remoteEndpoint() const override { return raw_->remoteEndpoint(); }

private:
    // Closes the connection for good: what follows a bad frame cannot be
    // trusted. Faults of the peer's (or an exhausted nonce) are logged;
    // plain I/O ends are the reader's to report.
    std::unexpected<Error> breakOff(Error e, bool peerFault);

    std::unique_ptr<ByteStream> raw_;
    NoiseCipher send_;
    NoiseCipher receive_;
    PublicKey remoteKey_;
    PeerId remotePeer_;
    Bytes plain_;  // decrypted bytes not yet read
    std::size_t plainAt_ = 0;
    bool broken_ = false;
    std::shared_ptr<void> ticket_;
};

// Runs multistream ("/noise") and the Noise handshake as the dialer. With
// expected set, a peer whose id differs is refused.
asio::awaitable<Result<std::unique_ptr<SecureConnection>>> secureOutbound(std::unique_ptr<ByteStream> raw,
                                                                          const PrivateKey& identity,
                                                                          std::optional<PeerId> expected);
// The same as the listener.
asio::awaitable<Result<std::unique_ptr<SecureConnection>>> secureInbound(std::unique_ptr<ByteStream> raw,
                                                                         const PrivateKey& identity);

// One Noise message framed by its 2-byte length; used by the handshake and
// by tests that play a peer.
asio::awaitable<Result<Bytes>> readNoiseFrame(ByteStream& stream);
void appendNoiseFrame(Bytes& out, std::span<const uint8_t> message);

}  // namespace tlk::netstack
