/*
 * Converts multiaddrs between text, binary form and a list of components. Both parse and fromBytes
 * look up each protocol in one table, check its value and hand the component to append, which
 * extends bytes_ and components_ together so that the two always describe the same address.
 * Because bytes_ is built here in both cases, operator== can simply compare it. Values are checked
 * on the way in, and toString and peerId rely on that.
 */
#include "platform/netstack/multiaddr.h"

#include "platform/bch/base58.h"
#include "platform/netstack/ip_address.h"
#include "platform/netstack/varint.h"

#include <array>
#include <charconv>

namespace tlk::netstack {
namespace {

constexpr int kVariable = -1;
constexpr std::size_t kMaxDnsName = 255;

struct ProtocolInfo {
    Protocol code;
    std::string_view name;
    int size;  // value bytes; 0 for none, kVariable for a length-prefixed value
};

// A new protocol needs a row here and a case in both valueFromText and valueText, plus a rule in
// checkValue if some values must be refused.
constexpr std::array<ProtocolInfo, 7> kProtocols{{
    {Protocol::Ip4, "ip4", 4},
    {Protocol::Tcp, "tcp", 2},
    {Protocol::Ip6, "ip6", 16},
    {Protocol::Dns4, "dns4", kVariable},
    {Protocol::Dns6, "dns6", kVariable},
    {Protocol::P2pCircuit, "p2p-circuit", 0},
    {Protocol::P2p, "p2p", kVariable},
}};

const ProtocolInfo* byName(std::string_view name) {
    for (const auto& p : kProtocols)
        if (p.name == name) return &p;
    return nullptr;
}

const ProtocolInfo* byCode(uint64_t code) {
    for (const auto& p : kProtocols)
        if (static_cast<uint64_t>(p.code) == code) return &p;
    return nullptr;
}

bool isDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A plain decimal of at most `maxDigits`, without sign or leading zeros.
std::optional<uint32_t> decimal(std::string_view s, std::size_t maxDigits) {
    // Callers allow 3 or 5 digits, so the number fits in 32 bits and the conversion cannot fail.
    // Refusing leading zeros leaves each number one spelling; "0" itself passes.
    if (!isDigits(s) || s.size() > maxDigits || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    uint32_t v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

Result<Bytes> ip4Bytes(std::string_view s) {
    Bytes out;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        // The fourth part runs to the end of the text, so in "1.2.3.4.5" it is "4.5", which is not
        // a decimal and is refused.
        std::size_t dot = i < 3 ? s.find('.', start) : s.size();
        if (dot == std::string_view::npos) break;
        auto part = decimal(s.substr(start, dot - start), 3);
        if (!part || *part > 255) break;
        out.push_back(static_cast<uint8_t>(*part));
        start = dot + 1;
    }
    if (out.size() != 4 || start != s.size() + 1) return fail("invalid IPv4 address \"" + std::string(s) + "\"");
    return out;
}

Result<Bytes> ip6Bytes(std::string_view s) {
    auto a = IpAddress::parse(s);
    // A dotted IPv4 text is no IPv6 address, though its mapped form is.
    if (!a || s.find(':') == std::string_view::npos) return fail("invalid IPv6 address \"" + std::string(s) + "\"");
    return Bytes(a->bytes.begin(), a->bytes.end());
}

// Checks a value that must print as text that parses back to the same
// bytes.
Status checkValue(const ProtocolInfo& p, std::span<const uint8_t> v) {
    // Addresses and ports need no rule, as any bytes of the right size are valid and the size
    // comes from the table.
    if (p.code == Protocol::P2p) {
        auto id = PeerId::fromBytes(v);
        if (!id) return fail(id.error());
    } else if (p.code == Protocol::Dns4 || p.code == Protocol::Dns6) {
        // An empty name would vanish from the text form, because parse ignores empty segments.
        if (v.empty() || v.size() > kMaxDnsName) return fail("invalid host name length");
        // A slash inside a name would split it into two segments when the text is parsed again.
        for (uint8_t c : v)
            if (c == '/' || c == 0) return fail("invalid character in host name");
    }
    return {};
}

Result<Bytes> valueFromText(const ProtocolInfo& p, std::string_view s) {
    switch (p.code) {
        case Protocol::Ip4: return ip4Bytes(s);
        case Protocol::Ip6: return ip6Bytes(s);
        case Protocol::Tcp: {
            auto port = decimal(s, 5);
            if (!port || *port > 65535) return fail("invalid tcp port \"" + std::string(s) + "\"");
            // Ports are stored high byte first: 4001 is 0x0FA1 and becomes 0F A1.
            return Bytes{static_cast<uint8_t>(*port >> 8), static_cast<uint8_t>(*port)};
        }
        case Protocol::Dns4:
        case Protocol::Dns6: {
            Bytes name(s.begin(), s.end());
            if (auto ok = checkValue(p, name); !ok) return fail(ok.error());
            return name;
        }
        case Protocol::P2p: {
            auto id = PeerId::parse(s);
            if (!id) return fail(id.error());
            return id->bytes();
        }
        case Protocol::P2pCircuit: break;
    }
    return Bytes{};
}

// Indexes v without checking its length, so it must be given only values from stored components,
// whose fixed sizes were ensured when they were read.
std::string valueText(Protocol p, std::span<const uint8_t> v) {
    switch (p) {
        case Protocol::Ip4: return IpAddress::v4(v[0], v[1], v[2], v[3]).toString();
        case Protocol::Ip6: {
            std::array<uint8_t, 16> b;
            std::copy(v.begin(), v.end(), b.begin());
            return ip6Text(b);
        }
        case Protocol::Tcp: return std::to_string((v[0] << 8) | v[1]);
        case Protocol::Dns4:
        case Protocol::Dns6: return std::string(v.begin(), v.end());
        case Protocol::P2p: return bch::base58Encode(v);
        case Protocol::P2pCircuit: break;
    }
    return {};
}

}  // namespace

void Multiaddr::append(Component c) {
    appendUvarint(bytes_, static_cast<uint64_t>(c.protocol));
    if (byCode(static_cast<uint64_t>(c.protocol))->size == kVariable) appendUvarint(bytes_, c.value.size());
    bytes_.insert(bytes_.end(), c.value.begin(), c.value.end());
    components_.push_back(std::move(c));
}

Result<Multiaddr> Multiaddr::parse(std::string_view text) {
    // Bounds the work before the text is split. The binary limit can be tested only once the
    // address is built, at the end.
    if (text.size() > 4 * kMaxMultiaddrBytes) return fail("multiaddr text too long");
    if (!text.empty() && text[0] != '/') return fail("multiaddr must start with \"/\"");
    std::vector<std::string_view> parts;
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t slash = text.find('/', pos);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > pos) parts.push_back(text.substr(pos, slash - pos));
        pos = slash + 1;
    }
    Multiaddr m;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const ProtocolInfo* p = byName(parts[i]);
        if (!p) return fail("unknown protocol " + std::string(parts[i]));
        Bytes value;
        if (p->size != 0) {
            if (i + 1 == parts.size()) return fail("component " + std::string(p->name) + " is missing its value");
            // The segment after the name is always taken as its value, even if it spells a
            // protocol: "/dns4/tcp/tcp/1" is host "tcp", port 1.
            auto v = valueFromText(*p, parts[++i]);
            if (!v) return fail(v.error());
            value = std::move(*v);
        }
        m.append({p->code, std::move(value)});
    }
    if (m.bytes_.size() > kMaxMultiaddrBytes) return fail("multiaddr too long");
    return m;
}

