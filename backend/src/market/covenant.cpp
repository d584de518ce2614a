/*
 * Builds the covenant's locking script and the two unlocking scripts that spend it.
 * getSmartContractSignature cuts the input's preimage into pieces and pushes them, and the script
 * from GenerateMarketSmartContractScript joins them again around its own image. Both sides must
 * agree on the order and the constants, so a change to the opcodes needs a matching change to the
 * pushes. checkSpend runs before a preimage is built, and push holds each data element to the size
 * limits.
 */
#include "market/covenant.h"

#include "log/log.h"
#include "platform/bch/big_num.h"
#include "platform/bch/script.h"
#include "platform/bch/sighash.h"

#include <string>

namespace tlk::market {
namespace {

constexpr std::size_t kMaxPushSize = 520;
constexpr std::size_t kMaxScriptSize = 10'000;
// hash of outputs, lock time and hash type: the preimage after its head
constexpr std::size_t kPreimageTailSize = 32 + 4 + 4;

// The order of the secp256k1 group.
constexpr uint8_t kCurveOrder[32] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                     0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                     0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41};

// Minimal push, refused past the element size the script rules allow.
Status push(Bytes& script, std::span<const uint8_t> data) {
    if (data.size() > kMaxPushSize)
        return fail("a data push of " + std::to_string(data.size()) + " bytes exceeds the limit of " +
                    std::to_string(kMaxPushSize));
    bch::appendPush(script, data);
    if (script.size() > kMaxScriptSize)
        return fail("the script exceeds the limit of " + std::to_string(kMaxScriptSize) + " bytes");
    return {};
}

// The covenant writes version, sequence and lock time as constants; a
// transaction that differs would get an unlocking script that cannot verify.
Status checkSpend(const bch::Transaction& tx, std::size_t index) {
    // The range test must come first, since the next test reads inputs[index].
    if (index >= tx.inputs.size())
        return fail("input index " + std::to_string(index) + " is outside the transaction's " +
                    std::to_string(tx.inputs.size()) + " inputs");
    if (tx.version != 1 || tx.lockTime != 0 || tx.inputs[index].sequence != 0xFFFFFFFF)
        return fail("a covenant spend needs version 1, lock time 0 and the maximum sequence");
    return {};
}

Bytes preimage(const bch::Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode, int64_t value) {
    return bch::signatureHashPreimage(tx, index, scriptCode, value, bch::kSigHashAllForkId);
}

}  // namespace

Result<Bytes> GenerateMarketSmartContractScript(std::span<const uint8_t> image, const bch::Address& owner) {
    if (owner.type != bch::AddressType::P2PKH) return fail("the order owner's address must pay to a public key hash");
    Bytes s{bch::OP_IF};
    if (auto r = push(s, image); !r) return fail(r.error());
    // Stack at this point, bottom to top: key, signature, lock time and type, head, other outputs,
    // image. SWAP CAT HASH256 hashes the image followed by the other outputs; CAT puts that hash
    // after the head, and SWAP CAT adds lock time and type. SHA256 hashes the preimage only once,
    // because CHECKDATASIG hashes its message again and so reaches the double hash that CHECKSIG
    // uses. 3DUP DROP copies key and signature, and 0x01 pushes the type byte that CAT adds to the
    // copied signature for CHECKSIGVERIFY.
    const uint8_t covenant[] = {bch::OP_SWAP, bch::OP_CAT,  bch::OP_HASH256, bch::OP_CAT, bch::OP_SWAP,
                                bch::OP_CAT,  bch::OP_SHA256, bch::OP_3DUP,  bch::OP_DROP, 0x01,
                                bch::kSigHashAllForkId, bch::OP_CAT, bch::OP_SWAP, bch::OP_CHECKSIGVERIFY,
                                bch::OP_ROT,  bch::OP_CHECKDATASIG, bch::OP_ELSE, bch::OP_DUP, bch::OP_HASH160};
    s.insert(s.end(), std::begin(covenant), std::end(covenant));
    if (auto r = push(s, owner.hash); !r) return fail(r.error());
    s.insert(s.end(), {bch::OP_EQUALVERIFY, bch::OP_CHECKSIG, bch::OP_ENDIF});
    return s;
}

Bytes SerializeRequiredOutputs(std::span<const bch::TxOut> outputs) {
    bch::WireWriter w;
    for (const auto& o : outputs) bch::serializeTxOut(w, o);
    return w.take();
}

