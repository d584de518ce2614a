/*
 * Converts between bytes and Base58 text by treating the input as one large number and changing
 * its base digit by digit, most significant digit first. Leading zeros have no weight in a number,
 * so they are counted apart and carried over one for one as '1' characters. The Base58Check pair
 * adds four checksum bytes before encoding, and verifies and strips them after decoding.
 */
#include "platform/bch/base58.h"

#include "platform/crypto/hash.h"

#include <algorithm>

namespace tlk::bch {
namespace {
constexpr std::string_view kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
// Longest text we agree to decode; addresses and keys are far shorter, and
// the quadratic decoder must not be handed megabytes from outside.
constexpr std::size_t kMaxDecodeLength = 512;
}  // namespace

std::string base58Encode(std::span<const uint8_t> data) {
    std::size_t zeros = 0;
    while (zeros < data.size() && data[zeros] == 0) ++zeros;
    // One byte needs about 1.366 Base58 digits, so 138/100 plus one is always enough: 4 bytes
    // reserve 6 digits, and the largest 4-byte value takes 6.
    std::vector<uint8_t> b58((data.size() - zeros) * 138 / 100 + 1);
    std::size_t length = 0;
    for (std::size_t i = zeros; i < data.size(); ++i) {
        int carry = data[i];
        std::size_t j = 0;
        // Multiplies the number so far by 256 and adds the next byte, starting at the lowest
        // digit. The j < length test keeps going when the carry is 0, since higher digits still
        // need multiplying. Bytes 01 00 first give digit 1, then 256 = 4 * 58 + 24, which prints
        // as "5R".
        for (auto it = b58.rbegin(); (carry != 0 || j < length) && it != b58.rend(); ++it, ++j) {
            carry += 256 * (*it);
            *it = static_cast<uint8_t>(carry % 58);
            carry /= 58;
        }
        length = j;
    }
    // For empty or all-zero input length is 0, so this starts at the end and only the '1'
    // characters are written.
    auto it = b58.begin() + static_cast<std::ptrdiff_t>(b58.size() - length);
    while (it != b58.end() && *it == 0) ++it;
    std::string out(zeros, '1');
    for (; it != b58.end(); ++it) out += kAlphabet[*it];
    return out;
}

Result<std::vector<uint8_t>> base58Decode(std::string_view text) {
    if (text.size() > kMaxDecodeLength) return fail("base58 text too long");
    std::size_t zeros = 0;
    while (zeros < text.size() && text[zeros] == '1') ++zeros;
    // One character holds about 0.732 bytes, so 733/1000 plus one leaves enough room.
    std::vector<uint8_t> b256((text.size() - zeros) * 733 / 1000 + 1);
    std::size_t length = 0;
    for (std::size_t i = zeros; i < text.size(); ++i) {
        auto pos = kAlphabet.find(text[i]);
        if (pos == std::string_view::npos) return fail("invalid base58 character");
        int carry = static_cast<int>(pos);
        std::size_t j = 0;
        // The same scheme with the bases swapped: "5R" is 4 then 4 * 58 + 24 = 256, stored as
        // bytes 01 00.
        for (auto it = b256.rbegin(); (carry != 0 || j < length) && it != b256.rend(); ++it, ++j) {
            carry += 58 * (*it);
            *it = static_cast<uint8_t>(carry % 256);
            carry /= 256;
        }
        length = j;
    }
    auto it = b256.begin() + static_cast<std::ptrdiff_t>(b256.size() - length);
    while (it != b256.end() && *it == 0) ++it;
    std::vector<uint8_t> out(zeros, 0);
    out.insert(out.end(), it, b256.end());
    return out;
}

std::string base58CheckEncode(std::span<const uint8_t> payload) {
    std::vector<uint8_t> data(payload.begin(), payload.end());
    auto check = crypto::sha256d(data);
    data.insert(data.end(), check.begin(), check.begin() + 4);
    return base58Encode(data);
}

Result<std::vector<uint8_t>> base58CheckDecode(std::string_view text) {
    auto raw = base58Decode(text);
    if (!raw) return raw;
    // Keeps the subtraction below from wrapping. Exactly four bytes pass, which stands for an
    // empty payload.
    if (raw->size() < 4) return fail("base58 checksum missing");
    std::span<const uint8_t> payload(raw->data(), raw->size() - 4);
    auto check = crypto::sha256d(payload);
    if (!std::equal(check.begin(), check.begin() + 4, raw->end() - 4)) return fail("checksum mismatch");
    return std::vector<uint8_t>(payload.begin(), payload.end());
}

}  // namespace tlk::bch
