// The player's real wallet for tests: made from the test phrase on a fresh
// encrypted database, with the fake light client (synced, at a set height), a
// manual clock for its caches and payments, the two balance achievements in
// the catalogue, and helpers that write TX, UXTO and SLP_TOKEN rows. Tears the
// wallet and the table caches down at its end. One at a time (the store is
// process-wide).
#pragma once

#include "base/clock.h"
#include "chainmote/player_wallet.h"
#include "support/fake_chain.h"
#include "support/tdb_fixture.h"

#include <functional>
#include <memory>
#include <string>

namespace tlk::test {

class WalletFixture {
public:
    WalletFixture();
    ~WalletFixture();
    WalletFixture(const WalletFixture&) = delete;
    WalletFixture& operator=(const WalletFixture&) = delete;

    chainmote::PlayerWallet& wallet() { return *wallet_; }
    const std::shared_ptr<chainmote::PlayerWallet>& walletPtr() const { return wallet_; }
    FakeChainService& chain();
    ManualClock& clock() { return *clock_; }
    int32_t playerId() const { return playerId_; }

    // The main-network address i of the test phrase (CashAddr with prefix).
    static std::string address(int i);

    // A TX row; the wallet's own carry their id as batch id.
    int32_t addTx(int32_t status = 1, bool stranger = false);
    // An unspent coin output at the wallet's address i, from the confirmed own
    // transaction unless edit says otherwise.
    tdb::models::DbUxto addUxto(int64_t value, int address = 0,
                                const std::function<void(tdb::models::DbUxto&)>& edit = {});
    // A registered token; its id in SLP_TOKEN.
    int32_t addToken(const std::string& tokenId, const std::string& ticker);
    // A token output of quantity units carrying value satoshis.
    tdb::models::DbUxto addTokenUxto(int32_t token, int64_t quantity, int64_t value = 546);

    // Waits (bounded) until the table listeners have delivered every change.
    static void waitForListeners();
    // Runs what the wallet queued for its extractor (a block's redo and
    // transactions) through the real extractor, on this thread.
    static void extractQueued(chainmote::PlayerWallet& wallet);
    // A block at height holding txs, reported to the wallet and read by the
    // real extractor.
    static void reportBlock(chainmote::PlayerWallet& wallet, int32_t height, const std::vector<bch::Transaction>& txs);

private:
    TdbFixture fx_;
    ScopedFakeChainFactory chains_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000);
    std::shared_ptr<chainmote::PlayerWallet> wallet_;
    int32_t playerId_ = 0;
    int32_t ownTx_ = 0;
    int rows_ = 0;
};

}  // namespace tlk::test
