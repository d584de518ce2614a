/*
 * Runs scripts to decide whether a transaction input may spend its output. verifyInput drives the
 * work: it runs the signature script, then the locking script on the same stack, and for
 * pay-to-script-hash the redeem script that the signature script pushed. Each run is one call to
 * eval, which decodes one opcode at a time and stops at the first failure with an error text.
 * Signature opcodes check encodings first, then leave the cryptography to Checker or checkDataSig.
 * The main stack is the only changing state that passes from one script to the next.
 */
#include "platform/bch/interpreter.h"

#include "platform/bch/script.h"
#include "platform/bch/sighash.h"
#include "platform/crypto/ec_key.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tlk::bch {
namespace {

// The limits are compared with > below, so a value equal to a limit still passes. Script size and
// operation count apply to each eval call on its own, not to the three scripts together.
constexpr std::size_t kMaxScriptSize = 10000;
constexpr std::size_t kMaxElementSize = 520;
constexpr int kMaxOps = 201;
constexpr std::size_t kMaxStack = 1000;

using Stack = std::vector<Bytes>;

// True as soon as a nonzero byte is found, unless that byte is a lone sign bit in the last place.
// So {}, {0x00} and {0x00, 0x80} are false, while {0x80, 0x00}, the number 128, is true.
bool castToBool(const Bytes& v) {
    for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0) return !(i == v.size() - 1 && v[i] == 0x80);  // negative zero is false
    return false;
}

// Script number form: little-endian magnitude with the sign in the top bit of the last byte, as
// short as possible. Zero is the empty array, the same value the opcodes push for false.
Bytes encodeNum(int64_t n) {
    Bytes r;
    if (n == 0) return r;
    bool neg = n < 0;
    // Adding one before negating keeps the smallest int64_t from overflowing: -(n + 1) always
    // fits, and the missing one is added back as unsigned.
    uint64_t a = neg ? uint64_t(-(n + 1)) + 1 : uint64_t(n);
    while (a) {
        r.push_back(static_cast<uint8_t>(a & 0xff));
        a >>= 8;
    }
    // When the magnitude already uses the top bit, an extra byte must hold the sign: 128 becomes
    // 80 00 and -255 becomes ff 80. Otherwise the sign goes into the last byte, so -1 becomes 81.
    if (r.back() & 0x80) r.push_back(neg ? 0x80 : 0x00);
    else if (neg) r.back() |= 0x80;
    return r;
}

// Strict DER as BIP66 defines it, over the signature without a hash-type byte.
bool isStrictDer(std::span<const uint8_t> sig) {
    // The shortest form is 8 bytes: a two-byte header, then R and S with tag, length and one byte
    // each. This check also makes the fixed reads of sig[0] to sig[5] below valid.
    if (sig.size() < 8 || sig.size() > 72) return false;
    if (sig[0] != 0x30 || sig[1] != sig.size() - 2) return false;
    std::size_t lenR = sig[3];
    // Byte 5 + lenR holds the length of S, so it must lie inside the signature before it is read.
    if (5 + lenR >= sig.size()) return false;
    std::size_t lenS = sig[5 + lenR];
    // The six bytes are the sequence header and the two integer headers. With lenR 33 and lenS 32
    // the signature must be 71 bytes and sig[1] must be 69.
    if (lenR + lenS + 6 != sig.size()) return false;
    if (sig[2] != 0x02 || lenR == 0 || (sig[4] & 0x80)) return false;
    // A leading zero byte is allowed only where the next byte has its top bit set and would
    // otherwise read as negative. This gives each R one encoding; S gets the same test below.
    if (lenR > 1 && sig[4] == 0x00 && !(sig[5] & 0x80)) return false;
    if (sig[lenR + 4] != 0x02 || lenS == 0 || (sig[lenR + 6] & 0x80)) return false;
    if (lenS > 1 && sig[lenR + 6] == 0x00 && !(sig[lenR + 7] & 0x80)) return false;
    return true;
}

