// Signing one input of a transaction that spends a pay-to-public-key-hash or
// pay-to-public-key output: the fork-id signature hash, a Schnorr (default) or
// ECDSA signature with the hash-type byte, and the unlocking script. Other
// kinds of locking script are refused. Pure; any thread.
#pragma once

#include "base/result.h"
#include "platform/bch/sighash.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"

#include <span>

namespace tlk::bch {

enum class SignatureKind { Schnorr, Ecdsa };

// The signature with its trailing hash-type byte.
Bytes signHash(const crypto::PrivateKey& key, const Hash256& hash, uint32_t hashType, SignatureKind kind);

// The unlocking script for input `index`: signature and compressed public key
// for P2PKH, the signature alone for P2PK. The key must be the one the locking
// script pays.
Result<Bytes> signInput(const Transaction& tx, std::size_t index, const crypto::PrivateKey& key,
                        std::span<const uint8_t> lockingScript, int64_t amount,
                        SignatureKind kind = SignatureKind::Schnorr, uint32_t hashType = kSigHashAllForkId);

}  // namespace tlk::bch
