// Payloads of the players' peer messages: one type byte, then the message's
// proto3 encoding (default fields left out). The records of api_layer.h are
// converted here, at the edge; nothing else sees the generated classes.
//
// Decoding is all or nothing: a body that does not parse (truncated, a field
// of the wrong wire type, a string that is not UTF-8) is an error and the
// record is left untouched. Names other players chose (a chat line's
// `Username`, a boat entry's `VehicleName` and `PlayerName`) come out with
// their control characters replaced (utils::ReplaceControlCharacters), once
// here for every place that shows them; a chat line's name and text come out
// cut to kMaxChatName and kMaxChatText bytes at a character boundary. Plain
// functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "p2p/api_layer.h"

namespace tlk::p2p::msg {

using Bytes = std::vector<uint8_t>;

enum MsgType : uint8_t {
    ChatType = 1,
    LotteryProvideStateRequestType = 2,
    LotteryProvideStateResponseType = 3,
    BoatOnRouteType = 4,
    FightLockChallengeType = 5,
    FightLockChallengeResponseType = 6,
    DbSyncRequestType = 7,
    LotteryWinInfoType = 8,
    GtfSeedRequestType = 9,
    GtfSeedResponseType = 10,
};

// Type byte and body.
Result<Bytes> encodePayload(const Chat& m);
Result<Bytes> encodePayload(const LotteryProvideStateRequest& m);
Result<Bytes> encodePayload(const LotteryProvideStateResponse& m);
Result<Bytes> encodePayload(const BoatEntry& m);
Result<Bytes> encodePayload(const FightLockChallenge& m);
Result<Bytes> encodePayload(const FightLockChallengeResponse& m);
Result<Bytes> encodePayload(const DbSyncRequest& m);
Result<Bytes> encodePayload(const LotteryWinInfo& m);
Result<Bytes> encodePayload(const GtfSeedRequest& m);
Result<Bytes> encodePayload(const GtfSeedResponse& m);

// The body alone (without the type byte).
Status decodeBody(std::span<const uint8_t> body, Chat& out);
Status decodeBody(std::span<const uint8_t> body, LotteryProvideStateRequest& out);
Status decodeBody(std::span<const uint8_t> body, LotteryProvideStateResponse& out);
Status decodeBody(std::span<const uint8_t> body, BoatEntry& out);
Status decodeBody(std::span<const uint8_t> body, FightLockChallenge& out);
Status decodeBody(std::span<const uint8_t> body, FightLockChallengeResponse& out);
Status decodeBody(std::span<const uint8_t> body, DbSyncRequest& out);
Status decodeBody(std::span<const uint8_t> body, LotteryWinInfo& out);
Status decodeBody(std::span<const uint8_t> body, GtfSeedRequest& out);
Status decodeBody(std::span<const uint8_t> body, GtfSeedResponse& out);

}  // namespace tlk::p2p::msg
