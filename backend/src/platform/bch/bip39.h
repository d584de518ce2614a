// BIP39 mnemonics with the English word list: entropy to words, the check of
// a mnemonic (word list and checksum), and the seed (PBKDF2-HMAC-SHA512, 2048
// rounds, salt "mnemonic" + password) over the text exactly as given, with no
// normalisation. Any thread. Mnemonics and seeds are secrets: callers wipe
// them after use and never log them.
#pragma once

#include "base/result.h"
#include "platform/crypto/hash.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace tlk::bch::bip39 {

const std::array<const char*, 2048>& englishWords();

// 16, 20, 24, 28 or 32 bytes of entropy -> 12..24 words joined by single blanks.
Result<std::string> entropyToMnemonic(std::span<const uint8_t> entropy);
// A new mnemonic from the secure random source; bits is 128..256, a multiple of 32.
Result<std::string> newMnemonic(std::size_t bits = 256);
// Words of the list separated by single blanks, a valid count and checksum.
Status validateMnemonic(std::string_view mnemonic);
// The 64-byte seed.
crypto::Bytes mnemonicToSeed(std::string_view mnemonic, std::string_view password);

}  // namespace tlk::bch::bip39
