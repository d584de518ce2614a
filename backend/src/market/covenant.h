// The market's covenant: the locking script that guards every order's
// pay-to-script-hash output, the pieces of the signature-hash preimage the
// spender pushes, the program-wide covenant key, and the unlocking scripts of
// both branches.
//
// The covenant branch lets anyone spend the output with a transaction whose
// first outputs are, byte for byte, the order's asking-output image: the
// script rebuilds the preimage around the image and checks one signature both
// as a transaction signature and as a data signature over the rebuilt
// preimage, which agree only when the transaction's outputs begin with the
// image. The owner branch is an ordinary pay-to-public-key-hash check by the
// key behind the order's address (withdrawals).
//
// The transactions spent here come from the wallet's builder: version 1, lock
// time 0 and the maximum sequence on every input. The scripts write those as
// constants, so a transaction that differs is refused rather than given an
// unlocking script that cannot verify. Pure functions of their arguments; any
// thread.
#pragma once

#include "base/result.h"
#include "platform/bch/address.h"
#include "platform/bch/transaction.h"
#include "platform/crypto/ec_key.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tlk::market {

using bch::Bytes;

// The sentence whose bytes, read as one big-endian number, are the
// program-wide covenant key. Public by design: the covenant branch holds with
// any key pair, so this is no secret and never a wallet key.
inline constexpr std::string_view kCovenantKeySentence =
    "Quiet herons paddle beyond amber reeds while copper lanterns flicker over misty coves.";

// The covenant for one serialized asking-output image and one owner (a
// pay-to-public-key-hash address). Fails for another kind of address and for
// an image longer than a script element may be (520 bytes).
Result<Bytes> GenerateMarketSmartContractScript(std::span<const uint8_t> image, const bch::Address& owner);

// Outputs in transaction serialization (8-byte little-endian value,
// CompactSize script length, script), concatenated.
Bytes SerializeRequiredOutputs(std::span<const bch::TxOut> outputs);

// The transaction's outputs from index `first` to the end, serialized as
// above; empty when there are none.
Bytes SerializeOptionalOutputs(const bch::Transaction& tx, std::size_t first);

// The preimage head of input `index`: version, hashes of prevouts and
// sequences, outpoint, the script code with its CompactSize length, the value
// and the sequence.
Result<Bytes> SerializeRequiredInputs(const bch::Transaction& tx, std::span<const uint8_t> scriptCode,
                                      std::size_t index, int64_t value);

struct CovenantKeys {
    crypto::PrivateKey privateKey;
    crypto::PublicKey publicKey;
};
// The program-wide key pair, derived anew on every call.
Result<CovenantKeys> generateKeys();

// Deterministic low-S DER ECDSA signature of input `index`'s fork-id preimage
// (type 0x41), without a hash-type byte.
Result<Bytes> signSmartContractInput(const bch::Transaction& tx, std::size_t index, std::span<const uint8_t> scriptCode,
                                     const crypto::PrivateKey& key, int64_t value);

// The covenant branch's unlocking script for input `index`: the program-wide
// public key, its signature, lock time and hash type, the preimage head, the
// outputs after the first `requiredOutputs`, the branch selector and the
// covenant itself.
Result<Bytes> getSmartContractSignature(const bch::Transaction& tx, std::span<const uint8_t> scriptCode,
                                        std::size_t index, std::size_t requiredOutputs, int64_t value);

// The owner branch's unlocking script for input `index`: the owner's
// signature with hash type 0x41, the owner's public key, the empty selector
// and the covenant.
Result<Bytes> getOwnerSignature(const bch::Transaction& tx, std::span<const uint8_t> scriptCode, std::size_t index,
                                const crypto::PrivateKey& ownerKey, int64_t value);

}  // namespace tlk::market