Bytes SerializeOptionalOutputs(const bch::Transaction& tx, std::size_t first) {
    if (first >= tx.outputs.size()) return {};
    return SerializeRequiredOutputs(std::span(tx.outputs).subspan(first));
}

Result<Bytes> SerializeRequiredInputs(const bch::Transaction& tx, std::span<const uint8_t> scriptCode,
                                      std::size_t index, int64_t value) {
    if (auto s = checkSpend(tx, index); !s) return fail(s.error());
    Bytes head = preimage(tx, index, scriptCode, value);
    // For a 100-byte script code the preimage is 4+32+32+36+1+100+8+4 = 217 bytes of head and 40
    // bytes of tail; the head is what stays.
    head.resize(head.size() - kPreimageTailSize);
    return head;
}

Result<CovenantKeys> generateKeys() {
    const auto* text = reinterpret_cast<const uint8_t*>(kCovenantKeySentence.data());
    // The sentence is 86 bytes long and a private key 32, so the number is reduced modulo the
    // group order before it is written out as a key.
    const auto scalar = bch::BigNum::fromBigEndian({text, kCovenantKeySentence.size()}) %
                        bch::BigNum::fromBigEndian(kCurveOrder);
    auto key = crypto::PrivateKey::fromBytes(scalar.toBigEndian32());
    if (!key) return fail(key.error().wrap("the covenant key"));
    return CovenantKeys{*key, key->publicKey()};
}

Result<Bytes> signSmartContractInput(const bch::Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                                     const crypto::PrivateKey& key, int64_t value) {
    if (auto s = checkSpend(tx, index); !s) return fail(s.error());
    return crypto::signEcdsa(key, crypto::sha256d(preimage(tx, index, scriptCode, value)));
}

Result<Bytes> getSmartContractSignature(const bch::Transaction& tx, std::span<const uint8_t> scriptCode,
                                        std::size_t index, std::size_t requiredOutputs, int64_t value) {
    auto head = SerializeRequiredInputs(tx, scriptCode, index, value);
    if (!head) return fail(head.error());
    // The image inside the covenant stands for the first requiredOutputs outputs. Of three outputs
    // with requiredOutputs 1, the second and third go here; a gap or overlap between the two parts
    // would change the rebuilt outputs hash.
    const Bytes optional = SerializeOptionalOutputs(tx, requiredOutputs);
    auto keys = generateKeys();
    if (!keys) return fail(keys.error());
    auto sig = signSmartContractInput(tx, index, scriptCode, keys->privateKey, value);
    if (!sig) return fail(sig.error());

    const auto pub = keys->publicKey.compressed();
    // The last eight bytes of the preimage: lock time 0, then the hash type as four little-endian
    // bytes. The constant holds because checkSpend refuses any other lock time.
    const uint8_t lockTimeAndType[] = {0, 0, 0, 0, bch::kSigHashAllForkId, 0, 0, 0};
    const uint8_t selector[] = {bch::OP_1};  // as data: a true value that is no small-number opcode
    Bytes s;
    // The covenant is pushed last because pay-to-script-hash takes the top element as the script;
    // the selector then lies on top, where OP_IF reads it.
    for (std::span<const uint8_t> item : {std::span<const uint8_t>(pub), std::span<const uint8_t>(*sig),
                                          std::span<const uint8_t>(lockTimeAndType), std::span<const uint8_t>(*head),
                                          std::span<const uint8_t>(optional), std::span<const uint8_t>(selector),
                                          scriptCode}) {
        if (auto r = push(s, item); !r) return fail(r.error());
    }
    log::Debug("signing listing input,index:", index);
    return s;
}

Result<Bytes> getOwnerSignature(const bch::Transaction& tx, std::span<const uint8_t> scriptCode, std::size_t index,
                                const crypto::PrivateKey& ownerKey, int64_t value) {
    auto sig = signSmartContractInput(tx, index, scriptCode, ownerKey, value);
    if (!sig) return fail(sig.error());
    // CHECKSIG reads this signature as it was pushed, so the type byte is added here; in the
    // covenant branch the script adds it itself.
    sig->push_back(bch::kSigHashAllForkId);
    const auto pub = ownerKey.publicKey().compressed();
    Bytes s;
    // The empty element counts as false, so OP_IF goes to the OP_ELSE branch, which finds the
    // public key on top and the signature below it.
    for (std::span<const uint8_t> item : {std::span<const uint8_t>(*sig), std::span<const uint8_t>(pub),
                                          std::span<const uint8_t>(), scriptCode}) {
        if (auto r = push(s, item); !r) return fail(r.error());
    }
    return s;
}

}  // namespace tlk::market