// A data signature has no hash-type byte: empty, 64-byte Schnorr or strict DER.
bool isValidDataSignatureEncoding(std::span<const uint8_t> sig) {
    return sig.empty() || sig.size() == 64 || isStrictDer(sig);
}

// Compressed keys are 33 bytes with prefix 02 or 03, uncompressed ones 65 bytes with prefix 04.
// Only the form is tested; PublicKey::parse decides later whether the key itself is accepted.
bool isValidPubKeyEncoding(const Bytes& p) {
    if (p.size() == 33) return p[0] == 0x02 || p[0] == 0x03;
    if (p.size() == 65) return p[0] == 0x04;
    return false;
}

// The spend being checked, as the signature hash needs it. It holds tx by reference, so it must
// not outlive the transaction; verifyInput keeps it on its own stack frame.
struct Checker {
    const Transaction& tx;
    std::size_t index;
    int64_t amount;

    // Splits off the trailing hash-type byte, hashes the transaction under that type and verifies
    // the rest. False covers an empty signature, an unparsable key and a mismatch alike; the
    // caller tells an empty signature apart.
    bool check(const Bytes& sig, const Bytes& pub, std::span<const uint8_t> scriptCode) const {
        if (sig.empty()) return false;
        auto key = crypto::PublicKey::parse(pub);
        if (!key) return false;
        uint32_t hashType = sig.back();
        Hash256 h = signatureHash(tx, index, scriptCode, amount, hashType);
        std::span<const uint8_t> body(sig.data(), sig.size() - 1);
        // Length alone picks the algorithm: 64 bytes without the hash type is Schnorr, anything
        // else is ECDSA. isValidSignatureEncoding makes the same split at 65 bytes, so the two
        // must change together.
        if (body.size() == 64) return crypto::verifySchnorr(*key, body, h);
        return crypto::verifyEcdsa(*key, body, h);
    }
};

// OP_CHECKDATASIG: the signature signs the single SHA-256 of the message.
bool checkDataSig(const Bytes& sig, const Bytes& msg, const Bytes& pub) {
    if (sig.empty()) return false;
    auto key = crypto::PublicKey::parse(pub);
    if (!key) return false;
    const Hash256 h = crypto::sha256(msg);
    if (sig.size() == 64) return crypto::verifySchnorr(*key, sig, h);
    return crypto::verifyEcdsa(*key, sig, h);
}

