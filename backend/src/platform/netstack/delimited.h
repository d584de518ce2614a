// Messages framed by an unsigned-varint length, as identify and the DHT send
// them. The length is checked against the caller's limit before anything is
// allocated for the body. Blocking, on a host stream; handler threads and
// callers may use them, never the host's I/O thread. The coroutine forms
// on a byte stream are for the I/O thread itself.
#pragma once

#include "base/result.h"
#include "platform/netstack/host.h"

#include <cstddef>
#include <span>

namespace tlk::netstack {

// One message of at most max bytes. At the peer's end of stream before the
// first byte, an error and s.atEnd().
Result<Bytes> readDelimited(PeerStream& s, std::size_t max);
Status writeDelimited(PeerStream& s, std::span<const uint8_t> message);

asio::awaitable<Result<Bytes>> readDelimited(ByteStream& s, std::size_t max);
asio::awaitable<Status> writeDelimited(ByteStream& s, std::span<const uint8_t> message);

}  // namespace tlk::netstack
