/*
 * Translates between KadMessage and its protobuf wire form. Encoding writes both peer lists in
 * full, while decoding checks the size, parses, refuses unknown message types and then passes both
 * lists through one bounded routine. The list limits therefore act on reading alone: a longer list
 * can be sent, but decoding it here keeps just the first valid entries.
 */
#include "platform/netstack/kad_message.h"

#include "platform/netstack/proto/kad.pb.h"

namespace tlk::netstack {
namespace {

std::span<const uint8_t> kadBytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

void putPeer(pb::Message_Peer& out, const KadPeer& p) {
    out.set_id(p.id.bytes().data(), p.id.bytes().size());
    for (const auto& a : p.addrs) out.add_addrs(a.bytes().data(), a.bytes().size());
    out.set_connection(static_cast<pb::Message_ConnectionType>(p.connection));
}

template <class List>
std::vector<KadPeer> takePeers(const List& list) {
    std::vector<KadPeer> out;
    for (const auto& p : list) {
        // The cap counts accepted peers, so a malformed id uses up no slot: with 25 entries of
        // which the first 3 are bad, entries 4 to 23 are kept.
        if (out.size() == kMaxKadPeersPerList) break;
        auto id = PeerId::fromBytes(kadBytes(p.id()));
        if (!id) continue;
        KadPeer peer{std::move(*id), {}, KadConnection::NotConnected};
        // An unknown connection value costs the peer nothing but that hint; it stays NotConnected.
        if (pb::Message_ConnectionType_IsValid(p.connection()))
            peer.connection = static_cast<KadConnection>(p.connection());
        for (const auto& raw : p.addrs()) {
            if (peer.addrs.size() == kMaxKadAddrsPerPeer) break;
            if (auto a = Multiaddr::fromBytes(kadBytes(raw))) peer.addrs.push_back(std::move(*a));
        }
        out.push_back(std::move(peer));
    }
    return out;
}

}  // namespace

Bytes encodeKadMessage(const KadMessage& m) {
    pb::Message out;
    out.set_type(static_cast<pb::Message_MessageType>(m.type));
    out.set_key(m.key.data(), m.key.size());
    for (const auto& p : m.closerPeers) putPeer(*out.add_closerpeers(), p);
    for (const auto& p : m.providerPeers) putPeer(*out.add_providerpeers(), p);
    Bytes bytes(out.ByteSizeLong());
    out.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()));
    return bytes;
}

Result<KadMessage> decodeKadMessage(std::span<const uint8_t> bytes) {
    // Checked before parsing, which also keeps the cast to int below in range.
    if (bytes.size() > kMaxKadMessage) return fail("the DHT message is over 1 MiB");
    pb::Message in;
    if (!in.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) return fail("the DHT message does not decode");
    if (!pb::Message_MessageType_IsValid(in.type()))
        return fail("the DHT message has the unknown type " + std::to_string(in.type()));
    KadMessage m;
    m.type = static_cast<KadType>(in.type());
    m.key.assign(in.key().begin(), in.key().end());
    // Just the presence of a record is noted; its content goes away with the parsed message.
    m.hasRecord = in.has_record();
    m.closerPeers = takePeers(in.closerpeers());
    m.providerPeers = takePeers(in.providerpeers());
    return m;
}

}  // namespace tlk::netstack
