// Simple Ledger Protocol messages (token type 1, NFT1 group 0x81, NFT1 child
// 0x41) carried in OP_RETURN outputs: the parser of GENESIS, MINT and SEND
// messages and the maker of SEND messages. Stateless; any thread. The parser
// reads outside data: it checks every length before it reads and never fails
// other than with one of its error texts.
#pragma once

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tlk::chainmote::slp {

using Bytes = std::vector<uint8_t>;
// Token quantities and their sums: 19 quantities of 64 bits need 69 bits.
using Amount = unsigned __int128;
std::string AmountString(Amount a);

constexpr uint16_t kTokenType1 = 0x01;
constexpr uint16_t kNft1Child = 0x41;
constexpr uint16_t kNft1Group = 0x81;

struct SlpGenesis {
    uint16_t tokenType = 0;
    Bytes Ticker, Name, DocumentURI, DocumentHash;
    uint8_t Decimals = 0;
    uint8_t MintBatonVout = 0;  // 0: no baton
    uint64_t Qty = 0;
};

struct SlpMint {
    Bytes tokenId;
    uint16_t tokenType = 0;
    uint8_t MintBatonVout = 0;
    uint64_t Qty = 0;
};

struct SlpSend {
    Bytes tokenId;
    uint16_t tokenType = 0;
    std::vector<uint64_t> Amounts;  // output i (from 1) gets Amounts[i-1]
};

class ParseResult {
public:
    explicit ParseResult(std::variant<SlpGenesis, SlpMint, SlpSend> m) : msg_(std::move(m)) {}

    uint16_t TokenType() const;
    // The 32 id bytes as they stand in the message; empty for a GENESIS.
    Bytes TokenID() const;
    // Quantity the message gives output vout; 0 where it gives none.
    Amount GetVoutAmount(int64_t vout) const;
    Amount TotalSlpMsgOutputValue() const;

    const SlpGenesis* Genesis() const { return std::get_if<SlpGenesis>(&msg_); }
    const SlpMint* Mint() const { return std::get_if<SlpMint>(&msg_); }
    const SlpSend* Send() const { return std::get_if<SlpSend>(&msg_); }

private:
    std::variant<SlpGenesis, SlpMint, SlpSend> msg_;
};

Result<ParseResult> ParseSLP(std::span<const uint8_t> script);

// The complete OP_RETURN script of a SEND message.
Result<Bytes> CreateOpReturnSend(uint16_t tokenType, std::span<const uint8_t> tokenId,
                                 const std::vector<uint64_t>& amounts);

// Appends one chunk in the message push encoding (empty: 0x4C 0x00; 1..75:
// length byte; 76..254: 0x4C; 255..65534: 0x4D; 65535..0xFFFFFFFE: 0x4E).
Status pushSlpData(Bytes& script, std::span<const uint8_t> data);

}  // namespace tlk::chainmote::slp
