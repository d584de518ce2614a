// The wallet's ten receiving addresses as database rows, and the maps through
// which the builder, the chain handlers and the extractor ask whether an
// address text is the wallet's own and to which wallet it belongs. The wallet
// record owns one instance. Generation and loading run on the task that
// creates or loads the wallet; the lookups may then come from any thread (the
// maps are guarded, so a reload never races a reader).
#pragma once

#include "base/result.h"
#include "chainmote/bip44/bip44.h"
#include "tdb/models/wallet_records.h"

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tlk::tdb {
class AppDatabase;
}

namespace tlk::chainmote {

// One entry of the address generation's working list.
struct KeyGenInfo {
    bch::ExtendedKey Key;
    int32_t KeyIdx = 0;
};

class WalletAddresses {
public:
    // Derives count addresses of m/44'/245'/0'/0 from the master key and
    // inserts one PUBLIC_ADDR row each for the wallet (its ID and network
    // type), all or none: inside db's transaction when it holds one (its
    // owner rolls back on the error), else in a transaction of their own. A
    // derivation or encoding failure cannot occur and ends the process.
    Status GenerateWalletAddress(int count, const bip44::ExtendedKey& master, const tdb::models::DbWallet& wallet,
                                 tdb::AppDatabase* db = nullptr);

    // Reloads the wallet's rows and both maps; the number of rows. On a failed
    // query the maps stay as they were.
    Result<int> loadPublicAddressesFromDb(int32_t walletId);

    std::optional<tdb::models::DbPublicAddr> GetDbWalletAddress(const std::string& address) const;
    // 0 for a text that is no key.
    int32_t GetWalletIdFromAddress(const std::string& address) const;
    bool IsAddressForWallet(const std::string& address) const;
    // The wallet's row of key index 0 (the lowest index);
    // "nothing found at first" without one.
    Result<tdb::models::DbPublicAddr> GetChangeDbAddress(int32_t walletId) const;

    std::vector<tdb::models::DbPublicAddr> PubAddressList() const;

private:
    mutable std::shared_mutex mu_;
    std::vector<tdb::models::DbPublicAddr> pubAddressList_;
    std::unordered_map<std::string, tdb::models::DbPublicAddr> addressSearchMap_;
    std::unordered_map<std::string, int32_t> walletSearchMap_;
};

}  // namespace tlk::chainmote
