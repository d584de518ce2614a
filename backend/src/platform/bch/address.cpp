/*
 * Converts an Address to its CashAddr, SLP and legacy texts and parses the first and last of these
 * back. Both families carry 21 bytes, one leading byte for the type and then the 20-byte hash;
 * only the leading byte and the text encoding differ. Decoding tries CashAddr first and turns to
 * legacy when that fails. A decoded Address keeps a pointer to the caller's ChainParams, so the
 * params must outlive it.
 */
#include "platform/bch/address.h"

#include "platform/bch/base58.h"
#include "platform/bch/cashaddr.h"

#include <algorithm>
#include <vector>

namespace tlk::bch {
namespace {

std::vector<uint8_t> payloadOf(const Address& a) {
    std::vector<uint8_t> p;
    // The type goes into bits 3 to 6, so P2PKH gives 0x00 and P2SH gives 0x08; fromCashAddr shifts
    // it back out.
    p.push_back(static_cast<uint8_t>(static_cast<uint8_t>(a.type) << 3));  // size bits 0: 160-bit hash
    p.insert(p.end(), a.hash.begin(), a.hash.end());
    return p;
}

// Without a colon, find returns npos and npos + 1 wraps to 0, so the text comes back whole.
std::string stripPrefix(const std::string& s) { return s.substr(s.find(':') + 1); }

Result<Address> fromCashAddr(const cashaddr::Decoded& d, const ChainParams& params) {
    if (d.prefix != params.cashAddrPrefix) return fail("cash address prefix does not match the network");
    if (d.payload.size() != 21) return fail("unsupported cash address hash size");
    uint8_t version = d.payload[0];
    if (version & 0x80) return fail("invalid cash address version");
    if ((version & 0x07) != 0) return fail("unsupported cash address hash size");
    uint8_t kind = (version >> 3) & 0x0f;
    // Only 0 and 1 are AddressType values, so this must come before the cast.
    if (kind > 1) return fail("unsupported cash address type");
    Address a;
    a.type = static_cast<AddressType>(kind);
    std::copy(d.payload.begin() + 1, d.payload.end(), a.hash.begin());
    a.params = &params;
    return a;
}

}  // namespace

std::string Address::CashAddr(bool withPrefix) const {
    // Reads through params, which is null in a default-constructed Address; it must be set before
    // a text form is requested.
    auto s = cashaddr::encode(params->cashAddrPrefix, payloadOf(*this));
    return withPrefix ? s : stripPrefix(s);
}

std::string Address::SlpAddr(bool withPrefix) const {
    auto s = cashaddr::encode(params->slpAddrPrefix, payloadOf(*this));
    return withPrefix ? s : stripPrefix(s);
}

std::string Address::String() const { return CashAddr(false); }

std::string Address::Legacy() const {
    std::vector<uint8_t> p;
    p.push_back(type == AddressType::P2PKH ? params->legacyPubKeyHashAddrId : params->legacyScriptHashAddrId);
    p.insert(p.end(), hash.begin(), hash.end());
    return base58CheckEncode(p);
}

Result<Address> DecodeAddress(std::string_view text, const ChainParams& params) {
    auto cash = cashaddr::decode(text, params.cashAddrPrefix);
    // Once the text decodes as CashAddr the verdict is final: a wrong size or type is returned as
    // the error, without trying legacy.
    if (cash) return fromCashAddr(*cash, params);
    // Not a CashAddr of this network: try the legacy form.
    auto legacy = base58CheckDecode(text);
    if (!legacy) return fail("decoded address is of unknown format");
    // Guarantees that the id byte exists and that the remaining 20 bytes exactly fill the hash
    // array.
    if (legacy->size() != 21) return fail("decoded address is of unknown size");
    Address a;
    a.params = &params;
    if ((*legacy)[0] == params.legacyPubKeyHashAddrId) a.type = AddressType::P2PKH;
    else if ((*legacy)[0] == params.legacyScriptHashAddrId) a.type = AddressType::P2SH;
    else return fail("unknown address type");
    std::copy(legacy->begin() + 1, legacy->end(), a.hash.begin());
    return a;
}

}  // namespace tlk::bch
