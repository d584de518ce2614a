/*
 * Translates hop and stop messages between plain structs and their protobuf wire form. The
 * encoders copy the fields that are set into a pb message and serialize it. The decoders first
 * pass the bytes through parse, which checks size, syntax and type, and then copy the fields out.
 * Both protocols share the helpers for peers, addresses and limits, so a change to one of those
 * affects both. Bad input comes back as an error result, and no state is kept between calls.
 */
#include "platform/netstack/relay_message.h"

#include "platform/netstack/proto/circuit.pb.h"

#include <string>

namespace tlk::netstack {
namespace {

// The view borrows the string's storage, so s must outlive it and stay unchanged while it is in
// use.
std::span<const uint8_t> relayBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

template <class List>
std::vector<Multiaddr> takeAddrs(const List& list) {
    std::vector<Multiaddr> out;
    for (const auto& raw : list) {
        // The cap counts decoded addresses, not entries read: with 3 malformed entries followed by
        // 12 good ones, the first 10 good ones are kept.
        if (out.size() == kMaxRelayAddrs) break;
        if (auto a = Multiaddr::fromBytes(relayBytes(raw))) out.push_back(std::move(*a));
    }
    return out;
}

void putPeer(pb::RelayPeer& out, const RelayPeer& p) {
    out.set_id(p.id.bytes().data(), p.id.bytes().size());
    for (const auto& a : p.addrs) out.add_addrs(a.bytes().data(), a.bytes().size());
}

Result<RelayPeer> takePeer(const pb::RelayPeer& in) {
    auto id = PeerId::fromBytes(relayBytes(in.id()));
    if (!id) return fail("the relay message names a peer whose id does not decode");
    return RelayPeer{std::move(*id), takeAddrs(in.addrs())};
}

void putLimit(pb::Limit& out, const RelayLimit& l) {
    // Zero stands for no limit and is expressed by leaving the field out.
    if (l.durationSeconds) out.set_duration(l.durationSeconds);
    if (l.dataBytes) out.set_data(l.dataBytes);
}

RelayLimit takeLimit(const pb::Limit& in) { return RelayLimit{in.duration(), in.data()}; }

template <class Message>
Bytes serialize(const Message& m) {
    Bytes bytes(m.ByteSizeLong());
    m.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

template <class Message>
Status parse(Message& m, std::span<const uint8_t> bytes) {
    // Checked before parsing, so protobuf never builds objects from an oversized message, and the
    // cast to int below cannot overflow. Exactly 4096 bytes still passes.
    if (bytes.size() > kMaxRelayMessage) return fail("the relay message is over 4 KiB");
    if (!m.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return fail("the relay message does not decode");
    // An enum value proto2 does not know lands among the unknown fields, so
    // has_type() is false for it as for a missing type.
    if (!m.has_type()) return fail("the relay message has no known type");
    return {};
}

}  // namespace

// The switch has no default: a RelayStatus made by a cast can hold a number outside the
// enumerators, and such a value falls through to UNKNOWN.
std::string_view relayStatusName(RelayStatus s) {
    switch (s) {
        case RelayStatus::Unused: return "UNUSED";
        case RelayStatus::Ok: return "OK";
        case RelayStatus::ReservationRefused: return "RESERVATION_REFUSED";
        case RelayStatus::ResourceLimitExceeded: return "RESOURCE_LIMIT_EXCEEDED";
        case RelayStatus::PermissionDenied: return "PERMISSION_DENIED";
        case RelayStatus::ConnectionFailed: return "CONNECTION_FAILED";
        case RelayStatus::NoReservation: return "NO_RESERVATION";
        case RelayStatus::MalformedMessage: return "MALFORMED_MESSAGE";
        case RelayStatus::UnexpectedMessage: return "UNEXPECTED_MESSAGE";
    }
    return "UNKNOWN";
}

Bytes encodeHopMessage(const HopMessage& m) {
    pb::HopMessage out;
    // The cast carries the number over unchanged, so the enumerators of HopMessage::Type must keep
    // the same numbers as the protobuf enum.
    out.set_type(static_cast<pb::HopMessage_Type>(m.type));
    if (m.peer) putPeer(*out.mutable_peer(), *m.peer);
    if (m.reservation) {
        auto& r = *out.mutable_reservation();
        r.set_expire(m.reservation->expire);
        for (const auto& a : m.reservation->addrs) r.add_addrs(a.bytes().data(), a.bytes().size());
        // An empty voucher is left off the wire instead of being sent as an empty field.
        if (!m.reservation->voucher.empty()) r.set_voucher(m.reservation->voucher.data(), m.reservation->voucher.size());
    }
    if (m.limit) putLimit(*out.mutable_limit(), *m.limit);
    if (m.status) out.set_status(static_cast<pb::RelayStatus>(*m.status));
    return serialize(out);
}

Result<HopMessage> decodeHopMessage(std::span<const uint8_t> bytes) {
    pb::HopMessage in;
    if (auto ok = parse(in, bytes); !ok) return std::unexpected(ok.error());
    HopMessage m;
    m.type = static_cast<HopMessage::Type>(in.type());
    // Fields are not matched against the type here: a CONNECT without a peer decodes successfully
    // with m.peer unset, so the caller has to test for it.
    if (in.has_peer()) {
        auto p = takePeer(in.peer());
        if (!p) return std::unexpected(p.error());
        m.peer = std::move(*p);
    }
    if (in.has_reservation()) {
        const auto& r = in.reservation();
        m.reservation = RelayReservation{r.expire(), takeAddrs(r.addrs()), Bytes(r.voucher().begin(), r.voucher().end())};
    }
    if (in.has_limit()) m.limit = takeLimit(in.limit());
    // A status number the schema does not know leaves has_status() false, so m.status stays unset
    // just as when none was sent.
    if (in.has_status()) m.status = static_cast<RelayStatus>(in.status());
    return m;
}

Bytes encodeStopMessage(const StopMessage& m) {
    pb::StopMessage out;
    out.set_type(static_cast<pb::StopMessage_Type>(m.type));
    if (m.peer) putPeer(*out.mutable_peer(), *m.peer);
    if (m.limit) putLimit(*out.mutable_limit(), *m.limit);
    if (m.status) out.set_status(static_cast<pb::RelayStatus>(*m.status));
    return serialize(out);
}

Result<StopMessage> decodeStopMessage(std::span<const uint8_t> bytes) {
    pb::StopMessage in;
    if (auto ok = parse(in, bytes); !ok) return std::unexpected(ok.error());
    StopMessage m;
    // Type 1 is STATUS here but CONNECT in a hop message, so the caller must choose the decoder by
    // the stream's protocol.
    m.type = static_cast<StopMessage::Type>(in.type());
    if (in.has_peer()) {
        auto p = takePeer(in.peer());
        if (!p) return std::unexpected(p.error());
        m.peer = std::move(*p);
    }
    if (in.has_limit()) m.limit = takeLimit(in.limit());
    if (in.has_status()) m.status = static_cast<RelayStatus>(in.status());
    return m;
}

}  // namespace tlk::netstack
