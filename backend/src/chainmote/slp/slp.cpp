/*
 * Turns the bytes of an OP_RETURN script into a typed token message, and builds SEND scripts in
 * the same encoding. ParseSLP has readChunks cut the script into pushes, checks magic and token
 * type, then hands the chunks to the parser of GENESIS, MINT or SEND, which checks each field
 * before it copies it into the result. ParseResult then answers which output gets how many tokens.
 * Numbers inside chunks are big-endian, while the length fields of PUSHDATA are little-endian.
 */
#include "chainmote/slp/slp.h"

#include <algorithm>
#include <string_view>

namespace tlk::chainmote::slp {
namespace {

using Chunk = std::span<const uint8_t>;

bool knownType(uint64_t t) { return t == kTokenType1 || t == kNft1Child || t == kNft1Group; }

// Reads a big-endian number: the bytes 01 02 give 258. Leading zeros don't matter, so 01 and 00 01
// are the same token type.
Result<uint64_t> readNumber(Chunk c) {
    if (c.size() != 1 && c.size() != 2 && c.size() != 4 && c.size() != 8)
        return fail("extraction of number from buffer failed");
    uint64_t v = 0;
    for (uint8_t b : c) v = v << 8 | b;
    return v;
}

// The length is compared first, so std::equal never reads past the shorter side; case counts.
bool equals(Chunk c, std::string_view s) {
    return c.size() == s.size() && std::equal(c.begin(), c.end(), s.begin(),
                                              [](uint8_t a, char b) { return a == static_cast<uint8_t>(b); });
}

// The chunks are views into the caller's script, not copies, so they must not outlive it.
struct Chunks {
    std::vector<Chunk> list;
    // Stays false when reading stopped at another opcode or at a cut-off push; the chunks read
    // before that point are still in list.
    bool reachedEnd = false;
};

// Reads data pushes after the OP_RETURN; stops before anything that is not a
// complete push. Only a PUSHDATA length whose data runs past the end fails.
Result<Chunks> readChunks(std::span<const uint8_t> s) {
    Chunks out;
    // Skips the OP_RETURN byte. The script must not be empty, or pos would start beyond the end
    // and the test for the end would never hold; ParseSLP checks this first.
    std::size_t pos = 1;
    while (true) {
        if (pos == s.size()) {
            out.reachedEnd = true;
            return out;
        }
        uint8_t op = s[pos];
        std::size_t rest = s.size() - pos - 1;
        if (op >= 1 && op <= 75) {
            if (rest < op) return out;
            out.list.push_back(s.subspan(pos + 1, op));
            pos += 1 + op;
        } else if (op >= 0x4C && op <= 0x4E) {
            std::size_t width = op == 0x4C ? 1 : op == 0x4D ? 2 : 4;
            // Also keeps rest - width below from wrapping around. A script that ends in 4C 00 has
            // rest 1 and width 1, so it stops here with reachedEnd false.
            if (rest <= width) return out;  // nothing follows the length field
            uint64_t len = 0;
            for (std::size_t i = 0; i < width; ++i) len |= uint64_t(s[pos + 1 + i]) << (8 * i);
            if (len > rest - width) return fail("pushdata data extraction failed");
            out.list.push_back(s.subspan(pos + 1 + width, static_cast<std::size_t>(len)));
            pos += 1 + width + static_cast<std::size_t>(len);
        } else {
            // Opcode 0x00 lands here too: an empty chunk has to be written as 4C 00.
            return out;
        }
    }
}

Result<ParseResult> parseGenesis(const std::vector<Chunk>& c, uint16_t type) {
    if (c.size() != 10) return fail("wrong number of chunks");
    SlpGenesis g;
    g.tokenType = type;
    g.Ticker.assign(c[3].begin(), c[3].end());
    g.Name.assign(c[4].begin(), c[4].end());
    g.DocumentURI.assign(c[5].begin(), c[5].end());
    // An empty chunk means the token has no document hash.
    if (c[6].size() != 0 && c[6].size() != 32) return fail("documentHash string length must be 0 or 32");
    g.DocumentHash.assign(c[6].begin(), c[6].end());
    if (c[7].size() != 1) return fail("decimals string length must be 1");
    auto dec = readNumber(c[7]);
    if (!dec) return fail(dec.error());
    if (*dec > 9) return fail("decimals bigger than 9");
    g.Decimals = static_cast<uint8_t>(*dec);
    if (c[8].size() > 1) return fail("mintBatonVout string length must be 0 or 1");
    // An empty chunk leaves MintBatonVout at 0, no baton. Output 0 can't be named, nor output 1,
    // which receives the minted quantity.
    if (c[8].size() == 1) {
        auto baton = readNumber(c[8]);
        if (!baton) return fail(baton.error());
        if (*baton < 2) return fail("mintBatonVout value must be at least 2");
        g.MintBatonVout = static_cast<uint8_t>(*baton);
    }
    if (c[9].size() != 8) return fail("initialQty must be provided as an 8-byte buffer");
    auto qty = readNumber(c[9]);
    if (!qty) return fail(qty.error());
    g.Qty = *qty;
    // A child token is a single, indivisible piece that can't be minted again, which is also why
    // parseMint turns this type away.
    if (type == kNft1Child) {
        if (g.Decimals != 0) return fail("NFT1 child token must have divisibility set to 0 decimal places");
        if (g.MintBatonVout != 0) return fail("NFT1 child token must not have a minting baton");
        if (g.Qty != 1) return fail("NFT1 child token must have quantity of 1");
    }
    return ParseResult(std::move(g));
}

Result<ParseResult> parseMint(const std::vector<Chunk>& c, uint16_t type) {
    if (type == kNft1Child) return fail("nft1 child cannot have mint transaction type");
    if (c.size() != 6) return fail("wrong number of chunks");
    SlpMint m;
    m.tokenType = type;
    if (c[3].size() != 32) return fail("tokenID invalid size");
    m.tokenId.assign(c[3].begin(), c[3].end());
    if (c[4].size() > 1) return fail("mint_baton_vout string length must be 0 or 1");
    if (c[4].size() == 1) {
        auto baton = readNumber(c[4]);
        if (!baton) return fail(baton.error());
        if (*baton < 2) return fail("mint_baton_vout must be at least 2");
        m.MintBatonVout = static_cast<uint8_t>(*baton);
    }
    if (c[5].size() != 8) return fail("additional_qty must be provided as an 8-byte buffer");
    auto qty = readNumber(c[5]);
    if (!qty) return fail(qty.error());
    m.Qty = *qty;
    return ParseResult(std::move(m));
}

Result<ParseResult> parseSend(const std::vector<Chunk>& c, uint16_t type) {
    if (c.size() < 4) return fail("wrong number of chunks");
    SlpSend s;
    s.tokenType = type;
    if (c[3].size() != 32) return fail("tokenId invalid size");
    s.tokenId.assign(c[3].begin(), c[3].end());
    if (c.size() == 4) return fail("parsing ended early");
    // Each chunk after the token id is the amount of the next output, starting at output 1. An
    // amount of zero is accepted and still takes up its output.
    for (std::size_t i = 4; i < c.size(); ++i) {
        if (c[i].size() != 8) return fail("amount string size not 8 bytes");
        auto v = readNumber(c[i]);
        if (!v) return fail(v.error());
        s.Amounts.push_back(*v);
    }
    if (s.Amounts.size() > 19) return fail("token_amounts size is greater than 19");
    if (s.Amounts.empty()) return fail("token_amounts size is 0");
    return ParseResult(std::move(s));
}

}  // namespace

// Collects the digits from the lowest up and then reverses them: 305 gives 5, 0, 3 and becomes
// "305". Zero needs its own case because the loop would add no digit.
std::string AmountString(Amount a) {
    if (a == 0) return "0";
    std::string s;
    while (a) {
        s += static_cast<char>('0' + static_cast<int>(a % 10));
        a /= 10;
    }
    std::reverse(s.begin(), s.end());
    return s;
}

uint16_t ParseResult::TokenType() const {
    return std::visit([](const auto& m) { return m.tokenType; }, msg_);
}

// A GENESIS can't contain its own id, which is the hash of its transaction; processSlpOpReturn
// takes it from there.
Bytes ParseResult::TokenID() const {
    if (auto m = Mint()) return m->tokenId;
    if (auto s = Send()) return s->tokenId;
    return {};
}

// GENESIS and MINT pay output 1 only. For a SEND with amounts 5 and 7, output 1 gets 5, output 2
// gets 7, and outputs 0 and 3 get 0.
Amount ParseResult::GetVoutAmount(int64_t vout) const {
    if (auto g = Genesis()) return vout == 1 ? g->Qty : 0;
    if (auto m = Mint()) return vout == 1 ? m->Qty : 0;
    const auto& a = Send()->Amounts;
    if (vout < 1 || static_cast<uint64_t>(vout) > a.size()) return 0;
    return a[static_cast<std::size_t>(vout - 1)];
}

Amount ParseResult::TotalSlpMsgOutputValue() const {
    if (auto g = Genesis()) return g->Qty;
    if (auto m = Mint()) return m->Qty;
    // Summed in 128 bits: in 64 bits large amounts could wrap to a small total, and
    // judgeSlpMessage would find the wallet's inputs sufficient for it.
    Amount sum = 0;
    for (uint64_t v : Send()->Amounts) sum += v;
    return sum;
}

Result<ParseResult> ParseSLP(std::span<const uint8_t> script) {
    if (script.empty()) return fail("scriptpubkey cannot be empty");
    if (script[0] != 0x6A) return fail("scriptpubkey not op_return");
    if (script.size() < 10) return fail("scriptpubkey too small");

    auto chunks = readChunks(script);
    if (!chunks) return fail(chunks.error());
    const auto& c = chunks->list;
    // The magic is tested before trailing data, so an OP_RETURN of another protocol is reported as
    // such even if it doesn't consist of pushes alone.
    if (!c.empty()) {
        if (c[0].size() != 4) return fail("OP_RETURN magic is wrong size");
        // The explicit length keeps the closing zero byte, which is part of the magic.
        if (!equals(c[0], std::string_view("SLP\0", 4))) return fail("OP_RETURN magic is not in first chunk");
    }
    if (!chunks->reachedEnd) return fail("trailing data");
    if (c.empty()) return fail("chunks empty");
    if (c.size() == 1) return fail("parsing ended early");

    if (c[1].size() != 1 && c[1].size() != 2) return fail("token_type string length must be 1 or 2");
    auto type = readNumber(c[1]);
    if (!type) return fail(type.error());
    if (!knownType(*type)) return fail("token_type not token-type1, nft1-group, or nft1-child");
    if (c.size() == 2) return fail("parsing ended early");
    // Loses nothing, as the chunk has at most two bytes.
    const auto t = static_cast<uint16_t>(*type);

    if (equals(c[2], "GENESIS")) return parseGenesis(c, t);
    if (equals(c[2], "MINT")) return parseMint(c, t);
    if (equals(c[2], "SEND")) return parseSend(c, t);
    return fail("impossible parsing result");
}

// A length of 300 is written as 4D 2C 01. On failure nothing has been appended to s.
Status pushSlpData(Bytes& s, std::span<const uint8_t> data) {
    const uint64_t n = data.size();
    if (n == 0) {
        s.push_back(0x4C);
        s.push_back(0x00);
        return {};
    }
    if (n < 76) {
        s.push_back(static_cast<uint8_t>(n));
    } else if (n < 255) {
        s.push_back(0x4C);
        s.push_back(static_cast<uint8_t>(n));
    } else if (n < 65535) {
        s.push_back(0x4D);
        s.push_back(static_cast<uint8_t>(n));
        s.push_back(static_cast<uint8_t>(n >> 8));
    } else if (n < 0xFFFFFFFFULL) {
        s.push_back(0x4E);
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(n >> (8 * i)));
    } else {
        return fail("pushSlpData cannot support more than 0xFFFFFFFF elements");
    }
    s.insert(s.end(), data.begin(), data.end());
    return {};
}

