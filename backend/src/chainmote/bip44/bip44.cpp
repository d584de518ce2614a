/*
 * Grows wallet keys step by step: mnemonic to seed, seed to master key, master key to account key,
 * account key to addresses. Derivation steps return new values and pass a failure on to the
 * caller, so no state is shared between calls. The Network value selects the chain parameters an
 * address is written with, and the to_json functions write out an address with its path.
 */
#include "chainmote/bip44/bip44.h"

#include "platform/bch/bip39.h"
#include "platform/crypto/hash.h"

namespace tlk::chainmote::bip44 {

Result<const bch::ChainParams*> ParamsOf(Network network) {
    if (network == kMainNet) return &bch::MainNetParams();
    if (network == kTestNet) return &bch::TestNet3Params();
    if (network == kRegTest) return &bch::RegTestParams();
    return fail("invalid network");
}

Network NetworkOf(const bch::ChainParams& params) {
    // Names are compared, not pointers, so a copied parameter set is recognised too.
    if (params.name == bch::TestNet3Params().name) return kTestNet;
    if (params.name == bch::RegTestParams().name) return kRegTest;
    return kMainNet;
}

Result<std::string> NewWalletMnemonicString() { return bch::bip39::newMnemonic(256); }

Status ValidateMnemonic(std::string_view mnemonic) { return bch::bip39::validateMnemonic(mnemonic); }

Result<ExtendedKey> NewKeyFromMnemonic(std::string_view mnemonic, std::string_view password, Network /*network*/) {
    auto seed = bch::bip39::mnemonicToSeed(mnemonic, password);
    // The master key is the main network's on every network (its stored text
    // must not depend on the network); addresses take the network later.
    auto key = NewKeyFromSeedBytes(seed, kMainNet);
    // The key is held in a local so that the seed is wiped before returning, whether or not the
    // derivation succeeded.
    crypto::wipe(seed);
    return key;
}

Result<ExtendedKey> NewKeyFromSeedBytes(std::span<const uint8_t> seed, Network network) {
    auto params = ParamsOf(network);
    if (!params) return fail(params.error());
    auto master = bch::ExtendedKey::fromSeed(seed, **params);
    if (!master) return fail(master.error());
    return ExtendedKey{std::move(*master)};
}

Result<AccountKey> ExtendedKey::BIP44AccountKey(CoinType coinType, uint32_t account, bool keepPrivate) const {
    // BIP32 derives hardened children only from a private key, so a public master key takes the
    // plain path 44/245/0 and reaches other keys than a private one does with 44'/245'/0'.
    const uint32_t offset = HdKey.isPrivate() ? bch::kHardenedKeyStart : 0;
    auto purpose = HdKey.child(kPurpose + offset);
    if (!purpose) return fail(purpose.error());
    auto coin = purpose->child(coinType + offset);
    if (!coin) return fail(coin.error());
    auto acct = coin->child(account + offset);
    if (!acct) return fail(acct.error());
    // The recorded path holds the plain numbers, without the hardened offset.
    AccountKey a{keepPrivate ? std::move(*acct) : acct->neuter(), HDStartPath{kPurpose, coinType, account}};
    return a;
}

Result<Address> AccountKey::DeriveP2PKAddress(ChangeType change, uint32_t index, Network network) const {
    // Both steps are unhardened, so a public-only account key reaches the same addresses;
    // PrivateKey then holds no private half.
    auto branch = ExKey.child(change);
    if (!branch) return fail(branch.error());
    auto child = branch->child(index);
    if (!child) return fail(child.error());
    auto params = ParamsOf(network);
    if (!params) return fail(params.error());
    bch::Address pub;
    pub.type = bch::AddressType::P2PKH;
    pub.hash = child->pubKeyHash();
    pub.params = *params;
    Address a{startPath, HDEndPath{change, index}, pub.String(), pub, std::move(*child)};
    return a;
}

void to_json(nlohmann::ordered_json& j, const HDStartPath& p) {
    j = nlohmann::ordered_json{
        {"purpose_index", p.PurposeIndex}, {"coin_type", p.CoinTypeIndex}, {"account_index", p.AccountIndex}};
}

void to_json(nlohmann::ordered_json& j, const HDEndPath& p) {
    j = nlohmann::ordered_json{{"change_index", p.ChangeIndex}, {"address_index", p.AddressIndex}};
}

void to_json(nlohmann::ordered_json& j, const Address& a) {
    // PubAddress and PrivateKey stay out of the JSON, so serialising an address does not expose
    // its key.
    j = nlohmann::ordered_json{{"hd_start_path", a.HDStartPath}, {"hd_end_path", a.HDEndPath}, {"value", a.Value}};
}

}  // namespace tlk::chainmote::bip44
