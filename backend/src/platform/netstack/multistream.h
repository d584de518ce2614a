// multistream-select 1.0 messages: an unsigned-varint length, then the text
// and "\n". The dialer sends the header "/multistream/1.0.0" and proposes a
// protocol; the listener sends the header, then echoes a protocol it speaks
// or answers "na". This part only encodes and takes messages off a buffer;
// the negotiation over a stream is in secure_conn.h.
//
// A message is at most 1,024 bytes (newline included) and a listener hears
// at most 8 proposals, so a peer cannot make us buffer or loop without end.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::netstack {

inline constexpr std::string_view kMultistreamHeader = "/multistream/1.0.0";
inline constexpr std::string_view kMultistreamNa = "na";
inline constexpr std::size_t kMaxMultistreamLine = 1024;
inline constexpr int kMaxMultistreamProposals = 8;

void appendMultistreamMessage(std::vector<uint8_t>& out, std::string_view text);

// Takes the first whole message off the front of buf and returns its text
// without the newline; nullopt when buf does not yet hold a whole one. A
// message that is too long, empty or not ended by "\n" is an error.
Result<std::optional<std::string>> takeMultistreamMessage(std::vector<uint8_t>& buf);

}  // namespace tlk::netstack
