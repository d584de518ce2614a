/*
 * Converts transactions to and from their wire form and derives their ids. serializeTo,
 * serializedSize and read describe the same field order and widths, so a format change has to
 * reach all three. The outpoint and output writers stand apart because the signature hash uses
 * them too.
 */
#include "platform/bch/transaction.h"

namespace tlk::bch {
namespace {

// Smallest encodings, used to bound counts before anything is allocated.
constexpr std::size_t kMinTxInSize = 32 + 4 + 1 + 4;
// Eight bytes of value and one length byte for an empty script, 9 in all.
constexpr std::size_t kMinTxOutSize = 8 + 1;

}  // namespace

// Hash text shows the bytes in reverse order, so the last byte of h comes first.
std::string hashToHex(const Hash256& h) {
    Hash256 r;
    for (std::size_t i = 0; i < 32; ++i) r[i] = h[31 - i];
    return crypto::toHex(r);
}

// 64 digits decode to 32 bytes, which keeps the index 31 - i within b.
Result<Hash256> hashFromHex(std::string_view hex) {
    crypto::Bytes b;
    if (hex.size() != 64 || !crypto::fromHex(hex, b)) return fail("invalid hash text: " + std::string(hex));
    Hash256 h;
    for (std::size_t i = 0; i < 32; ++i) h[i] = b[31 - i];
    return h;
}

void serializeOutPoint(ByteWriter& w, const OutPoint& o) {
    w.bytes(o.hash);
    w.u32(o.index);
}

void serializeTxOut(ByteWriter& w, const TxOut& o) {
    w.u64(static_cast<uint64_t>(o.value));
    w.varBytes(o.script);
}

void Transaction::serializeTo(ByteWriter& w) const {
    w.u32(static_cast<uint32_t>(version));
    w.compactSize(inputs.size());
    for (const auto& in : inputs) {
        serializeOutPoint(w, in.prevout);
        w.varBytes(in.script);
        w.u32(in.sequence);
    }
    w.compactSize(outputs.size());
    for (const auto& out : outputs) serializeTxOut(w, out);
    w.u32(lockTime);
}

Bytes Transaction::serialize() const {
    ByteWriter w;
    w.buffer().reserve(serializedSize());
    serializeTo(w);
    return w.take();
}

// One input with an empty script and one output with a 25-byte script give 10 + 41 + 34 = 85
// bytes. The 36 is the outpoint: 32 bytes of hash and 4 of index.
std::size_t Transaction::serializedSize() const {
    std::size_t n = 4 + compactSizeLength(inputs.size()) + compactSizeLength(outputs.size()) + 4;
    for (const auto& in : inputs) n += 36 + compactSizeLength(in.script.size()) + in.script.size() + 4;
    for (const auto& out : outputs) n += 8 + compactSizeLength(out.script.size()) + out.script.size();
    return n;
}

// Serializes and hashes anew on each call, so the result follows any change to the fields.
Hash256 Transaction::hash() const { return crypto::sha256d(serialize()); }

std::string Transaction::txid() const { return hashToHex(hash()); }

// Reads one transaction and leaves r just behind it, so more data may follow. After a failure r
// stands somewhere inside the transaction.
Result<Transaction> Transaction::read(ByteReader& r) {
    Transaction tx;
    auto version = r.u32();
    if (!version) return fail(version.error().wrap("transaction version"));
    tx.version = static_cast<int32_t>(*version);

    auto nIn = r.compactSize();
    if (!nIn) return fail(nIn.error().wrap("input count"));
    // Limits the resize by what the data could hold: with 100 bytes left, 100 / 41 allows 2
    // inputs. Dividing avoids the overflow that multiplying a huge count could cause.
    if (*nIn > r.remaining() / kMinTxInSize) return fail("input count exceeds the data");
    tx.inputs.resize(static_cast<std::size_t>(*nIn));
    for (auto& in : tx.inputs) {
        auto h = r.bytes(32);
        if (!h) return fail(h.error().wrap("input outpoint"));
        std::copy(h->begin(), h->end(), in.prevout.hash.begin());
        auto idx = r.u32();
        if (!idx) return fail(idx.error().wrap("input outpoint"));
        in.prevout.index = *idx;
        auto script = r.varBytes();
        if (!script) return fail(script.error().wrap("input script"));
        in.script = std::move(*script);
        auto seq = r.u32();
        if (!seq) return fail(seq.error().wrap("input sequence"));
        in.sequence = *seq;
    }

    auto nOut = r.compactSize();
    if (!nOut) return fail(nOut.error().wrap("output count"));
    if (*nOut > r.remaining() / kMinTxOutSize) return fail("output count exceeds the data");
    tx.outputs.resize(static_cast<std::size_t>(*nOut));
    for (auto& out : tx.outputs) {
        auto v = r.u64();
        if (!v) return fail(v.error().wrap("output value"));
        // The 64 bits are taken over as signed, and serializeTxOut writes the same bits back.
        out.value = static_cast<int64_t>(*v);
        auto script = r.varBytes();
        if (!script) return fail(script.error().wrap("output script"));
        out.script = std::move(*script);
    }
    auto lock = r.u32();
    if (!lock) return fail(lock.error().wrap("lock time"));
    tx.lockTime = *lock;
    return tx;
}

// Unlike read, this requires the span to hold exactly one transaction.
Result<Transaction> Transaction::parse(std::span<const uint8_t> data) {
    ByteReader r(data);
    auto tx = read(r);
    if (!tx) return tx;
    if (!r.atEnd()) return fail("trailing bytes after the transaction");
    return tx;
}

}  // namespace tlk::bch