Result<Multiaddr> Multiaddr::fromBytes(std::span<const uint8_t> bytes) {
    if (bytes.size() > kMaxMultiaddrBytes) return fail("multiaddr too long");
    Multiaddr m;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        auto code = readUvarint(bytes, pos);
        if (!code) return fail("multiaddr truncated");
        const ProtocolInfo* p = byCode(*code);
        if (!p) return fail("unknown protocol code " + std::to_string(*code));
        // For kVariable the cast turns -1 into a huge number, which the length read below must
        // replace.
        uint64_t size = static_cast<uint64_t>(p->size);
        if (p->size == kVariable) {
            auto len = readUvarint(bytes, pos);
            if (!len) return fail("multiaddr truncated");
            size = *len;
        }
        // Compared with the bytes left, since adding a length chosen by the sender to pos could
        // overflow.
        if (size > bytes.size() - pos) return fail("multiaddr truncated");
        auto value = bytes.subspan(pos, size);
        pos += size;
        if (auto ok = checkValue(*p, value); !ok) return fail(ok.error());
        // Rebuilt rather than copied: a varint with needless continuation
        // bytes would otherwise give one address two binary forms.
        m.append({p->code, Bytes(value.begin(), value.end())});
    }
    return m;
}

std::string Multiaddr::toString() const {
    if (components_.empty()) return "/";
    std::string out;
    for (const auto& c : components_) {
        const ProtocolInfo* p = byCode(static_cast<uint64_t>(c.protocol));
        out += '/';
        out += p->name;
        if (p->size != 0) {
            out += '/';
            out += valueText(c.protocol, c.value);
        }
    }
    return out;
}

std::optional<PeerId> Multiaddr::peerId() const {
    // Searched from the end because a relayed address such as /p2p/R/p2p-circuit/p2p/T names the
    // relay R before the target T. Calling value() relies on the id having been validated when its
    // component was added.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it)
        if (it->protocol == Protocol::P2p) return PeerId::fromBytes(it->value).value();
    return std::nullopt;
}

}  // namespace tlk::netstack
