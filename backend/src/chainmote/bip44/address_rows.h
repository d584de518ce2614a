// The database-free half of the wallet's address generation: the values of
// the ten PUBLIC_ADDR rows (index, cash text with prefix in both LEGACY_ADDR
// and BCH_ADDR, SLP text) derived from the master key, and the three lookup
// keys under which each row enters the wallet's address maps. The wallet
// inserts the rows and owns the maps. Pure; any thread.
#pragma once

#include "base/result.h"
#include "chainmote/bip44/bip44.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tlk::chainmote::bip44 {

// The wallet row's network type: 1 main, 2 test, 3 regtest (test builds
// only; not the Network codes).
constexpr int32_t kWalletNetworkMain = 1;
constexpr int32_t kWalletNetworkTest = 2;
constexpr int32_t kWalletNetworkRegtest = 3;

// The Network of a wallet row's network type (the main network for any
// value but test and regtest).
Network NetworkOfWalletType(int32_t walletNetworkType);

struct AddressRowValues {
    int32_t PubKeyIdx = 0;
    std::string LegacyAddr;  // the prefixed cash-address text, as BchAddr
    std::string BchAddr;
    std::string SlpAddr;
};

// Rows for indexes 0..count-1 of m/44'/245'/0'/0. An index whose texts do not
// decode as addresses of the wallet's network is left out, as generation
// skips it. Derivation or encoding failures are returned (the wallet treats
// them as states that cannot occur).
Result<std::vector<AddressRowValues>> DeriveAddressRows(int count, const ExtendedKey& master, int32_t walletNetworkType);

// The keys of one row in the address maps: the whole LEGACY_ADDR text, and
// BCH_ADDR and SLP_ADDR after their ":" (a text without ":" enters whole).
std::array<std::string, 3> AddressSearchKeys(const std::string& legacyAddr, const std::string& bchAddr,
                                             const std::string& slpAddr);

}  // namespace tlk::chainmote::bip44
