/*
 * Checks how WalletAddresses fills the PublicAddr table and finds addresses again, against a
 * database set up by TdbFixture. A test stores a wallet with makeWallet, then either
 * GenerateWalletAddress writes its rows or the test inserts them by hand. Lookups by text follow
 * loadPublicAddressesFromDb, while the change address is also found without that load. The fixture
 * has to exist before makeWallet runs, because the helpers and the wallet code open the database
 * themselves.
 */
#include "chainmote/wallet_addresses.h"
#include "support/bip44_vectors.h"
#include "support/tdb_fixture.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


namespace tlk::chainmote {
namespace {
namespace wallet_addresses_test {

using tdb::models::DbPlayer;
using tdb::models::DbWallet;

const nlohmann::json& vectors() { return test::bip44Vectors(); }

// Insert writes the new ID back into the record, so the player must go in before the wallet that
// refers to it. Callers use the returned wallet's ID to find its address rows.
DbWallet makeWallet(int32_t networkType) {
    auto db = tdb::Open().value();
    DbPlayer p;
    p.Username = "captain";
    EXPECT_TRUE(db->Player.Insert(p));
    DbWallet w;
    w.PlayerID = p.ID;
    w.NetworkType = networkType;
    EXPECT_TRUE(db->Wallet.Insert(w));
    return w;
}

// Without a colon, find gives npos, npos + 1 wraps to 0 and the whole text comes back.
std::string afterColon(const std::string& s) { return s.substr(s.find(':') + 1); }

TEST(WalletAddresses, GeneratesTenRowsAndFindsThemByEveryKey) {
    test::TdbFixture fx;
    // Both wallets use this one main-net master, so the main or test form of an address has to
    // come from the wallet's NetworkType.
    auto master = bip44::NewKeyFromMnemonic(vectors()["mnemonic"].get<std::string>(), "", bip44::kMainNet).value();
    for (int32_t type : {1, 2}) {
        auto wallet = makeWallet(type);
        WalletAddresses addrs;
        ASSERT_TRUE(addrs.GenerateWalletAddress(10, master, wallet));
        auto n = addrs.loadPublicAddressesFromDb(wallet.ID);
        ASSERT_TRUE(n);
        ASSERT_EQ(*n, 10);
        const char* side = type == 2 ? "test" : "main";
        auto list = addrs.PubAddressList();
        for (int i = 0; i < 10; ++i) {
            const auto& row = list[i];
            EXPECT_EQ(row.PubKeyIdx, i);
            EXPECT_EQ(row.WalletID, wallet.ID);
            EXPECT_EQ(row.IsUsed, 0);
            // The LegacyAddr column holds the cash address, not the legacy text of the vectors.
            EXPECT_EQ(row.LegacyAddr, row.BchAddr);
            const auto& v = vectors()["addresses"][i][side];
            EXPECT_EQ(row.BchAddr, v["cash"].get<std::string>());
            EXPECT_EQ(row.SlpAddr, v["slp"].get<std::string>());
            for (const auto& key : {row.BchAddr, afterColon(row.BchAddr), afterColon(row.SlpAddr)}) {
                EXPECT_EQ(addrs.GetWalletIdFromAddress(key), wallet.ID) << key;
                EXPECT_TRUE(addrs.IsAddressForWallet(key)) << key;
                EXPECT_EQ(addrs.GetDbWalletAddress(key)->PubKeyIdx, i) << key;
            }
            // The prefixed SLP text and the legacy text are no keys.
            EXPECT_EQ(addrs.GetWalletIdFromAddress(row.SlpAddr), 0);
            EXPECT_FALSE(addrs.IsAddressForWallet(v["legacy"].get<std::string>()));
        }
        EXPECT_EQ(addrs.GetWalletIdFromAddress("no such address"), 0);
        EXPECT_FALSE(addrs.GetDbWalletAddress("no such address"));
        auto change = addrs.GetChangeDbAddress(wallet.ID);
        ASSERT_TRUE(change);
        EXPECT_EQ(change->PubKeyIdx, 0);
    }
}

// Loading no rows is a success with count 0; asking for the change address is then an error.
TEST(WalletAddresses, WalletWithoutRowsHasNoChangeAddress) {
    test::TdbFixture fx;
    auto wallet = makeWallet(1);
    WalletAddresses addrs;
    EXPECT_EQ(addrs.loadPublicAddressesFromDb(wallet.ID).value(), 0);
    EXPECT_EQ(addrs.GetChangeDbAddress(wallet.ID).error().message(), "nothing found at first");
}

// A wallet with only some of its addresses never gets the rest: the rows go
// in together or not at all.
TEST(WalletAddresses, TheRowsGoInTogetherOrNotAtAll) {
    test::TdbFixture fx;
    auto master = bip44::NewKeyFromMnemonic(vectors()["mnemonic"].get<std::string>(), "", bip44::kMainNet).value();
    auto wallet = makeWallet(1);
    // Opens the database anew on each call, so it does not see uncommitted rows of the transaction
    // on db below.
    auto count = [&] { return tdb::Open().value()->PublicAddr.Where("WalletID", "=", wallet.ID).Count().value(); };
    WalletAddresses addrs;
    // Indexes 0 to 3 are accepted before index 4 is refused. In SQLite, ABORT undoes just the
    // failing statement, so a count of 0 afterwards shows that GenerateWalletAddress rolled back
    // the four earlier rows itself.
    ASSERT_TRUE(tdb::Open().value()->Queryx("CREATE TRIGGER refuse_fifth BEFORE INSERT ON PUBLIC_ADDR WHEN NEW.PUB_KEY_IX = 4 "
                                    "BEGIN SELECT RAISE(ABORT, 'fifth row refused'); END"));
    auto refused = addrs.GenerateWalletAddress(10, master, wallet);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("fifth row refused"), std::string::npos) << refused.error().message();
    EXPECT_EQ(count(), 0);