// Runs one script on the caller's stack, changing it in place. Success means only that the script
// ran to its end; the caller must still look at the top element. After a failure the stack is left
// as it was at that point.
Status eval(Stack& stack, std::span<const uint8_t> script, uint32_t flags, const Checker& checker) {
    if (script.size() > kMaxScriptSize) return fail("script is too large");
    // One entry for each open conditional, true while its current branch is taken. An opcode runs
    // only if all entries are true, so an inner branch inside a skipped one stays skipped.
    std::vector<bool> exec;
    // Local to this call, so items left on the alt stack are dropped when the script ends.
    Stack alt;
    int opCount = 0;
    std::size_t pc = 0;
    auto need = [&](std::size_t n) -> Status {
        if (stack.size() < n) return fail("operation on too few stack items");
        return {};
    };
    // Nothing else in the loop moves pc, so it relies on readOp to advance past the opcode and its
    // data.
    while (pc < script.size()) {
        auto opr = readOp(script, pc);
        if (!opr) return fail(opr.error());
        const ScriptOp& op = *opr;
        const bool executing = std::find(exec.begin(), exec.end(), false) == exec.end();
        // This limit and the operation count are tested before the executing test, so they hold in
        // skipped branches too.
        if (op.data.size() > kMaxElementSize) return fail("push exceeds the element size limit");
        // Pushes and the small-number opcodes up to OP_16 are not counted. The 201st counted
        // operation still passes and the 202nd fails.
        if (op.opcode > OP_16 && ++opCount > kMaxOps) return fail("too many operations");

        if (op.opcode <= OP_PUSHDATA4) {
            if (!executing) continue;
            if ((flags & kVerifyMinimalData) && !isMinimalPush(op)) return fail("data push is not minimal");
            stack.emplace_back(op.data.begin(), op.data.end());
        } else if (executing || (op.opcode >= OP_IF && op.opcode <= OP_ENDIF)) {
            switch (op.opcode) {
                case OP_1NEGATE:
                    stack.push_back(encodeNum(-1));
                    break;
                case OP_NOP:
                    break;
                case OP_IF:
                case OP_NOTIF: {
                    // In skipped code no value is taken from the stack; a false entry is pushed
                    // only to keep the nesting count right.
                    bool v = false;
                    if (executing) {
                        if (auto s = need(1); !s) return fail("conditional without a value");
                        v = castToBool(stack.back());
                        if (op.opcode == OP_NOTIF) v = !v;
                        stack.pop_back();
                    }
                    exec.push_back(v);
                    break;
                }
                case OP_ELSE:
                    if (exec.empty()) return fail("unbalanced conditional");
                    // Each OP_ELSE flips the branch, and more than one is accepted: with a true
                    // condition, IF A ELSE B ELSE C ENDIF runs A and C.
                    exec.back() = !exec.back();
                    break;
                case OP_ENDIF:
                    if (exec.empty()) return fail("unbalanced conditional");
                    exec.pop_back();
                    break;
                case OP_VERIFY:
                    if (auto s = need(1); !s) return s;
                    if (!castToBool(stack.back())) return fail("OP_VERIFY failed");
                    stack.pop_back();
                    break;
                case OP_RETURN:
                    return fail("OP_RETURN was encountered");
                case OP_TOALTSTACK:
                    if (auto s = need(1); !s) return s;
                    alt.push_back(std::move(stack.back()));
                    stack.pop_back();
                    break;
                case OP_FROMALTSTACK:
                    if (alt.empty()) return fail("operation on an empty alt stack");
                    stack.push_back(std::move(alt.back()));
                    alt.pop_back();
                    break;
                case OP_2DROP:
                    if (auto s = need(2); !s) return s;
                    stack.resize(stack.size() - 2);
                    break;
                case OP_2DUP: {
                    if (auto s = need(2); !s) return s;
                    // Both items are copied out first, because push_back may reallocate the stack
                    // and leave references into it dangling.
                    Bytes a = stack[stack.size() - 2], b = stack.back();
                    stack.push_back(std::move(a));
                    stack.push_back(std::move(b));
                    break;
                }
                case OP_DROP:
                    if (auto s = need(1); !s) return s;
                    stack.pop_back();
                    break;
                case OP_DUP: {
                    if (auto s = need(1); !s) return s;
                    Bytes a = stack.back();
                    stack.push_back(std::move(a));
                    break;
                }
                case OP_3DUP: {
                    if (auto s = need(3); !s) return s;
                    for (int i = 0; i < 3; ++i) {
                        // The index stays at size - 3 because each push moves the window by one:
                        // from a b c it copies a, then b, then c.
                        Bytes a = stack[stack.size() - 3];
                        stack.push_back(std::move(a));
                    }
                    break;
                }
                case OP_NIP:
                    if (auto s = need(2); !s) return s;
                    stack.erase(stack.end() - 2);
                    break;
                case OP_OVER: {
                    if (auto s = need(2); !s) return s;
                    Bytes a = stack[stack.size() - 2];
                    stack.push_back(std::move(a));
                    break;
                }
                case OP_ROT:
                    if (auto s = need(3); !s) return s;
                    // Moves the third item to the top: a b c becomes b c a.
                    std::rotate(stack.end() - 3, stack.end() - 2, stack.end());
                    break;
                case OP_SWAP:
                    if (auto s = need(2); !s) return s;
                    std::swap(stack[stack.size() - 1], stack[stack.size() - 2]);
                    break;
                case OP_CAT: {
                    if (auto s = need(2); !s) return s;
                    Bytes& a = stack[stack.size() - 2];
                    const Bytes& b = stack.back();
                    // Checked before the bytes are joined, so an oversized element is never built;
                    // a result of exactly 520 bytes passes.
                    if (a.size() + b.size() > kMaxElementSize) return fail("OP_CAT result exceeds the element size limit");
                    a.insert(a.end(), b.begin(), b.end());
                    stack.pop_back();
                    break;
                }
                case OP_SIZE:
                    if (auto s = need(1); !s) return s;
                    // The measured item stays on the stack below its size.
                    stack.push_back(encodeNum(static_cast<int64_t>(stack.back().size())));
                    break;
                case OP_EQUAL:
                case OP_EQUALVERIFY: {
                    if (auto s = need(2); !s) return s;
                    bool eq = stack[stack.size() - 1] == stack[stack.size() - 2];
                    stack.resize(stack.size() - 2);
                    if (op.opcode == OP_EQUALVERIFY) {
                        if (!eq) return fail("OP_EQUALVERIFY failed");
                    } else {
                        stack.push_back(eq ? Bytes{1} : Bytes{});
                    }
                    break;
                }
                case OP_RIPEMD160:
                case OP_SHA256:
                case OP_HASH160:
                case OP_HASH256: {
                    if (auto s = need(1); !s) return s;
                    // v refers to the top element, so the digest is built in h and replaces that
                    // element only after hashing.
                    const Bytes& v = stack.back();
                    Bytes h;
                    if (op.opcode == OP_RIPEMD160) {
                        auto x = crypto::ripemd160(v);
                        h.assign(x.begin(), x.end());
                    } else if (op.opcode == OP_SHA256) {
                        auto x = crypto::sha256(v);
                        h.assign(x.begin(), x.end());
                    } else if (op.opcode == OP_HASH160) {
                        auto x = crypto::hash160(v);
                        h.assign(x.begin(), x.end());
                    } else {
                        auto x = crypto::sha256d(v);
                        h.assign(x.begin(), x.end());
                    }
                    stack.back() = std::move(h);
                    break;
                }
                case OP_CHECKSIG:
                case OP_CHECKSIGVERIFY: {
                    if (auto s = need(2); !s) return s;
                    // References into the stack, valid only until the resize below; the result
                    // must be computed before the operands are removed.
                    const Bytes& sig = stack[stack.size() - 2];
                    const Bytes& pub = stack[stack.size() - 1];
                    if (!isValidSignatureEncoding(sig)) return fail("signature encoding is not standard");
                    if (!isValidPubKeyEncoding(pub)) return fail("public key encoding is not standard");
                    // The whole running script is what gets signed: the locking script, or the
                    // redeem script in a pay-to-script-hash spend.
                    bool ok = checker.check(sig, pub, script);
                    // Only an empty signature may fail quietly and give false. A script that wants
                    // to take its "no signature" branch must therefore push an empty element.
                    if (!ok && !sig.empty()) return fail("signature check failed");
                    stack.resize(stack.size() - 2);
                    if (op.opcode == OP_CHECKSIGVERIFY) {
                        if (!ok) return fail("OP_CHECKSIGVERIFY failed");
                    } else {
                        stack.push_back(ok ? Bytes{1} : Bytes{});
                    }
                    break;
                }
                case OP_CHECKDATASIG: {
                    if (auto s = need(3); !s) return s;
                    const Bytes& sig = stack[stack.size() - 3];
                    const Bytes& msg = stack[stack.size() - 2];
                    const Bytes& pub = stack[stack.size() - 1];
                    // The signature here carries no hash type, so isValidSignatureEncoding, which
                    // demands one, would not fit.
                    if (!isValidDataSignatureEncoding(sig)) return fail("signature encoding is not standard");
                    if (!isValidPubKeyEncoding(pub)) return fail("public key encoding is not standard");
                    bool ok = checkDataSig(sig, msg, pub);
                    if (!ok && !sig.empty()) return fail("signature check failed");
                    stack.resize(stack.size() - 3);
                    stack.push_back(ok ? Bytes{1} : Bytes{});
                    break;
                }
                default:
                    if (op.opcode >= OP_1 && op.opcode <= OP_16) {
                        // OP_1 to OP_16 are consecutive, so the offset gives the number: OP_16
                        // pushes the single byte 0x10.
                        stack.push_back(encodeNum(op.opcode - OP_1 + 1));
                        break;
                    }
                    return fail(std::string("unsupported opcode ") + opcodeName(op.opcode));
            }
        }
        // Both stacks share one limit, so moving items to the alt stack gains no room.
        if (stack.size() + alt.size() > kMaxStack) return fail("stack size limit exceeded");
    }
    // Conditionals must close within the script that opened them.
    if (!exec.empty()) return fail("unbalanced conditional");
    return {};
}

}  // namespace

