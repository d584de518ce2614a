/*
 * Turns message records into wire payloads and back by way of the generated protobuf classes. A
 * payload is one type byte followed by the protobuf body: finish writes both, while decodeBody
 * expects the body alone, without the type byte or a trailing signature. Encoding fills a protobuf
 * object, adds the header with setBase and ends in finish. Decoding starts with parse and writes
 * to the output only when that succeeds. Some texts from peers are also cleaned or cut while
 * decoding.
 */
#include "p2p/msg/codec.h"

#include "p2p/msg/tlk.pb.h"
#include "utils/utils.h"

namespace tlk::p2p::msg {
namespace pb = ::tidelurker_v1_0;

namespace {

void toPb(const BaseMsg& b, pb::BaseMsg* out) {
    out->set_ttl(b.Ttl);
    out->set_senderid(b.SenderId);
}

// A body without a header gives a counter of 0 and an empty sender, not an error. Rejecting that
// is left to the caller, as decodeFrom in the api layer does.
BaseMsg fromPb(const pb::BaseMsg& b) { return {b.ttl(), b.senderid()}; }

// Proto3 leaves an empty header out, as it does any default field.
template <class P>
void setBase(const BaseMsg& b, P& p) {
    // mutable_base() marks the header as present even if nothing is set in it, which would add
    // bytes to the body, so the test has to come first.
    if (b.Ttl != 0 || !b.SenderId.empty()) toPb(b, p.mutable_base());
}

template <class P>
Result<Bytes> finish(MsgType type, const P& p) {
    // SerializeToArray takes the size as an int, hence the limit. A body of 20 bytes gives a
    // payload of 21 with the type at index 0; a record with only default values gives the type
    // byte alone.
    const std::size_t size = p.ByteSizeLong();
    if (size > static_cast<std::size_t>(INT32_MAX)) return fail("the message is too large to encode");
    Bytes out(1 + size);
    out[0] = type;
    if (!p.SerializeToArray(out.data() + 1, static_cast<int>(size))) return fail("the message does not encode");
    return out;
}

template <class P>
Status parse(std::span<const uint8_t> body, P& p, const char* what) {
    // The size is tested first, so the cast to int never sees a value that does not fit. An empty
    // body is valid Proto3 and decodes to default values.
    if (body.size() > static_cast<std::size_t>(INT32_MAX) || !p.ParseFromArray(body.data(), static_cast<int>(body.size())))
        return fail(std::string("the ") + what + " body does not decode");
    return {};
}

}  // namespace

// Nothing is cut here; a line that is too long has to be shortened before encoding, as sendChat
// does with the message text.
Result<Bytes> encodePayload(const Chat& m) {
    pb::Chat p;
    setBase(m.Base, p);
    p.set_filter(m.Filter);
    p.set_username(m.Username);
    p.set_message(m.Message);
    return finish(ChatType, p);
}

Result<Bytes> encodePayload(const LotteryProvideStateRequest& m) {
    pb::LotteryProvideStateRequest p;
    setBase(m.Base, p);
    p.set_rqtime(m.RqTime);
    return finish(LotteryProvideStateRequestType, p);
}

Result<Bytes> encodePayload(const LotteryProvideStateResponse& m) {
    pb::LotteryProvideStateResponse p;
    setBase(m.Base, p);
    p.set_pubbchaddress(m.PubBchAddress);
    p.set_accountbalance(m.AccountBalance);
    return finish(LotteryProvideStateResponseType, p);
}

// This serves both boat broadcasts and database sync answers. A field added to BoatEntry needs a
// line here and one in the matching decodeBody, or it arrives with its default value.
Result<Bytes> encodePayload(const BoatEntry& m) {
    pb::BoatEntry p;
    setBase(m.Base, p);
    p.set_transactionhash(m.TransactionHash);
    p.set_prevtransactionhash(m.PrevTransactionHash);
    p.set_othervehicletransactionhash(m.OtherVehicleTransactionHash);
    p.set_vehiclecode(m.VehicleCode);
    p.set_playerprofession(m.PlayerProfession);
    p.set_healthpoints(m.HealthPoints);
    p.set_crewcount(m.CrewCount);
    // add_weapons() returns a pointer into p, which owns the element. The order of the list is
    // kept on the wire.
    for (const auto& w : m.Weapons) {
        auto* o = p.add_weapons();
        o->set_level(w.Level);
        o->set_ammo(w.Ammo);
    }
    for (const auto& i : m.Inventory) {
        auto* o = p.add_inventory();
        o->set_code(i.Code);
        o->set_quantity(i.Quantity);
        o->set_tier(i.Tier);
    }
    p.set_hasshipradar(m.HasShipRadar);
    p.set_level(m.Level);
    p.set_routestartpoint(m.RouteStartPoint);
    p.set_routedestinationpoint(m.RouteDestinationPoint);
    p.set_routestartblock(m.RouteStartBlock);
    p.set_routeendblock(m.RouteEndBlock);
    p.set_maxinventory(m.MaxInventory);
    p.set_lockcount(m.LockCount);
    p.set_lockhash(m.LockHash);
    p.set_entrytype(m.EntryType);
    p.set_vehiclename(m.VehicleName);
    p.set_playername(m.PlayerName);
    p.set_iswinner(m.IsWinner);
    p.set_fightlog(m.FightLog);
    p.set_vehiclespeedfactor(m.VehicleSpeedFactor);
    return finish(BoatOnRouteType, p);
}

Result<Bytes> encodePayload(const FightLockChallenge& m) {
    pb::FightLockChallenge p;
    setBase(m.Base, p);
    p.set_transactionhash(m.TransactionHash);
    p.set_challengedtransactionhash(m.ChallengedTransactionHash);
    p.set_lockcount(m.LockCount);
    return finish(FightLockChallengeType, p);
}

Result<Bytes> encodePayload(const FightLockChallengeResponse& m) {
    pb::FightLockChallengeResponse p;
    setBase(m.Base, p);
    p.set_transactionhash(m.TransactionHash);
    p.set_response(m.Response);
    return finish(FightLockChallengeResponseType, p);
}

Result<Bytes> encodePayload(const DbSyncRequest& m) {
    pb::DbSyncRequest p;
    setBase(m.Base, p);
    p.set_rqtime(m.RqTime);
    return finish(DbSyncRequestType, p);
}

Result<Bytes> encodePayload(const LotteryWinInfo& m) {
    pb::LotteryWinInfo p;
    setBase(m.Base, p);
    p.set_amount(m.Amount);
    // Type is a field of the record itself. The message type goes to finish separately and ends up
    // in byte 0.
    p.set_type(m.Type);
    return finish(LotteryWinInfoType, p);
}

Result<Bytes> encodePayload(const GtfSeedRequest& m) {
    pb::GtfSeedRequest p;
    setBase(m.Base, p);
    p.set_rqtime(m.RqTime);
    return finish(GtfSeedRequestType, p);
}

Result<Bytes> encodePayload(const GtfSeedResponse& m) {
    pb::GtfSeedResponse p;
    setBase(m.Base, p);
    p.set_numberofboatsonroute(m.NumberOfBoatsOnRoute);
    p.set_pubbchaddress(m.PubBchAddress);
    p.set_currenttier(m.CurrentTier);
    return finish(GtfSeedResponseType, p);
}

Status decodeBody(std::span<const uint8_t> body, Chat& out) {
    pb::Chat p;
    if (auto s = parse(body, p, "chat"); !s) return s;
    // The values are matched by position, so they must follow the order of the struct's members.
    // Two neighbouring strings that trade places would still compile.
    out = {fromPb(p.base()), p.filter(), p.username(), p.message()};
    // Done before the cut, so the limit applies to the name as it will be kept.
    utils::ReplaceControlCharacters(out.Username);
    // The cut falls between characters: with a limit of 5, four ASCII letters and a two-byte
    // character become 4 bytes, not 5.
    out.Username.resize(utils::Utf8CutLength(out.Username, kMaxChatName));
    // The sender applies the same limit, but a peer may run other code, so it is enforced again
    // here. Control characters stay in the message, which is why the api layer filters it for the
    // log.
    out.Message.resize(utils::Utf8CutLength(out.Message, kMaxChatText));
    return {};
}

Status decodeBody(std::span<const uint8_t> body, LotteryProvideStateRequest& out) {
    pb::LotteryProvideStateRequest p;
    if (auto s = parse(body, p, "lottery state request"); !s) return s;
    // The time is the sender's own and is passed on without a check against the local clock.
    out = {fromPb(p.base()), p.rqtime()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, LotteryProvideStateResponse& out) {
    pb::LotteryProvideStateResponse p;
    if (auto s = parse(body, p, "lottery state response"); !s) return s;
    out = {fromPb(p.base()), p.pubbchaddress(), p.accountbalance()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, BoatEntry& out) {
    pb::BoatEntry p;
    if (auto s = parse(body, p, "boat entry"); !s) return s;
    // Filled by name instead of by position, since the record has so many fields, and moved to the
    // output as a whole at the end.
    BoatEntry e;
    e.Base = fromPb(p.base());
    e.TransactionHash = p.transactionhash();
    e.PrevTransactionHash = p.prevtransactionhash();
    e.OtherVehicleTransactionHash = p.othervehicletransactionhash();
    e.VehicleCode = p.vehiclecode();
    e.PlayerProfession = p.playerprofession();
    e.HealthPoints = p.healthpoints();
    e.CrewCount = p.crewcount();
    // This counts elements already parsed, not a number the peer merely claims, so the memory
    // reserved matches what really arrived.
    e.Weapons.reserve(p.weapons_size());
    for (const auto& w : p.weapons()) e.Weapons.push_back({w.level(), w.ammo()});
    e.Inventory.reserve(p.inventory_size());
    for (const auto& i : p.inventory()) e.Inventory.push_back({i.code(), i.quantity(), i.tier()});
    e.HasShipRadar = p.hasshipradar();
    e.Level = p.level();
    e.RouteStartPoint = p.routestartpoint();
    e.RouteDestinationPoint = p.routedestinationpoint();
    e.RouteStartBlock = p.routestartblock();
    e.RouteEndBlock = p.routeendblock();
    e.MaxInventory = p.maxinventory();
    e.LockCount = p.lockcount();
    e.LockHash = p.lockhash();
    e.EntryType = p.entrytype();
    e.VehicleName = p.vehiclename();
    e.PlayerName = p.playername();
    // Only these two names have their control characters replaced; other texts such as FightLog
    // stay as received.
    utils::ReplaceControlCharacters(e.VehicleName);
    utils::ReplaceControlCharacters(e.PlayerName);
    e.IsWinner = p.iswinner();
    e.FightLog = p.fightlog();
    e.VehicleSpeedFactor = p.vehiclespeedfactor();
    out = std::move(e);
    return {};
}

Status decodeBody(std::span<const uint8_t> body, FightLockChallenge& out) {
    pb::FightLockChallenge p;
    if (auto s = parse(body, p, "fight lock challenge"); !s) return s;
    // The challenger's hash comes before the challenged one, as in the struct. Swapping them would
    // reverse the roles without a compile error.
    out = {fromPb(p.base()), p.transactionhash(), p.challengedtransactionhash(), p.lockcount()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, FightLockChallengeResponse& out) {
    pb::FightLockChallengeResponse p;
    if (auto s = parse(body, p, "fight lock challenge response"); !s) return s;
    out = {fromPb(p.base()), p.transactionhash(), p.response()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, DbSyncRequest& out) {
    pb::DbSyncRequest p;
    if (auto s = parse(body, p, "database sync request"); !s) return s;
    out = {fromPb(p.base()), p.rqtime()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, LotteryWinInfo& out) {
    pb::LotteryWinInfo p;
    if (auto s = parse(body, p, "lottery win"); !s) return s;
    // The amount and type are taken over as received, with no range check.
    out = {fromPb(p.base()), p.amount(), p.type()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, GtfSeedRequest& out) {
    pb::GtfSeedRequest p;
    if (auto s = parse(body, p, "seed request"); !s) return s;
    // Whether the header's sender is genuine is not decided here; Process compares it with the
    // frame's after decoding.
    out = {fromPb(p.base()), p.rqtime()};
    return {};
}

Status decodeBody(std::span<const uint8_t> body, GtfSeedResponse& out) {
    pb::GtfSeedResponse p;
    if (auto s = parse(body, p, "seed response"); !s) return s;
    // A count or tier the peer left out reads as 0, so a missing value cannot be told from a real
    // zero.
    out = {fromPb(p.base()), p.numberofboatsonroute(), p.pubbchaddress(), p.currenttier()};
    return {};
}

}  // namespace tlk::p2p::msg
