// Wallet keys: the 24-word mnemonic, the BIP32 master key grown from it, the
// BIP44 account key m/44'/coin'/account' and the receiving addresses below it.
// The master key always carries the main network's parameters; the network
// only decides the address prefixes. Values are plain data; any thread.
// Mnemonics, seeds and private keys are never logged.
#pragma once

#include "base/result.h"
#include "platform/bch/address.h"
#include "platform/bch/hd_key.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tlk::chainmote::bip44 {

// 0 the test network, 1 the main network, 2 a local regtest chain (test
// builds only); any other value is "invalid network".
using Network = int16_t;
constexpr Network kTestNet = 0;
constexpr Network kMainNet = 1;
constexpr Network kRegTest = 2;
using CoinType = uint32_t;
using ChangeType = uint32_t;

constexpr uint32_t kPurpose = 44;
constexpr CoinType kSlpCoinType = 245;

struct HDStartPath {
    uint32_t PurposeIndex = 0;
    uint32_t CoinTypeIndex = 0;
    uint32_t AccountIndex = 0;
};
struct HDEndPath {
    uint32_t ChangeIndex = 0;
    uint32_t AddressIndex = 0;
};

struct Address {
    bip44::HDStartPath HDStartPath;
    bip44::HDEndPath HDEndPath;
    std::string Value;  // cash-address text without prefix
    bch::Address PubAddress;
    bch::ExtendedKey PrivateKey;  // the address's extended private key
};

struct AccountKey {
    bch::ExtendedKey ExKey;
    HDStartPath startPath;

    Result<Address> DeriveP2PKAddress(ChangeType change, uint32_t index, Network network) const;
};

struct ExtendedKey {
    bch::ExtendedKey HdKey;

    Result<AccountKey> BIP44AccountKey(CoinType coinType, uint32_t account, bool keepPrivate) const;
};

// The chain parameters of a Network value.
Result<const bch::ChainParams*> ParamsOf(Network network);
// The Network value of chain parameters (by name; the main network unless
// the test network or regtest).
Network NetworkOf(const bch::ChainParams& params);

// 256 bits of fresh entropy as 24 English words.
Result<std::string> NewWalletMnemonicString();
// The refusal of an imported text that is no valid BIP39 mnemonic (word list,
// count, checksum); the text is checked exactly as given.
Status ValidateMnemonic(std::string_view mnemonic);
// BIP39 seed of the text exactly as passed, then the main-network master key.
Result<ExtendedKey> NewKeyFromMnemonic(std::string_view mnemonic, std::string_view password, Network network);
Result<ExtendedKey> NewKeyFromSeedBytes(std::span<const uint8_t> seed, Network network);

void to_json(nlohmann::ordered_json& j, const HDStartPath& p);
void to_json(nlohmann::ordered_json& j, const HDEndPath& p);
void to_json(nlohmann::ordered_json& j, const Address& a);

}  // namespace tlk::chainmote::bip44