    // Inside the caller's transaction the rows follow it.
    auto db = tdb::Open().value();
    db->BeginTran();
    // A failure here must leave the caller's transaction open, or the RollbackTran that follows
    // would have nothing to end.
    EXPECT_FALSE(addrs.GenerateWalletAddress(10, master, wallet, db.get()));
    ASSERT_TRUE(db->RollbackTran());
    ASSERT_TRUE(tdb::Open().value()->Queryx("DROP TRIGGER refuse_fifth"));
    db->BeginTran();
    ASSERT_TRUE(addrs.GenerateWalletAddress(10, master, wallet, db.get()));
    EXPECT_EQ(count(), 0) << "not before the caller commits";
    ASSERT_TRUE(db->RollbackTran());
    EXPECT_EQ(count(), 0);
    ASSERT_TRUE(addrs.GenerateWalletAddress(10, master, wallet));
    EXPECT_EQ(count(), 10);
}

// Index 0 is inserted last, so taking the first stored row would give addr-9 instead of addr-0.
TEST(WalletAddresses, TheChangeAddressIsIndexZeroWhateverTheRowOrder) {
    test::TdbFixture fx;
    auto wallet = makeWallet(1);
    auto db = tdb::Open().value();
    for (int32_t idx = 9; idx >= 0; --idx) {
        tdb::models::DbPublicAddr row;
        row.WalletID = wallet.ID;
        row.PubKeyIdx = idx;
        row.BchAddr = "addr-" + std::to_string(idx);
        ASSERT_TRUE(db->PublicAddr.Insert(row));
    }
    auto change = WalletAddresses().GetChangeDbAddress(wallet.ID);
    ASSERT_TRUE(change);
    EXPECT_EQ(change->PubKeyIdx, 0);
    EXPECT_EQ(change->BchAddr, "addr-0");
}

}  // namespace wallet_addresses_test
}  // namespace
}  // namespace tlk::chainmote
