/*
 * Turns a key and a locking script into an unlocking script. signInput checks its arguments,
 * confirms that the key belongs to the script, then hashes, signs and pushes the result.
 */
#include "platform/bch/signer.h"

#include "platform/bch/script.h"

namespace tlk::bch {

Bytes signHash(const crypto::PrivateKey& key, const Hash256& hash, uint32_t hashType, SignatureKind kind) {
    Bytes sig;
    if (kind == SignatureKind::Schnorr) {
        auto s = crypto::signSchnorr(key, hash);
        sig.assign(s.begin(), s.end());
    } else {
        sig = crypto::signEcdsa(key, hash);
    }
    sig.push_back(static_cast<uint8_t>(hashType));
    return sig;
}

Result<Bytes> signInput(const Transaction& tx, std::size_t index, const crypto::PrivateKey& key,
                        std::span<const uint8_t> lockingScript, int64_t amount, SignatureKind kind,
                        uint32_t hashType) {
    // signatureHash indexes the inputs without a check, so this has to come first.
    if (index >= tx.inputs.size()) return fail("input index out of range");
    if (!(hashType & kSigHashForkId)) return fail("hash type without the fork id");
    const auto pub = key.publicKey();
    const auto compressed = pub.compressed();
    const ScriptClass kind_ = classifyScript(lockingScript);
    if (kind_ == ScriptClass::PubKeyHash) {
        auto want = crypto::hash160(compressed);
        // The classification guarantees 25 bytes with the hash at offset 3, so the 20 bytes read
        // here exist.
        if (!std::equal(want.begin(), want.end(), lockingScript.begin() + 3))
            return fail("the key does not match the locking script");
    } else if (kind_ == ScriptClass::PubKey) {
        // value() cannot fail: a PubKey class means the script has already parsed.
        auto ops = parseScript(lockingScript).value();
        auto u = pub.uncompressed();
        // The script may hold either form of the key. The four-iterator equal also compares
        // lengths, so 33 bytes never match 65.
        bool match = std::equal(ops[0].data.begin(), ops[0].data.end(), compressed.begin(), compressed.end()) ||
                     std::equal(ops[0].data.begin(), ops[0].data.end(), u.begin(), u.end());
        if (!match) return fail("the key does not match the locking script");
    } else {
        return fail(std::string("cannot sign a ") + scriptClassName(kind_) + " locking script");
    }
    auto hash = signatureHash(tx, index, lockingScript, amount, hashType);
    Bytes script;
    appendPush(script, signHash(key, hash, hashType, kind));
    // A P2PK script already contains the key, so only P2PKH needs it pushed, after the signature.
    if (kind_ == ScriptClass::PubKeyHash) appendPush(script, compressed);
    return script;
}

}  // namespace tlk::bch
