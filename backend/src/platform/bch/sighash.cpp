#include "platform/bch/sighash.h"

namespace tlk::bch {

Hash256 signatureHash(const Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                      int64_t amount, uint32_t hashType) {
    const uint32_t base = hashType & 0x1f;
    const bool anyoneCanPay = hashType & kSigHashAnyoneCanPay;
    Hash256 hashPrevouts{}, hashSequence{}, hashOutputs{};

    if (!anyoneCanPay) {
        ByteWriter w;
        for (const auto& in : tx.inputs) serializeOutPoint(w, in.prevout);
        hashPrevouts = crypto::sha256d(w.buffer());
    }
    if (!anyoneCanPay && base != kSigHashSingle && base != kSigHashNone) {
        ByteWriter w;
        for (const auto& in : tx.inputs) w.u32(in.sequence);
        hashSequence = crypto::sha256d(w.buffer());
    }
    if (base != kSigHashSingle && base != kSigHashNone) {
        ByteWriter w;
        for (const auto& out : tx.outputs) serializeTxOut(w, out);
        hashOutputs = crypto::sha256d(w.buffer());
    } else if (base == kSigHashSingle && index < tx.outputs.size()) {
        ByteWriter w;
        serializeTxOut(w, tx.outputs[index]);
        hashOutputs = crypto::sha256d(w.buffer());
    }

    const TxIn& in = tx.inputs[index];
    ByteWriter w;
    w.buffer().reserve(156 + scriptCode.size());
    w.u32(static_cast<uint32_t>(tx.version));
    w.bytes(hashPrevouts);
    w.bytes(hashSequence);
    serializeOutPoint(w, in.prevout);
    w.varBytes(scriptCode);
    w.u64(static_cast<uint64_t>(amount));
    w.u32(in.sequence);
    w.bytes(hashOutputs);
    w.u32(tx.lockTime);
    w.u32(hashType);
    return crypto::sha256d(w.buffer());
}

}  // namespace tlk::bch
