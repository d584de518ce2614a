// Bitcoin Cash scripts as bytes: opcode walking, push building, the standard
// locking scripts (pay-to-public-key-hash, pay-to-script-hash), their
// classification, the addresses they pay, and a disassembler that writes a
// script as opcode text. Pure functions over byte spans; any thread.
#pragma once

#include "base/result.h"
#include "platform/bch/address.h"
#include "platform/bch/wire_codec.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tlk::bch {

enum Opcode : uint8_t {
    OP_0 = 0x00,
    OP_PUSHDATA1 = 0x4c,
    OP_PUSHDATA2 = 0x4d,
    OP_PUSHDATA4 = 0x4e,
    OP_1NEGATE = 0x4f,
    OP_1 = 0x51,
    OP_16 = 0x60,
    OP_NOP = 0x61,
    OP_IF = 0x63,
    OP_NOTIF = 0x64,
    OP_ELSE = 0x67,
    OP_ENDIF = 0x68,
    OP_VERIFY = 0x69,
    OP_RETURN = 0x6a,
    OP_TOALTSTACK = 0x6b,
    OP_FROMALTSTACK = 0x6c,
    OP_2DROP = 0x6d,
    OP_2DUP = 0x6e,
    OP_3DUP = 0x6f,
    OP_DROP = 0x75,
    OP_DUP = 0x76,
    OP_NIP = 0x77,
    OP_OVER = 0x78,
    OP_ROT = 0x7b,
    OP_SWAP = 0x7c,
    OP_CAT = 0x7e,
    OP_SIZE = 0x82,
    OP_EQUAL = 0x87,
    OP_EQUALVERIFY = 0x88,
    OP_RIPEMD160 = 0xa6,
    OP_SHA256 = 0xa8,
    OP_HASH160 = 0xa9,
    OP_HASH256 = 0xaa,
    OP_CODESEPARATOR = 0xab,
    OP_CHECKSIG = 0xac,
    OP_CHECKSIGVERIFY = 0xad,
    OP_CHECKMULTISIG = 0xae,
    OP_CHECKMULTISIGVERIFY = 0xaf,
    OP_CHECKDATASIG = 0xba,
};

// One decoded instruction; data views the script it was read from.
struct ScriptOp {
    uint8_t opcode = 0;
    std::span<const uint8_t> data;
};

// Reads the instruction at pc and advances pc. Fails on a push that runs past
// the end of the script (pc is then left unchanged).
Result<ScriptOp> readOp(std::span<const uint8_t> script, std::size_t& pc);
// All instructions, or the error of the first malformed one.
Result<std::vector<ScriptOp>> parseScript(std::span<const uint8_t> script);

// Shortest push of data (OP_0 / OP_1..OP_16 / OP_1NEGATE for the matching
// one-byte values, else a direct or PUSHDATA push).
void appendPush(Bytes& script, std::span<const uint8_t> data);
// Whether the instruction uses the shortest encoding of its data.
bool isMinimalPush(const ScriptOp& op);
// Only push instructions (opcodes up to OP_16), and well formed.
bool isPushOnly(std::span<const uint8_t> script);

Bytes payToPubKeyHash(const std::array<uint8_t, 20>& hash);
Bytes payToScriptHash(const std::array<uint8_t, 20>& hash);
Bytes payToAddress(const Address& address);

enum class ScriptClass { NonStandard, PubKey, PubKeyHash, ScriptHash, MultiSig, NullData };
const char* scriptClassName(ScriptClass c);

ScriptClass classifyScript(std::span<const uint8_t> script);

// A locking script read for display and bookkeeping. Malformed and
// nonstandard scripts still decode: `text` holds what could be read and
// `error` says what is wrong, so readers of chain data never stop on them.
struct DecodedScript {
    ScriptClass kind = ScriptClass::NonStandard;
    std::vector<Address> addresses;  // P2PK and multisig keys as P2PKH addresses
    std::string text;                // disassembly
    std::string error;               // empty when well formed and standard
};
DecodedScript decodeScript(std::span<const uint8_t> script, const ChainParams& params);

// The addresses a standard locking script pays (empty for data, nonstandard
// and malformed scripts).
std::vector<Address> extractAddresses(std::span<const uint8_t> script, const ChainParams& params);

// Opcode text: pushes as hex, OP_0 as "0", OP_1NEGATE and OP_1..OP_16 as
// numbers, other opcodes by name, separated by blanks; a malformed push ends
// the text with "[error]".
std::string disassemble(std::span<const uint8_t> script);
const char* opcodeName(uint8_t opcode);

}  // namespace tlk::bch
