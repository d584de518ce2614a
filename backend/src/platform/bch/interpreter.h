// A script engine that checks the spends the wallet makes and receives:
// pushes, flow control, stack and hash opcodes, OP_CAT (results up to 520
// bytes), CHECKSIG with Schnorr or low-S DER ECDSA signatures over the fork-id
// signature hash, CHECKDATASIG over the SHA-256 of a message, and
// pay-to-script-hash evaluation. Opcodes outside that set fail as unsupported.
//
// Signature, hash-type and public-key encodings are always checked strictly
// and a failing non-empty signature is an error (the standard policy); the
// flags switch the rules below. Pure; any thread.
#pragma once

#include "base/result.h"
#include "platform/bch/transaction.h"

#include <cstdint>
#include <span>

namespace tlk::bch {

enum ScriptVerifyFlags : uint32_t {
    kVerifyP2SH = 0x1,                // evaluate pay-to-script-hash redeem scripts
    kVerifyCleanStack = 0x20,         // exactly one element left after evaluation
    kVerifyMinimalData = 0x100,       // pushes use their shortest encoding
    kVerifySigPushOnly = 0x800,       // signature scripts only push data
    kVerify64BitIntegers = 0x400000,  // script numbers up to 8 bytes
};
// The standard flag set the wallet verifies its transactions with.
constexpr uint32_t kStandardScriptFlags = 0xFDDDFF;

// Checks input `index` of tx, spending an output with lockingScript and
// amount, under flags; the error text says why the spend fails.
Status verifyInput(const Transaction& tx, std::size_t index, std::span<const uint8_t> lockingScript, int64_t amount,
                   uint32_t flags = kStandardScriptFlags);

// Whether a signature (with its trailing hash-type byte) is encoded as the
// standard asks: empty, 64-byte Schnorr, or strict DER; with the fork-id bit.
bool isValidSignatureEncoding(std::span<const uint8_t> sig);

}  // namespace tlk::bch
