/*
 * Builds the byte string a signature commits to and hashes it twice with SHA-256. The hash type
 * decides which parts of the transaction are covered; a part left out stays in place as 32 zero
 * bytes.
 */
#include "platform/bch/sighash.h"

namespace tlk::bch {

Bytes signatureHashPreimage(const Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                            int64_t amount, uint32_t hashType) {
    // The low five bits select the outputs covered; the fork id and anyone-can-pay flags lie above
    // them.
    const uint32_t base = hashType & 0x1f;
    const bool anyoneCanPay = hashType & kSigHashAnyoneCanPay;
    Hash256 hashPrevouts{}, hashSequence{}, hashOutputs{};

    if (!anyoneCanPay) {
        WireWriter w;
        for (const auto& in : tx.inputs) serializeOutPoint(w, in.prevout);
        hashPrevouts = crypto::sha256d(w.data());
    }
    if (!anyoneCanPay && base != kSigHashSingle && base != kSigHashNone) {
        WireWriter w;
        for (const auto& in : tx.inputs) w.u32(in.sequence);
        hashSequence = crypto::sha256d(w.data());
    }
    if (base != kSigHashSingle && base != kSigHashNone) {
        WireWriter w;
        for (const auto& out : tx.outputs) serializeTxOut(w, out);
        hashOutputs = crypto::sha256d(w.data());
    } else if (base == kSigHashSingle && index < tx.outputs.size()) {
        // SINGLE covers just the output at the input's own index. Without such an output the hash
        // stays zero.
        WireWriter w;
        serializeTxOut(w, tx.outputs[index]);
        hashOutputs = crypto::sha256d(w.data());
    }

    const TxIn& in = tx.inputs[index];
    WireWriter w;
    // The fixed fields take 4 + 32 + 32 + 36 + 8 + 4 + 32 + 4 + 4 = 156 bytes.
    w.reserve(156 + scriptCode.size());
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
    return w.take();
}

Hash256 signatureHash(const Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                      int64_t amount, uint32_t hashType) {
    return crypto::sha256d(signatureHashPreimage(tx, index, scriptCode, amount, hashType));
}

}  // namespace tlk::bch
