/*
 * Decodes, builds and classifies Bitcoin Cash scripts held as raw bytes. readOp is the single
 * place that interprets push lengths; parseScript, isPushOnly and disassemble loop over it.
 * Classification looks at the raw bytes together with the parsed instructions, and address
 * extraction then relies on the class found for that same script. appendPush and isMinimalPush
 * hold the same rules for the shortest encoding, one for writing and one for checking, so they
 * have to change together. Nothing is kept between calls, but parsed instructions point into the
 * caller's script bytes.
 */
#include "platform/bch/script.h"

#include "platform/crypto/hash.h"

namespace tlk::bch {

// Works on the copy p and writes pc only on success. A success moves pc forward by at least one
// byte, which is what ends the loops built on this function.
Result<ScriptOp> readOp(std::span<const uint8_t> script, std::size_t& pc) {
    if (pc >= script.size()) return fail("read past the end of the script");
    std::size_t p = pc;
    ScriptOp op;
    op.opcode = script[p++];
    std::size_t len = 0;
    if (op.opcode < OP_PUSHDATA1) {
        // Opcodes below OP_PUSHDATA1 are their own length: 0x14 is followed by 20 data bytes, and
        // OP_0 yields empty data.
        len = op.opcode;
    } else if (op.opcode <= OP_PUSHDATA4) {
        std::size_t width = op.opcode == OP_PUSHDATA1 ? 1 : op.opcode == OP_PUSHDATA2 ? 2 : 4;
        // p never exceeds script.size(), so this subtraction cannot wrap.
        if (script.size() - p < width) return fail("malformed push: missing length");
        uint64_t l = 0;
        // The length is little-endian: after OP_PUSHDATA2, the bytes 2c 01 give 0x2c + 0x100 =
        // 300.
        for (std::size_t i = 0; i < width; ++i) l |= uint64_t(script[p + i]) << (8 * i);
        p += width;
        // Comparing with the bytes left, instead of adding l to p, cannot overflow however large
        // the encoded length is.
        if (l > script.size() - p) return fail("malformed push: data runs past the end of the script");
        len = static_cast<std::size_t>(l);
    } else {
        // Opcodes above OP_PUSHDATA4 have no bytes after them, so data stays empty, even for OP_1
        // to OP_16, whose value lies in the opcode.
        pc = p;
        return op;
    }
    // This is the bound for direct pushes; a length read after a PUSHDATA opcode has already
    // passed it.
    if (len > script.size() - p) return fail("malformed push: data runs past the end of the script");
    op.data = script.subspan(p, len);
    pc = p + len;
    return op;
}

// An empty script succeeds with no instructions. One malformed push discards all that was read
// before it, whereas disassemble keeps the readable part.
Result<std::vector<ScriptOp>> parseScript(std::span<const uint8_t> script) {
    std::vector<ScriptOp> ops;
    std::size_t pc = 0;
    while (pc < script.size()) {
        auto op = readOp(script, pc);
        if (!op) return fail(op.error());
        ops.push_back(*op);
    }
    return ops;
}

// Tries the encodings from shortest to longest. data must not view s itself, because push_back can
// reallocate the buffer under it.
void appendPush(Bytes& s, std::span<const uint8_t> data) {
    std::size_t n = data.size();
    if (n == 0) {
        s.push_back(OP_0);
        return;
    }
    // These opcodes are consecutive, so the value 5 becomes 0x51 + 5 - 1 = 0x55. A single zero
    // byte is not covered here, nor by OP_0, which pushes empty data; it goes out as 01 00.
    if (n == 1 && data[0] >= 1 && data[0] <= 16) {
        s.push_back(static_cast<uint8_t>(OP_1 + data[0] - 1));
        return;
    }
    // 0x81 is -1 as a script number: magnitude 1 with the sign bit set.
    if (n == 1 && data[0] == 0x81) {
        s.push_back(OP_1NEGATE);
        return;
    }
    // The longest direct push is 75 bytes, since 76 is the value of OP_PUSHDATA1 itself; 76 bytes
    // of data start with 4c 4c.
    if (n < OP_PUSHDATA1) {
        s.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFF) {
        s.push_back(OP_PUSHDATA1);
        s.push_back(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
        s.push_back(OP_PUSHDATA2);
        s.push_back(static_cast<uint8_t>(n));
        s.push_back(static_cast<uint8_t>(n >> 8));
    } else {
        s.push_back(OP_PUSHDATA4);
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<uint8_t>(n >> (8 * i)));
    }
    s.insert(s.end(), data.begin(), data.end());
}

bool isMinimalPush(const ScriptOp& op) {
    // No data follows these opcodes, so there is no shorter form to compare with.
    if (op.opcode > OP_PUSHDATA4) return true;
    std::size_t n = op.data.size();
    if (n == 0) return op.opcode == OP_0;
    // Such a byte has an opcode of its own: 01 05 is refused because OP_5 does the same in one
    // byte.
    if (n == 1 && op.data[0] >= 1 && op.data[0] <= 16) return false;
    if (n == 1 && op.data[0] == 0x81) return false;
    if (n < OP_PUSHDATA1) return op.opcode == n;
    if (n <= 0xFF) return op.opcode == OP_PUSHDATA1;
    if (n <= 0xFFFF) return op.opcode == OP_PUSHDATA2;
    // Only OP_PUSHDATA4 can carry more than 0xFFFF bytes, so the opcode needs no check.
    return true;
}

// The limit at OP_16 also lets 0x50 through, which lies between OP_1NEGATE and OP_1. An empty
// script counts as push only.
bool isPushOnly(std::span<const uint8_t> script) {
    std::size_t pc = 0;
    while (pc < script.size()) {
        auto op = readOp(script, pc);
        if (!op || op->opcode > OP_16) return false;
    }
    return true;
}

// The result is 3 + 20 + 2 = 25 bytes with the hash at offset 3. classifyOps, addressesOf and
// signInput depend on this layout.
Bytes payToPubKeyHash(const std::array<uint8_t, 20>& hash) {
    Bytes s{OP_DUP, OP_HASH160, 20};
    s.insert(s.end(), hash.begin(), hash.end());
    s.push_back(OP_EQUALVERIFY);
    s.push_back(OP_CHECKSIG);
    return s;
}

// The result is 2 + 20 + 1 = 23 bytes with the hash at offset 2, as classifyOps and addressesOf
// expect.
Bytes payToScriptHash(const std::array<uint8_t, 20>& hash) {
    Bytes s{OP_HASH160, 20};
    s.insert(s.end(), hash.begin(), hash.end());
    s.push_back(OP_EQUAL);
    return s;
}

// Any type other than P2PKH is built as pay-to-script-hash, so a further address type would need
// its own branch here.
Bytes payToAddress(const Address& a) {
    return a.type == AddressType::P2PKH ? payToPubKeyHash(a.hash) : payToScriptHash(a.hash);
}

const char* scriptClassName(ScriptClass c) {
    switch (c) {
        case ScriptClass::PubKey: return "pubkey";
        case ScriptClass::PubKeyHash: return "pubkeyhash";
        case ScriptClass::ScriptHash: return "scripthash";
        case ScriptClass::MultiSig: return "multisig";
        case ScriptClass::NullData: return "nulldata";
        case ScriptClass::NonStandard: break;
    }
    return "nonstandard";
}

namespace {

// Checks only length and prefix byte: 33 bytes for a compressed key, 65 for an uncompressed one.
// Whether the point lies on the curve is not tested.
bool looksLikePubKey(std::span<const uint8_t> d) {
    if (d.size() == 33) return d[0] == 0x02 || d[0] == 0x03;
    if (d.size() == 65) return d[0] == 0x04;
    return false;
}

// OP_0 needs its own test because it is not adjacent to the range from OP_1 to OP_16.
bool isSmallInt(uint8_t op) { return op == OP_0 || (op >= OP_1 && op <= OP_16); }
int smallIntValue(uint8_t op) { return op == OP_0 ? 0 : op - OP_1 + 1; }

// ops must be the successful parse of script. The fixed templates are matched on raw bytes, the
// variable ones on instructions.
ScriptClass classifyOps(std::span<const uint8_t> script, const std::vector<ScriptOp>& ops) {
    // Matching bytes also fixes how the hash is pushed: the same 20 bytes behind OP_PUSHDATA1 make
    // the script 26 bytes long and fail the size test.
    if (script.size() == 25 && script[0] == OP_DUP && script[1] == OP_HASH160 && script[2] == 20 &&
        script[23] == OP_EQUALVERIFY && script[24] == OP_CHECKSIG)
        return ScriptClass::PubKeyHash;
    if (script.size() == 23 && script[0] == OP_HASH160 && script[1] == 20 && script[22] == OP_EQUAL)
        return ScriptClass::ScriptHash;
    if (ops.size() == 2 && ops[1].opcode == OP_CHECKSIG && ops[0].opcode <= OP_PUSHDATA4 &&
        looksLikePubKey(ops[0].data))
        return ScriptClass::PubKey;
    // Data outputs may hold any number of pushes, including none, but an opcode above OP_16 after
    // OP_RETURN makes the script nonstandard.
    if (!ops.empty() && ops[0].opcode == OP_RETURN) {
        for (std::size_t i = 1; i < ops.size(); ++i)
            if (ops[i].opcode > OP_16) return ScriptClass::NonStandard;
        return ScriptClass::NullData;
    }
    // The form is m, the keys, n, OP_CHECKMULTISIG, so four instructions are the least that hold a
    // key.
    if (ops.size() >= 4 && ops.back().opcode == OP_CHECKMULTISIG && isSmallInt(ops[0].opcode) &&
        isSmallInt(ops[ops.size() - 2].opcode)) {
        int m = smallIntValue(ops[0].opcode), n = smallIntValue(ops[ops.size() - 2].opcode);
        // Three instructions are not keys: a 2-of-3 script has 6, and n = 3 equals 6 - 3. This
        // requires 1 <= m <= n, and n cannot exceed 16 because it comes from a small-integer
        // opcode.
        if (m < 1 || n < m || static_cast<std::size_t>(n) != ops.size() - 3) return ScriptClass::NonStandard;
        // i + 2 < size stops before n and the final opcode; with 6 instructions it visits the keys
        // at 1, 2 and 3.
        for (std::size_t i = 1; i + 2 < ops.size(); ++i)
            if (ops[i].opcode > OP_PUSHDATA4 || !looksLikePubKey(ops[i].data)) return ScriptClass::NonStandard;
        return ScriptClass::MultiSig;
    }
    return ScriptClass::NonStandard;
}

// hash must be 20 bytes, as the copy fills a fixed array without checking. The address keeps a
// pointer to params, which must therefore outlive it.
Address makeAddress(AddressType t, std::span<const uint8_t> hash, const ChainParams& params) {
    Address a;
    a.type = t;
    std::copy(hash.begin(), hash.end(), a.hash.begin());
    a.params = &params;
    return a;
}

// kind must be what classifyOps returned for this script and ops, since the offsets and indexes
// below are used without further checks.
std::vector<Address> addressesOf(ScriptClass kind, std::span<const uint8_t> script,
                                 const std::vector<ScriptOp>& ops, const ChainParams& params) {
    std::vector<Address> out;
    switch (kind) {
        case ScriptClass::PubKeyHash:
            out.push_back(makeAddress(AddressType::P2PKH, script.subspan(3, 20), params));
            break;
        case ScriptClass::ScriptHash:
            out.push_back(makeAddress(AddressType::P2SH, script.subspan(2, 20), params));
            break;
        case ScriptClass::PubKey:
            out.push_back(makeAddress(AddressType::P2PKH, crypto::hash160(ops[0].data), params));
            break;
        case ScriptClass::MultiSig:
            // Each key gives one address in script order, so a repeated key gives a repeated
            // address.
            for (std::size_t i = 1; i + 2 < ops.size(); ++i)
                out.push_back(makeAddress(AddressType::P2PKH, crypto::hash160(ops[i].data), params));
            break;
        default:
            break;
    }
    return out;
}

}  // namespace

// The whole script has to parse first, so even an OP_RETURN output with a truncated push is
// NonStandard.
ScriptClass classifyScript(std::span<const uint8_t> script) {
    auto ops = parseScript(script);
    if (!ops) return ScriptClass::NonStandard;
    return classifyOps(script, *ops);
}

std::vector<Address> extractAddresses(std::span<const uint8_t> script, const ChainParams& params) {
    auto ops = parseScript(script);
    if (!ops) return {};
    return addressesOf(classifyOps(script, *ops), script, *ops, params);
}

DecodedScript decodeScript(std::span<const uint8_t> script, const ChainParams& params) {
    DecodedScript d;
    // The text is made before parsing so that a malformed script still returns its readable part.
    // On that path kind keeps its default, NonStandard, and addresses stays empty.
    d.text = disassemble(script);
    auto ops = parseScript(script);
    if (!ops) {
        d.error = ops.error().message();
        return d;
    }
    d.kind = classifyOps(script, *ops);
    d.addresses = addressesOf(d.kind, script, *ops, params);
    if (d.kind == ScriptClass::NonStandard) d.error = "script is of no standard kind";
    return d;
}

// The position in the table is the opcode value, so adding or dropping a name shifts all that
// follow. A uint8_t index cannot leave the 256 entries.
const char* opcodeName(uint8_t op) {
    static const char* const kNames[256] = {
        "OP_0", "OP_DATA_1", "OP_DATA_2", "OP_DATA_3", "OP_DATA_4", "OP_DATA_5", "OP_DATA_6", "OP_DATA_7",
        "OP_DATA_8", "OP_DATA_9", "OP_DATA_10", "OP_DATA_11", "OP_DATA_12", "OP_DATA_13", "OP_DATA_14",
        "OP_DATA_15", "OP_DATA_16", "OP_DATA_17", "OP_DATA_18", "OP_DATA_19", "OP_DATA_20", "OP_DATA_21",
        "OP_DATA_22", "OP_DATA_23", "OP_DATA_24", "OP_DATA_25", "OP_DATA_26", "OP_DATA_27", "OP_DATA_28",
        "OP_DATA_29", "OP_DATA_30", "OP_DATA_31", "OP_DATA_32", "OP_DATA_33", "OP_DATA_34", "OP_DATA_35",
        "OP_DATA_36", "OP_DATA_37", "OP_DATA_38", "OP_DATA_39", "OP_DATA_40", "OP_DATA_41", "OP_DATA_42",
        "OP_DATA_43", "OP_DATA_44", "OP_DATA_45", "OP_DATA_46", "OP_DATA_47", "OP_DATA_48", "OP_DATA_49",
        "OP_DATA_50", "OP_DATA_51", "OP_DATA_52", "OP_DATA_53", "OP_DATA_54", "OP_DATA_55", "OP_DATA_56",
        "OP_DATA_57", "OP_DATA_58", "OP_DATA_59", "OP_DATA_60", "OP_DATA_61", "OP_DATA_62", "OP_DATA_63",
        "OP_DATA_64", "OP_DATA_65", "OP_DATA_66", "OP_DATA_67", "OP_DATA_68", "OP_DATA_69", "OP_DATA_70",
        "OP_DATA_71", "OP_DATA_72", "OP_DATA_73", "OP_DATA_74", "OP_DATA_75", "OP_PUSHDATA1", "OP_PUSHDATA2",
        "OP_PUSHDATA4", "OP_1NEGATE", "OP_RESERVED", "OP_1", "OP_2", "OP_3", "OP_4", "OP_5", "OP_6", "OP_7",
        "OP_8", "OP_9", "OP_10", "OP_11", "OP_12", "OP_13", "OP_14", "OP_15", "OP_16", "OP_NOP", "OP_VER",
        "OP_IF", "OP_NOTIF", "OP_VERIF", "OP_VERNOTIF", "OP_ELSE", "OP_ENDIF", "OP_VERIFY", "OP_RETURN",
        "OP_TOALTSTACK", "OP_FROMALTSTACK", "OP_2DROP", "OP_2DUP", "OP_3DUP", "OP_2OVER", "OP_2ROT", "OP_2SWAP",
        "OP_IFDUP", "OP_DEPTH", "OP_DROP", "OP_DUP", "OP_NIP", "OP_OVER", "OP_PICK", "OP_ROLL", "OP_ROT",
        "OP_SWAP", "OP_TUCK", "OP_CAT", "OP_SPLIT", "OP_NUM2BIN", "OP_BIN2NUM", "OP_SIZE", "OP_INVERT", "OP_AND",
        "OP_OR", "OP_XOR", "OP_EQUAL", "OP_EQUALVERIFY", "OP_RESERVED1", "OP_RESERVED2", "OP_1ADD", "OP_1SUB",
        "OP_2MUL", "OP_2DIV", "OP_NEGATE", "OP_ABS", "OP_NOT", "OP_0NOTEQUAL", "OP_ADD", "OP_SUB", "OP_MUL",
        "OP_DIV", "OP_MOD", "OP_LSHIFT", "OP_RSHIFT", "OP_BOOLAND", "OP_BOOLOR", "OP_NUMEQUAL",
        "OP_NUMEQUALVERIFY", "OP_NUMNOTEQUAL", "OP_LESSTHAN", "OP_GREATERTHAN", "OP_LESSTHANOREQUAL",
        "OP_GREATERTHANOREQUAL", "OP_MIN", "OP_MAX", "OP_WITHIN", "OP_RIPEMD160", "OP_SHA1", "OP_SHA256",
        "OP_HASH160", "OP_HASH256", "OP_CODESEPARATOR", "OP_CHECKSIG", "OP_CHECKSIGVERIFY", "OP_CHECKMULTISIG",
        "OP_CHECKMULTISIGVERIFY", "OP_NOP1", "OP_CHECKLOCKTIMEVERIFY", "OP_CHECKSEQUENCEVERIFY", "OP_NOP4",
        "OP_NOP5", "OP_NOP6", "OP_NOP7", "OP_NOP8", "OP_NOP9", "OP_NOP10", "OP_CHECKDATASIG",
        "OP_CHECKDATASIGVERIFY", "OP_REVERSEBYTES", "OP_UNKNOWN189", "OP_UNKNOWN190", "OP_UNKNOWN191",
        "OP_INPUTINDEX", "OP_ACTIVEBYTECODE", "OP_TXVERSION", "OP_TXINPUTCOUNT", "OP_TXOUTPUTCOUNT",
        "OP_TXLOCKTIME", "OP_UTXOVALUE", "OP_UTXOBYTECODE", "OP_OUTPOINTTXHASH", "OP_OUTPOINTINDEX",
        "OP_INPUTBYTECODE", "OP_INPUTSEQUENCENUMBER", "OP_OUTPUTVALUE", "OP_OUTPUTBYTECODE", "OP_UNKNOWN206",
        "OP_UNKNOWN207", "OP_UNKNOWN208", "OP_UNKNOWN209", "OP_UNKNOWN210", "OP_UNKNOWN211", "OP_UNKNOWN212",
        "OP_UNKNOWN213", "OP_UNKNOWN214", "OP_UNKNOWN215", "OP_UNKNOWN216", "OP_UNKNOWN217", "OP_UNKNOWN218",
        "OP_UNKNOWN219", "OP_UNKNOWN220", "OP_UNKNOWN221", "OP_UNKNOWN222", "OP_UNKNOWN223", "OP_UNKNOWN224",
        "OP_UNKNOWN225", "OP_UNKNOWN226", "OP_UNKNOWN227", "OP_UNKNOWN228", "OP_UNKNOWN229", "OP_UNKNOWN230",
        "OP_UNKNOWN231", "OP_UNKNOWN232", "OP_UNKNOWN233", "OP_UNKNOWN234", "OP_UNKNOWN235", "OP_UNKNOWN236",
        "OP_UNKNOWN237", "OP_UNKNOWN238", "OP_UNKNOWN239", "OP_UNKNOWN240", "OP_UNKNOWN241", "OP_UNKNOWN242",
        "OP_UNKNOWN243", "OP_UNKNOWN244", "OP_UNKNOWN245", "OP_UNKNOWN246", "OP_UNKNOWN247", "OP_UNKNOWN248",
        "OP_UNKNOWN249", "OP_SMALLINTEGER", "OP_PUBKEYS", "OP_UNKNOWN252", "OP_PUBKEYHASH", "OP_PUBKEY",
        "OP_INVALIDOPCODE"};
    return kNames[op];
}

// For example, 51 02 12 34 ac becomes "1 1234 OP_CHECKSIG".
std::string disassemble(std::span<const uint8_t> script) {
    std::string out;
    std::size_t pc = 0;
    while (pc < script.size()) {
        auto op = readOp(script, pc);
        // Added before the error test so that "[error]" is also set apart from the text before it.
        if (!out.empty()) out += ' ';
        if (!op) {
            out += "[error]";
            break;
        }
        // OP_0 is tested ahead of the general push case, which would print its empty data as hex.
        // 0x50 matches none of the number or push cases and is printed by name.
        if (op->opcode == OP_0) out += "0";
        else if (op->opcode == OP_1NEGATE) out += "-1";
        else if (op->opcode >= OP_1 && op->opcode <= OP_16) out += std::to_string(op->opcode - OP_1 + 1);
        else if (op->opcode <= OP_PUSHDATA4) out += crypto::toHex(op->data);
        else out += opcodeName(op->opcode);
    }
    return out;
}

}  // namespace tlk::bch
