/*
 * Derives a wallet's address rows into the database and answers address lookups from a copy in
 * memory. Generating only inserts rows; the lookups know nothing of them until
 * loadPublicAddressesFromDb has read them back and replaced the list and both maps. Those lookups
 * share mu_, which the replacement takes exclusively. GetChangeDbAddress asks the database
 * instead, so it needs no load first.
 */
#include "chainmote/wallet_addresses.h"

#include "chainmote/bip44/address_rows.h"
#include "log/log.h"
#include "tdb/store.h"

#include <mutex>

namespace tlk::chainmote {

Status WalletAddresses::GenerateWalletAddress(int count, const bip44::ExtendedKey& master,
                                              const tdb::models::DbWallet& wallet, tdb::AppDatabase* db) {
    auto rows = bip44::DeriveAddressRows(count, master, wallet.NetworkType);
    if (!rows) fatal(rows.error().message());
    for (const auto& r : *rows) log::Debug("generated wallet address", r.BchAddr);

    // A wallet with only some of its addresses would never get the rest:
    // loading regenerates only when there are none.
    auto insertAll = [&](tdb::AppDatabase& unit) -> Status {
        // The first failed insert ends the loop with earlier rows already written; whoever owns
        // the transaction must roll them back.
        for (const auto& r : *rows) {
            tdb::models::DbPublicAddr row;
            row.WalletID = wallet.ID;
            row.PubKeyIdx = r.PubKeyIdx;
            row.LegacyAddr = r.LegacyAddr;
            row.BchAddr = r.BchAddr;
            row.SlpAddr = r.SlpAddr;
            row.IsUsed = 0;
            if (auto ins = unit.PublicAddr.Insert(row); !ins) return fail(ins.error());
        }
        return {};
    };
    // A db without an open transaction is not used at all: the rows then go through a unit opened
    // below.
    if (db && db->InTransaction()) return insertAll(*db);

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& own = *opened;
    own->BeginTran();
    if (auto s = insertAll(*own); !s) {
        // A failed rollback is only logged, so the caller still gets the insert's error, which is
        // the cause.
        if (auto r = own->RollbackTran(); !r) log::Error("Failed to roll back", r.error());
        return s;
    }
    return own->CommitTran();
}

Result<int> WalletAddresses::loadPublicAddressesFromDb(int32_t walletId) {
    auto rows =
        tdb::WithUnit([&](tdb::AppDatabase& db) { return db.PublicAddr.Where("WalletID", "=", walletId).ToList(); });
    if (!rows) return fail(rows.error());

    // Both maps are built before the lock is taken, so readers wait only for three moves and never
    // see a half-filled map. Should two rows share a key, the later one wins.
    std::unordered_map<std::string, tdb::models::DbPublicAddr> byAddress;
    std::unordered_map<std::string, int32_t> byWallet;
    for (const auto& r : *rows) {
        for (const auto& key : bip44::AddressSearchKeys(r.LegacyAddr, r.BchAddr, r.SlpAddr)) {
            byAddress[key] = r;
            byWallet[key] = r.WalletID;
        }
    }
    std::unique_lock lock(mu_);
    pubAddressList_ = std::move(*rows);
    addressSearchMap_ = std::move(byAddress);
    walletSearchMap_ = std::move(byWallet);
    return static_cast<int>(pubAddressList_.size());
}

std::optional<tdb::models::DbPublicAddr> WalletAddresses::GetDbWalletAddress(const std::string& address) const {
    std::shared_lock lock(mu_);
    auto it = addressSearchMap_.find(address);
    if (it == addressSearchMap_.end()) return std::nullopt;
    // The row is copied out under the lock, so it stays valid when a reload replaces the map.
    return it->second;
}

int32_t WalletAddresses::GetWalletIdFromAddress(const std::string& address) const {
    std::shared_lock lock(mu_);
    auto it = walletSearchMap_.find(address);
    return it == walletSearchMap_.end() ? 0 : it->second;
}

bool WalletAddresses::IsAddressForWallet(const std::string& address) const {
    std::shared_lock lock(mu_);
    return addressSearchMap_.contains(address);
}

Result<tdb::models::DbPublicAddr> WalletAddresses::GetChangeDbAddress(int32_t walletId) const {
    return tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.PublicAddr.Where("WalletID", "=", walletId).Sort("PubKeyIdx", "ASC").Limit(1).First();
    });
}

std::vector<tdb::models::DbPublicAddr> WalletAddresses::PubAddressList() const {
    std::shared_lock lock(mu_);
    return pubAddressList_;
}

}  // namespace tlk::chainmote
