/*
 * Sets up a player and a wallet on a fresh store and writes rows straight into its tables, so
 * tests can shape balances without a network. The store and the fake chain factory are members
 * built before the constructor's body, which relies on both. The row helpers share one counter
 * that keeps their hashes apart, and blocks go through the wallet's own queue and are extracted on
 * the calling thread.
 */
#include "support/wallet_fixture.h"

#include "base/timers.h"
#include "chainmote/tx_extractor.h"
#include "config/config.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/fake_game_world.h"
#include "support/temp_dir.h"
#include "tdb/catalogue/catalogue_import.h"
#include "tdb/listeners.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/store.h"

#include <gtest/gtest.h>

namespace tlk::test {

namespace {

constexpr const char* kBalanceAchievements = R"([
 {"code": "account-balance-more-than-1-BCH", "label": "Deep sea - deep pockets", "xpValue": 2000},
 {"code": "got-money-in-wallet", "label": "Ka-Ching!", "xpValue": 100}
])";

}  // namespace

WalletFixture::WalletFixture() {
    config::LoadConfigFromAssets();
    resetCaches();
    auto db = tdb::Open().value();
    tdb::models::DbPlayer p;
    p.Username = "captain";
    EXPECT_TRUE(db->Player.Insert(p));
    tdb::SetCurrentPlayer(p);
    // Insert has filled in the row's id, which the wallet is made for below.
    playerId_ = p.ID;
    EXPECT_TRUE(tdb::catalogue::LoadAchievementTypesFromJson(kBalanceAchievements));
    auto made = chainmote::NewWalletFromBip39Seed(bip44Vectors()["mnemonic"].get<std::string>(), p.ID);
    EXPECT_TRUE(made) << made.error().message();
    wallet_ = std::dynamic_pointer_cast<chainmote::PlayerWallet>(*made);
    wallet_->SetClockForTesting(clock_);
    // Comes last, as addTx reads the wallet's id; addUxto then uses this transaction as the
    // default source of its coins.
    ownTx_ = addTx();
}

// Listeners finish first, while the wallet is still current. The members go after this body in
// reverse order, so the fixture lets go of the wallet before the store is reset.
WalletFixture::~WalletFixture() {
    waitForListeners();
    chainmote::setCurrentWallet(nullptr);
    tdb::SetCurrentWalletId(0);
    resetCaches();
}

FakeChainService& WalletFixture::chain() { return *dynamic_cast<FakeChainService*>(wallet_->ChService().get()); }

std::string WalletFixture::address(int i) { return bip44Vectors()["addresses"][i]["main"]["cash"].get<std::string>(); }

int32_t WalletFixture::addTx(int32_t status, bool stranger) {
    auto db = tdb::Open().value();
    tdb::models::DbTx t;
    t.WalletID = wallet_->DbWallet().ID;
    // The counter's low byte makes the hash, so hashes repeat only after 256 rows. The leading
    // byte differs from addUxto's, which keeps the two kinds apart.
    t.TxHash = crypto::toHex(crypto::sha256(std::vector<uint8_t>{0x7b, static_cast<uint8_t>(++rows_)}));
    t.Status = status;
    t.Type = "RECEIVE";
    EXPECT_TRUE(db->Tx.Insert(t));
    if (!stranger) {
        // The batch id equals the row's own id, known only after the insert, hence the second
        // write. A stranger's row keeps the default batch id.
        EXPECT_TRUE(db->Tx.Where("ID", "=", t.ID).Set("BatchID", t.ID).Update());
    }
    return t.ID;
}

tdb::models::DbUxto WalletFixture::addUxto(int64_t value, int address,
                                           const std::function<void(tdb::models::DbUxto&)>& edit) {
    tdb::models::DbUxto u;
    u.WalletID = wallet_->DbWallet().ID;
    u.TxInID = ownTx_;
    u.TxHash = crypto::toHex(crypto::sha256(std::vector<uint8_t>{0x75, static_cast<uint8_t>(++rows_)}));
    // Index and date follow the counter: the first coin of a new fixture is row 2, after ownTx_,
    // and gets index 2 and date 1'700'000'002.
    u.Idx = rows_ % 3;
    u.Value = value;
    u.PubScript = crypto::toHex(
        bch::payToAddress(bch::DecodeAddress(WalletFixture::address(address), bch::MainNetParams()).value()));
    u.InsertDate = 1'700'000'000 + rows_;
    // Runs before the insert, so edit can override any field set above and the returned row
    // matches what was stored.
    if (edit) edit(u);
    auto db = tdb::Open().value();
    EXPECT_TRUE(db->Uxto.Insert(u));
    return u;
}

int32_t WalletFixture::addToken(const std::string& tokenId, const std::string& ticker) {
    auto db = tdb::Open().value();
    tdb::models::DbSlpToken t;
    t.TokenID = tokenId;
    t.TokenType = 1;
    t.Ticker = ticker;
    t.Name = ticker + " token";
    t.Decimals = 0;
    EXPECT_TRUE(db->SlpToken.Insert(t));
    // The map caches the table; marking it has the new token read in at a later lookup.
    tdb::maps::SlpTokenMap().markDirty();
    return t.ID;
}

tdb::models::DbUxto WalletFixture::addTokenUxto(int32_t token, int64_t quantity, int64_t value) {
    // Token outputs sit at address 1, while plain coins default to address 0.
    return addUxto(value, 1, [&](tdb::models::DbUxto& u) {
        u.SlpTokenID = token;
        u.SlpQuantity = quantity;
    });
}

void WalletFixture::waitForListeners() {
    EXPECT_TRUE(waitFor([] { return tdb::detail::drained(); }));
}

void WalletFixture::extractQueued(chainmote::PlayerWallet& wallet) {
    chainmote::TxExtractor extractor(wallet, std::make_shared<ManualTimers>());
    // The stop is never requested, so every queued entry is processed in full. tryTake doesn't
    // wait: the loop ends once the queue is empty, and takes in whatever was queued during Process
    // too.
    std::stop_source stop;
    while (auto entry = wallet.WalletExtractChannel().tryTake()) extractor.Process(*entry, stop.get_token());
    waitForListeners();
}

void WalletFixture::reportBlock(chainmote::PlayerWallet& wallet, int32_t height,
                                const std::vector<bch::Transaction>& txs) {
    // This queues the work and the next call does it, so the rows are up to date when reportBlock
    // returns.
    wallet.OnFilteredBlockConnected(height, bch::BlockHeader{}, txs);
    extractQueued(wallet);
}

}  // namespace tlk::test