Result<Bytes> CreateOpReturnSend(uint16_t tokenType, std::span<const uint8_t> tokenId,
                                 const std::vector<uint64_t>& amounts) {
    if (!knownType(tokenType)) return fail("unknown versionType");
    if (tokenId.size() != 32) return fail("tokenIdHex must be 32 bytes");
    if (amounts.empty()) return fail("send requires at least one amount");
    if (amounts.size() > 19) return fail("too many slp amounts");

    // OP_RETURN, then the magic as a push of four bytes.
    Bytes script{0x6A, 0x04, 'S', 'L', 'P', 0x00};
    std::vector<Bytes> chunks;
    // One byte holds each of the known types.
    chunks.push_back({static_cast<uint8_t>(tokenType)});
    chunks.push_back({'S', 'E', 'N', 'D'});
    chunks.emplace_back(tokenId.begin(), tokenId.end());
    for (uint64_t a : amounts) {
        Bytes q(8);
        // Highest byte first, as readNumber expects: 258 ends in 01 02.
        for (int i = 0; i < 8; ++i) q[i] = static_cast<uint8_t>(a >> (8 * (7 - i)));
        chunks.push_back(std::move(q));
    }
    // With 19 amounts the script comes to 6 + 2 + 5 + 33 + 19 * 9 = 217 bytes.
    for (const auto& c : chunks)
        if (auto st = pushSlpData(script, c); !st) return fail(st.error());
    return script;
}

}  // namespace tlk::chainmote::slp
