/*
 * Creates and checks BIP39 mnemonics and derives seeds from them. A mnemonic is a bit string,
 * entropy followed by a few bits of its SHA-256, cut into 11-bit indexes into the English word
 * list. Encoding packs the bits into words; validation looks the words up, rebuilds the bits and
 * compares the checksum. Seed derivation works on the text itself and does not call the
 * validation, so callers who need a valid mnemonic must check it first.
 */
#include "platform/bch/bip39.h"

#include "base/random.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace tlk::bch::bip39 {
namespace {

int wordIndex(std::string_view w) {
    const auto& list = englishWords();
    // The binary search relies on the list being in byte order. The elements are C strings, so the
    // lambda compares their text and not their pointers.
    auto it = std::lower_bound(list.begin(), list.end(), w,
                               [](const char* a, std::string_view b) { return std::string_view(a) < b; });
    if (it == list.end() || std::string_view(*it) != w) return -1;
    return static_cast<int>(it - list.begin());
}

}  // namespace

Result<std::string> entropyToMnemonic(std::span<const uint8_t> entropy) {
    const std::size_t n = entropy.size();
    if (n < 16 || n > 32 || n % 4) return fail("entropy length must be 128 to 256 bits in steps of 32");
    auto check = crypto::sha256(entropy);
    std::vector<uint8_t> bits(entropy.begin(), entropy.end());
    bits.push_back(check[0]);  // the first n/4 bits of it are the checksum
    // 16 bytes give (128 + 4) / 11 = 12 words and 32 bytes give (256 + 8) / 11 = 24, with no
    // remainder for the accepted sizes.
    const std::size_t words = (n * 8 + n / 4) / 11;
    std::string out;
    for (std::size_t w = 0; w < words; ++w) {
        unsigned idx = 0;
        for (std::size_t b = 0; b < 11; ++b) {
            std::size_t pos = w * 11 + b;
            // Takes bits from the highest down, so the first bit read becomes the top bit of an
            // index between 0 and 2047.
            idx = idx << 1 | ((bits[pos / 8] >> (7 - pos % 8)) & 1);
        }
        if (w) out += ' ';
        out += englishWords()[idx];
    }
    crypto::wipe(bits);
    return out;
}

Result<std::string> newMnemonic(std::size_t bits) {
    // Needed besides the check in entropyToMnemonic, because bits / 8 would round 130 down to 16
    // bytes, which that check accepts.
    if (bits < 128 || bits > 256 || bits % 32) return fail("entropy length must be 128 to 256 bits in steps of 32");
    auto entropy = random::secureBytes(bits / 8);
    auto m = entropyToMnemonic(entropy);
    crypto::wipe(entropy);
    return m;
}

Status validateMnemonic(std::string_view mnemonic) {
    std::vector<int> idx;
    std::size_t start = 0;
    while (true) {
        std::size_t end = mnemonic.find(' ', start);
        // Words are split at single spaces, so a leading, trailing or doubled space yields an
        // empty word, which the lookup rejects.
        std::string_view w = mnemonic.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        int i = wordIndex(w);
        if (i < 0) return fail("invalid mnemonic: a word is not in the word list");
        idx.push_back(i);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const std::size_t words = idx.size();
    if (words < 12 || words > 24 || words % 3) return fail("invalid mnemonic: wrong number of words");
    // One bit in 33 is checksum: 12 words hold 132 bits, 128 of entropy and 4 of checksum; 24
    // words hold 256 and 8.
    const std::size_t totalBits = words * 11, entBits = totalBits * 32 / 33, csBits = totalBits - entBits;
    std::vector<uint8_t> bits((totalBits + 7) / 8, 0);
    for (std::size_t w = 0; w < words; ++w)
        for (std::size_t b = 0; b < 11; ++b)
            if (idx[w] >> (10 - b) & 1) {
                std::size_t pos = w * 11 + b;
                bits[pos / 8] |= static_cast<uint8_t>(0x80 >> (pos % 8));
            }
    auto check = crypto::sha256(std::span(bits).first(entBits / 8));
    bool ok = true;
    // Runs through every checksum bit instead of returning at the first difference, so the buffers
    // below are cleared for either outcome.
    for (std::size_t b = 0; b < csBits; ++b) {
        std::size_t pos = entBits + b;
        bool have = bits[pos / 8] >> (7 - pos % 8) & 1;
        bool want = check[b / 8] >> (7 - b % 8) & 1;
        ok = ok && have == want;
    }
    crypto::wipe(bits);
    std::fill(idx.begin(), idx.end(), 0);
    if (!ok) return fail("invalid mnemonic: checksum mismatch");
    return {};
}

crypto::Bytes mnemonicToSeed(std::string_view mnemonic, std::string_view password) {
    std::string salt = "mnemonic";
    salt += password;
    // The text is used byte for byte, so another spacing, letter case or Unicode form gives a
    // different seed.
    auto seed = crypto::pbkdf2HmacSha512(crypto::asBytes(mnemonic), crypto::asBytes(salt), 2048, 64);
    crypto::wipe(salt);
    return seed;
}

}  // namespace tlk::bch::bip39
