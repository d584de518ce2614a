/*
 * Derives a wallet's address rows from its master key and forms the lookup keys for such rows.
 * DeriveAddressRows translates the wallet's network type, derives the account key once, then
 * encodes each child's public key hash under both the cash and the SLP prefix, so the two texts
 * name the same key.
 */
#include "chainmote/bip44/address_rows.h"

#include "chainmote/bip44/cash_address.h"

namespace tlk::chainmote::bip44 {
namespace {

std::string afterColon(const std::string& s) {
    // Only the first colon splits: "a:b:c" gives "b:c".
    auto p = s.find(':');
    return p == std::string::npos ? s : s.substr(p + 1);
}

}  // namespace

Network NetworkOfWalletType(int32_t walletNetworkType) {
    if (walletNetworkType == kWalletNetworkTest) return kTestNet;
    if (walletNetworkType == kWalletNetworkRegtest) return kRegTest;
    return kMainNet;
}

Result<std::vector<AddressRowValues>> DeriveAddressRows(int count, const ExtendedKey& master,
                                                        int32_t walletNetworkType) {
    const Network network = NetworkOfWalletType(walletNetworkType);
    auto params = ParamsOf(network);
    if (!params) return fail(params.error());
    auto account = master.BIP44AccountKey(kSlpCoinType, 0, true);
    if (!account) return fail(account.error());

    std::vector<AddressRowValues> rows;
    // A count of zero or less gives an empty list; a failure at one index discards the rows
    // already built.
    for (int i = 0; i < count; ++i) {
        auto addr = account->DeriveP2PKAddress(0, static_cast<uint32_t>(i), network);
        if (!addr) return fail(addr.error());
        const auto& hash = addr->PubAddress.hash;
        auto cash = GetBech32Address((*params)->cashAddrPrefix, hash);
        if (!cash) return fail(cash.error());
        auto slp = GetBech32Address((*params)->slpAddrPrefix, hash);
        if (!slp) return fail(slp.error());
        if (!bch::DecodeAddress(addr->PubAddress.String(), **params) || !bch::DecodeAddress(*cash, **params))
            continue;
        // The row stores i, not its position in the list, because skipped indexes leave gaps: with
        // index 3 left out, rows[3] carries PubKeyIdx 4.
        rows.push_back({i, *cash, *cash, *slp});
    }
    return rows;
}

std::array<std::string, 3> AddressSearchKeys(const std::string& legacyAddr, const std::string& bchAddr,
                                             const std::string& slpAddr) {
    return {legacyAddr, afterColon(bchAddr), afterColon(slpAddr)};
}

}  // namespace tlk::chainmote::bip44
