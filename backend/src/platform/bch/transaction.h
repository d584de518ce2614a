// Bitcoin Cash transactions as plain data, with the standard wire encoding,
// a bounded parser and the transaction id. Nothing here does I/O; values are
// not shared between threads unless the caller guards them.
//
// Hashes are kept in wire (internal) byte order; the transaction id text is
// the reversed hash in lower-case hex, as explorers and the wallet print it.
#pragma once

#include "base/result.h"
#include "platform/bch/serialize.h"
#include "platform/crypto/hash.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tlk::bch {

using Hash256 = crypto::Hash256;

// Text form of a hash in wire order: reversed, lower-case hex.
std::string hashToHex(const Hash256& h);
// Inverse of hashToHex: 64 hex characters, read reversed.
Result<Hash256> hashFromHex(std::string_view hex);

struct OutPoint {
    Hash256 hash{};  // previous transaction's hash, wire order
    uint32_t index = 0;
    bool operator==(const OutPoint&) const = default;
    auto operator<=>(const OutPoint&) const = default;
};

struct TxIn {
    OutPoint prevout;
    Bytes script;  // signature (unlocking) script
    uint32_t sequence = 0xFFFFFFFF;
    bool operator==(const TxIn&) const = default;
};

struct TxOut {
    int64_t value = 0;  // satoshis
    Bytes script;       // locking script
    bool operator==(const TxOut&) const = default;
};

struct Transaction {
    int32_t version = 1;
    std::vector<TxIn> inputs;
    std::vector<TxOut> outputs;
    uint32_t lockTime = 0;

    bool operator==(const Transaction&) const = default;

    Bytes serialize() const;
    void serializeTo(ByteWriter& w) const;
    std::size_t serializedSize() const;

    // Double SHA-256 of the encoding, wire order.
    Hash256 hash() const;
    // The transaction id text (hashToHex of hash()).
    std::string txid() const;

    // Exactly one transaction filling all of data; trailing bytes are refused.
    static Result<Transaction> parse(std::span<const uint8_t> data);
    // One transaction from a stream (e.g. a block), leaving the reader after it.
    static Result<Transaction> read(ByteReader& r);
};

void serializeOutPoint(ByteWriter& w, const OutPoint& o);
void serializeTxOut(ByteWriter& w, const TxOut& o);

}  // namespace tlk::bch