bool isValidSignatureEncoding(std::span<const uint8_t> sig) {
    if (sig.empty()) return true;
    uint8_t ht = sig.back();
    // With the fork-id and anyone-can-pay bits removed, only the base types all, none and single
    // may remain; another stray bit pushes base out of that range.
    uint8_t base = ht & ~(kSigHashForkId | kSigHashAnyoneCanPay);
    if (!(ht & kSigHashForkId) || base < kSigHashAll || base > kSigHashSingle) return false;
    if (sig.size() == 65) return true;  // Schnorr: 64 bytes and the hash type
    return isStrictDer(sig.first(sig.size() - 1));
}

// Succeeds only if each script runs without error and the last one leaves a true value on top. The
// amount matters because it goes into the signature hash: a wrong one makes valid signatures fail.
Status verifyInput(const Transaction& tx, std::size_t index, std::span<const uint8_t> lockingScript, int64_t amount,
                   uint32_t flags) {
    if (index >= tx.inputs.size()) return fail("input index out of range");
    const Bytes& sigScript = tx.inputs[index].script;
    Checker checker{tx, index, amount};
    if ((flags & kVerifySigPushOnly) && !isPushOnly(sigScript)) return fail("signature script is not push only");

    Stack stack;
    if (auto s = eval(stack, sigScript, flags, checker); !s) return s;
    // Saved before the locking script consumes the pushes; the redeem script needs them again.
    Stack afterSig = (flags & kVerifyP2SH) ? stack : Stack{};
    if (auto s = eval(stack, lockingScript, flags, checker); !s) return s;
    if (stack.empty() || !castToBool(stack.back())) return fail("script evaluated to false");

    if ((flags & kVerifyP2SH) && classifyScript(lockingScript) == ScriptClass::ScriptHash) {
        // Required for pay-to-script-hash even when kVerifySigPushOnly is off.
        if (!isPushOnly(sigScript)) return fail("signature script is not push only");
        // The first pass only showed that the redeem script matches its hash. Evaluation now
        // restarts from the signature script's pushes, whose top item is the redeem script and the
        // rest its arguments.
        stack = std::move(afterSig);
        if (stack.empty()) return fail("script evaluated to false");
        // Moved out before the pop, since eval reads these bytes while it changes the stack.
        Bytes redeem = std::move(stack.back());
        stack.pop_back();
        if (auto s = eval(stack, redeem, flags, checker); !s) return s;
        if (stack.empty() || !castToBool(stack.back())) return fail("script evaluated to false");
    }
    // Looks at the stack of the last script run, so for pay-to-script-hash it counts what the
    // redeem script left.
    if ((flags & kVerifyCleanStack) && stack.size() != 1) return fail("stack is not clean after evaluation");
    return {};
}

}  // namespace tlk::bch
