/*
 * Runs a wallet's chain watching from set-up to shutdown against a fake chain client, a
 * hand-driven clock and a database fixture. A test makes a wallet, adds rows for outputs it holds,
 * then starts it or calls it directly, and checks the rescan options, the extractor queue, the
 * saved position and the rewinds. Tasks run on their own threads while timers move only when a
 * test advances them, so a test first waits for a timer to be pending and then advances the clock.
 * Timers, queue capacity, current wallet and logger are process-wide, so they are set before use
 * and cleared afterwards.
 */
#include "chainmote/player_wallet.h"

#include "base/timers.h"
#include "chainmote/neutrino/log.h"
#include "chainmote/wallet_chain.h"
#include "config/config.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"
#include "platform/crypto/ec_key.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/export_answer.h"
#include "support/fake_chain.h"
#include "support/log_capture.h"
#include "support/tdb_fixture.h"
#include "tdb/db_provider.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <sstream>
#include <thread>

extern "C" {
char* M2(const char* mnemonic);
char* M5();
char* M12();
}

namespace tlk::chainmote {
namespace {
namespace wallet_chain_test {

using test::FakeChainService;
using tdb::models::DbUxto;

std::string vectorPhrase() { return test::bip44Vectors()["mnemonic"].get<std::string>(); }

// Polls on real time, not on the manual timers, so a stuck condition gives false after about ten
// seconds instead of hanging. The predicate runs at least once and may run many times; several
// callers advance the manual clock inside it, so its side effects must bear repeating.
template <class F>
bool waitUntil(F&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

using test::take;

// Returns the ID that the insert writes back into the row, which a new wallet needs as its owner.
int32_t addPlayer(const std::string& name) {
    auto db = tdb::Open().value();
    tdb::models::DbPlayer p;
    p.Username = name;
    EXPECT_TRUE(db->Player.Insert(p));
    return p.ID;
}

// Builds an unsigned transaction with one output. Equal arguments give an equal txid, and an empty
// input list gives the inputless transaction the tests put first in a block.
bch::Transaction spend(const std::vector<bch::OutPoint>& ins, const bch::Bytes& payTo, int64_t value = 5'000) {
    bch::Transaction tx;
    tx.version = 2;
    for (const auto& op : ins) tx.inputs.push_back(bch::TxIn{op, {}, 0xFFFFFFFF});
    tx.outputs.push_back(bch::TxOut{value, payTo});
    return tx;
}

// Every byte of the hash is the tag, so outpoints with the same tag are outputs of one
// transaction, and the hex text is the same whichever byte order it is written in.
bch::OutPoint outpoint(uint8_t tag, uint32_t idx) {
    bch::OutPoint op;
    op.hash.fill(tag);
    op.index = idx;
    return op;
}

class WalletChainTest : public ::testing::Test {
protected:
    // The members are already built when this body runs, so the database and the fake chain
    // factory are in place. The timers must be set before a test makes a wallet, or its pauses
    // would not follow the manual clock.
    WalletChainTest() {
        SetWalletTimers(timers_);
        config::LoadConfigFromAssets();
    }
    ~WalletChainTest() override {
        // The test's own reference goes first, then the global one, so the wallet is let go while
        // the timers are still set. The rest clears process-wide state that the next test would
        // otherwise inherit.
        wallet_.reset();
        setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        SetWalletTimers(nullptr);
        SetWalletExtractCapacity(0);
    }

    // The fixed phrase gives the same keys on each call. The wallet made last is the current one,
    // so a test that needs a second wallet in the background makes that one first.
    std::shared_ptr<PlayerWallet> makeWallet(const std::string& player = "captain") {
        auto made = NewWalletFromBip39Seed(vectorPhrase(), addPlayer(player));
        EXPECT_TRUE(made) << made.error().message();
        return std::dynamic_pointer_cast<PlayerWallet>(*made);
    }
    // Looks the client up anew on each call, because a wallet started again after a stop has a
    // different one. Do not keep the reference across a restart: it does not hold the client
    // alive.
    FakeChainService& fake() { return *dynamic_cast<FakeChainService*>(wallet_->ChService().get()); }
    // Starts the wallet and lets its one-second pause pass.
    void startScanning() {
        wallet_->Start();
        ASSERT_TRUE(waitUntil([&] {
            // The wallet's task sets its timer at a moment of its own, so the clock moves only
            // once something is pending; a second spent earlier would not count towards the pause.
            if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(1));
            return wallet_->IsRescanRunning();
        }));
    }
    // Stores an open output. The transaction row goes in first because the output refers to it by
    // the ID which that insert fills in. A failed assertion here leaves only this helper, not the
    // calling test.
    void addUxto(int32_t walletId, const bch::OutPoint& op, const bch::Bytes& script, int64_t value = 10'000) {
        auto db = tdb::Open().value();
        tdb::models::DbTx tx;
        tx.WalletID = walletId;
        tx.TxHash = bch::hashToHex(op.hash);
        tx.Status = 1;
        tx.Type = "RECEIVE";
        auto made = db->Tx.Insert(tx);
        ASSERT_TRUE(made) << made.error().message();
        DbUxto u;
        u.WalletID = walletId;
        u.TxInID = tx.ID;
        u.TxHash = bch::hashToHex(op.hash);
        u.Idx = static_cast<int32_t>(op.index);
        u.Value = value;
        u.PubScript = crypto::toHex(script);
        u.Status = 0;
        auto ins = db->Uxto.Insert(u);
        ASSERT_TRUE(ins) << ins.error().message();
    }
    int64_t uxtoCount(int32_t walletId) {
        auto db = tdb::Open().value();
        return db->Uxto.Where("WalletID", "=", walletId).Count().value();
    }
    // Takes what is queued now and does not wait for more, so the caller must first make sure that
    // the reports have arrived and that no extractor is emptying the queue.
    std::vector<TxExtractEntry> drain() {
        std::vector<TxExtractEntry> out;
        while (auto e = wallet_->WalletExtractChannel().tryTake()) out.push_back(std::move(*e));
        return out;
    }

    // The order of these members matters: they are built from the top and destroyed from the
    // bottom, so the database and the fake factory exist before the wallet and outlive it.
    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    std::shared_ptr<PlayerWallet> wallet_;
};

TEST_F(WalletChainTest, SetupWatchesEveryWalletAndStartsBelowTheSavedHeight) {
    wallet_ = makeWallet();
    auto other = NewWalletFromBip39Seed("", addPlayer("mate"));
    ASSERT_TRUE(other);
    const auto otherId = std::dynamic_pointer_cast<PlayerWallet>(*other)->DbWallet().ID;

    const auto watch = wallet_->GetAllAddressesToWatch();
    // Two wallets with ten addresses each in four text forms give 80 entries: the cash and the SLP
    // address, each with and without its prefix.
    EXPECT_EQ(watch.size(), 2u * 10u * 4u);
    auto db = tdb::Open().value();
    const auto rows = db->PublicAddr.ToList().value();
    for (const auto& row : rows) {
        EXPECT_EQ(watch.at(row.BchAddr), row.WalletID);
        // Cuts the prefix off. For an address without a colon, npos + 1 wraps to 0 and the whole
        // text is looked up.
        EXPECT_EQ(watch.at(row.BchAddr.substr(row.BchAddr.find(':') + 1)), row.WalletID);
        EXPECT_EQ(watch.at(row.SlpAddr), row.WalletID);
    }
    EXPECT_TRUE(std::any_of(watch.begin(), watch.end(), [&](auto& kv) { return kv.second == otherId; }));

    wallet_->UpdateLastScannedBlock(681200, "ab");
    ASSERT_TRUE(wallet_->setupRescanService());
    auto opts = wallet_->LastRescanOptions();
    // The rescan starts 100 blocks below the saved height: 681200 - 100 = 681100. The saved hash
    // belongs to block 681200, so it must not be passed on with the lower height.
    EXPECT_EQ(opts.StartBlock.Height, 681100);
    EXPECT_EQ(opts.StartBlock.Hash, "");
    // Cash addresses decode in both forms, the SLP texts do not; listing and
    // operator addresses follow.
    EXPECT_EQ(opts.WatchAddrs.size(),
              2u * 10u * 2u + config::GetListingSearchAddress().size() + config::GetOperatorAddresses().size());
    EXPECT_EQ(opts.WatchAddrs.back(), config::GetOperatorAddresses().back());
    EXPECT_TRUE(opts.Quit.has_value());
    // The product is 3,122,064,000 seconds, more than a 32-bit int holds, hence the 64-bit first
    // factor.
    EXPECT_LT(opts.StartBlock.Timestamp, systemClock()->unixSeconds() - int64_t{99} * 365 * 86400);

    const bch::Bytes script = bch::payToAddress(opts.WatchAddrs.front());
    addUxto(wallet_->DbWallet().ID, outpoint(7, 1), script);
    addUxto(otherId, outpoint(8, 0), script);
    // With a saved height of 0 there is nothing to step back from, so the start is the network's
    // first checkpoint, this time with its hash.
    wallet_->UpdateLastScannedBlock(0, "");
    ASSERT_TRUE(wallet_->setupRescanService());
    opts = wallet_->LastRescanOptions();
    // One output was stored for each wallet, and both are watched although only one wallet sets up
    // the rescan.
    EXPECT_EQ(opts.WatchInputs.size(), 2u);
    EXPECT_EQ(opts.StartBlock.Height, bch::MainNetParams().checkpoints.front().height);
    EXPECT_EQ(opts.StartBlock.Hash, bch::hashToHex(bch::MainNetParams().checkpoints.front().hash));
}

// The SLP forms of a fresh wallet's addresses are left out without an error
// line; a stored address that is no address of the network still gets one.
TEST_F(WalletChainTest, SetupOfAFreshWalletLogsNoErrorForItsSlpForms) {
    // Capturing begins before the wallet is made, so error lines from its creation would count
    // too.
    test::LogCapture log;
    wallet_ = makeWallet();
    // Reads the whole capture again on each call. As the first call finds nothing, whatever the
    // second one finds comes from after the bad row was added.
    const auto errorLines = [&] {
        std::vector<std::string> out;
        std::istringstream lines(log.text());
        for (std::string line; std::getline(lines, line);)
            if (line.find("[ERR]") != std::string::npos) out.push_back(line);
        return out;
    };
    ASSERT_TRUE(wallet_->setupRescanService());
    EXPECT_EQ(errorLines(), std::vector<std::string>{});

    {
        auto db = tdb::Open().value();
        tdb::models::DbPublicAddr bad = db->PublicAddr.First().value();
        // The copied row loses its ID and gets an index no other row uses, so it goes in beside
        // the original instead of clashing with it.
        bad.ID = 0;
        bad.PubKeyIdx = 999;
        bad.BchAddr = "bitcoincash:not-an-address";
        bad.SlpAddr = bad.BchAddr;
        ASSERT_TRUE(db->PublicAddr.Insert(bad));
    }
    ASSERT_TRUE(wallet_->setupRescanService());
    const auto errors = errorLines();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(errors.empty());
    for (const auto& line : errors) EXPECT_NE(line.find("The address failed to validate"), std::string::npos) << line;
}

TEST_F(WalletChainTest, BlockReportsFeedTheSpentSetProgressPositionAndQueue) {
    wallet_ = makeWallet();
    wallet_->PauseTxExtractor();  // the stand-in extractor leaves the queue to the test
    startScanning();
    const auto watch = wallet_->LastRescanOptions().WatchAddrs;
    const auto own = bch::payToAddress(watch.front());
    const auto a = spend({outpoint(1, 0), outpoint(1, 1)}, own);
    const auto b = spend({outpoint(2, 0)}, own);
    bch::Block first, second;
    first.transactions = {spend({}, own, 1), a, b};
    // The different nonce gives the second block another hash, so the check of the saved block
    // hash can tell the two apart.
    second.header.nonce = 9;
    // The transaction a comes a second time, to show what a repeated report does to the queue.
    second.transactions = {spend({}, own, 1), a};
    fake().playBlocks({first, second}, 681300);
    ASSERT_TRUE(waitUntil([&] { return fake().lastRescan()->played == 2; }));

    for (auto [tag, idx] : {std::pair{1, 0}, {1, 1}, {2, 0}})
        EXPECT_TRUE(wallet_->isTxAlreadySpent(bch::hashToHex(outpoint(tag, idx).hash), idx));
    // Progress has reached the second block, 681300 + 1, while the saved position checked below is
    // still the first block with its hash.
    EXPECT_EQ(wallet_->Progress().ScanHeight, 681301);
    // Works out at about 99.985 percent, measured against a height of 681400.
    EXPECT_FLOAT_EQ(wallet_->Progress().PercentComplete, 681301.0f / 681400.0f * 100.0f);
    EXPECT_EQ(wallet_->DbWallet().LastScannedBlockHeight, 681300);
    EXPECT_EQ(wallet_->DbWallet().LastScannedBlock, bch::hashToHex(first.header.hash()));

    auto items = drain();
    std::vector<std::string> queued;
    std::vector<UxtoEntry> closed;
    // Transactions and outputs to close can arrive in separate entries, so both parts of each
    // entry are gathered, in queue order.
    for (const auto& e : items) {
        if (e.Tx) {
            queued.push_back(e.Tx->txid());
            EXPECT_EQ(e.Height, 681300);
        }
        closed.insert(closed.end(), e.UxtosToClose.begin(), e.UxtosToClose.end());
    }
    // The inputless transactions are not queued although they pay an own address, and a is queued
    // once although both blocks hold it.
    EXPECT_EQ(queued, (std::vector<std::string>{a.txid(), b.txid()}));
    // Closings are not filtered like the transactions: a closes two outputs and b one, then a from
    // the second block closes its two again, five in all.
    const std::vector<UxtoEntry> want{{bch::hashToHex(outpoint(1, 0).hash), 0},
                                      {bch::hashToHex(outpoint(1, 1).hash), 1},
                                      {bch::hashToHex(outpoint(2, 0).hash), 0},
                                      {bch::hashToHex(outpoint(1, 0).hash), 0},
                                      {bch::hashToHex(outpoint(1, 1).hash), 1}};
    EXPECT_EQ(closed, want);
    EXPECT_TRUE(wallet_->Stop());
}

// The wallet is not started here. Reports are handed over by direct calls, so their results are in
// the queue when each call returns and no task takes them away.
TEST_F(WalletChainTest, MemoryPoolReportsAreTentative) {
    wallet_ = makeWallet();
    const auto shop = bch::payToAddress(config::GetConfig()->shopBchAddresses.front());
    const bch::Bytes data{0x6a, 0x01, 0x02};

    // Shop payment: queued with -1 although it touches no own address.
    const auto toShop = spend({outpoint(3, 0)}, shop);
    wallet_->OnRecvTx(toShop);
    // Only data outputs: ignored.
    wallet_->OnRecvTx(spend({outpoint(3, 1)}, data));
    auto items = drain();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Tx->txid(), toShop.txid());
    EXPECT_EQ(items[0].Height, -1);
    // A transaction that is in no block yet has no header to go with it, just as its height is -1.
    EXPECT_FALSE(items[0].Header);

    // An own open output locked to a key of the test.
    const std::vector<uint8_t> secret(32, 0x11);
    auto key = crypto::PrivateKey::fromBytes(secret).value();
    const auto pub = key.publicKey().compressed();
    const auto h = crypto::hash160(pub);
    std::array<uint8_t, 20> pkh;
    std::copy(h.begin(), h.end(), pkh.begin());
    const auto lock = bch::payToPubKeyHash(pkh);
    const auto op = outpoint(4, 2);
    addUxto(wallet_->DbWallet().ID, op, lock, 20'000);

    auto forged = spend({op}, shop);
    // This script does not unlock the stored output. The report must then have no effect at all:
    // the output stays open, and the transaction is not queued even though it pays the shop.
    forged.inputs[0].script = {0x01, 0x00};
    wallet_->OnRecvTx(forged);
    EXPECT_FALSE(wallet_->isTxAlreadySpent(bch::hashToHex(op.hash), op.index));
    EXPECT_TRUE(drain().empty());

    auto good = spend({op, outpoint(5, 0)}, shop);
    // Signed only once both inputs and the output are in place, because the signature covers them.
    // It also covers the amount spent, so 20'000 must equal the value stored for the output.
    good.inputs[0].script = bch::signInput(good, 0, key, lock, 20'000).value();
    wallet_->OnRecvTx(good);
    EXPECT_TRUE(wallet_->isTxAlreadySpent(bch::hashToHex(op.hash), op.index));
    // The second input matches no stored output, so it is not recorded as spent. Inputs seen in a
    // block are recorded without such a match, as the block test above shows.
    EXPECT_FALSE(wallet_->isTxAlreadySpent(bch::hashToHex(outpoint(5, 0).hash), 0));
    items = drain();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Tx->txid(), good.txid());
    EXPECT_EQ(items[1].UxtosToClose, (std::vector<UxtoEntry>{{bch::hashToHex(op.hash), op.index}}));
}

// A reset is all or nothing. The first attempt is made to fail inside the database and must change
// neither rows, saved height nor rescan; the second goes through and leaves the other wallet's
// output alone.
TEST_F(WalletChainTest, ReinitializeResetsOnlyTheCurrentWalletAndRewindsTheRescan) {
    auto otherWallet = NewWalletFromBip39Seed("", addPlayer("mate"));
    ASSERT_TRUE(otherWallet);
    const auto otherId = std::dynamic_pointer_cast<PlayerWallet>(*otherWallet)->DbWallet().ID;
    wallet_ = makeWallet();
    const auto id = wallet_->DbWallet().ID;
    addUxto(id, outpoint(1, 0), {0x51});
    addUxto(otherId, outpoint(1, 1), {0x51});
    startScanning();

    {
        auto c = tdb::detail::takeConnection();
        ASSERT_TRUE(c);
        // The trigger is stored in the database itself, so it also stops deletes made through
        // other connections. This one is handed back before the reset is called.
        ASSERT_TRUE((*c)->exec("CREATE TRIGGER no_delete BEFORE DELETE ON UXTO BEGIN SELECT RAISE(ABORT, 'no delete'); END"));
        tdb::detail::returnConnection(std::move(*c));
    }
    wallet_->UpdateLastScannedBlock(690000, "cd");
    EXPECT_EQ(take(M12()), "no delete");
    EXPECT_EQ(uxtoCount(id), 1);
    {
        auto db = tdb::Open().value();
        // Read from the table and not from the wallet object, to show that the stored height was
        // kept as well.
        EXPECT_EQ(db->Wallet.Where("ID", "=", id).First().value().LastScannedBlockHeight, 690000);
    }
    EXPECT_TRUE(fake().lastRescan()->takenRewinds().empty());
    {
        auto c = tdb::detail::takeConnection();
        ASSERT_TRUE((*c)->exec("DROP TRIGGER no_delete"));
        tdb::detail::returnConnection(std::move(*c));
    }

    EXPECT_EQ(take(M12()), "OK");
    // The rewind is delivered by a task after the answer has been given, so it has to be waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return fake().lastRescan()->takenRewinds() == std::vector<int32_t>{681182}; }));
    EXPECT_EQ(uxtoCount(id), 0);
    EXPECT_EQ(uxtoCount(otherId), 1);
    EXPECT_EQ(wallet_->DbWallet().LastScannedBlockHeight, 681182);

    // A stopped wallet's rescan takes no rewind; the reset itself still holds.
    EXPECT_TRUE(wallet_->Stop());
    EXPECT_EQ(take(M12()), "OK");
    // Stopping a wallet that is already stopped succeeds, and it also ends whatever the reset may
    // have begun before the rewinds are counted.
    EXPECT_TRUE(wallet_->Stop());
    EXPECT_EQ(fake().lastRescan()->takenRewinds(), std::vector<int32_t>{681182});
}

TEST_F(WalletChainTest, ResetAnswersAtOnceAndTheRescanStartsFromTheStartingBlockOnceItRuns) {
    wallet_ = makeWallet();
    wallet_->UpdateLastScannedBlock(690000, "cd");
    ASSERT_TRUE(wallet_->setupRescanService());
    // Must come before the start, or the wallet could begin its rescan before the reset is asked
    // for.
    fake().setSynced(false);
    wallet_->Start();

    // No rescan runs before full sync, so nothing can take the rewind yet.
    auto answer = std::async(std::launch::async, [] { return take(M12()); });
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(1)), std::future_status::ready);
    EXPECT_EQ(answer.get(), "OK");
    EXPECT_FALSE(wallet_->IsRescanRunning());
    EXPECT_TRUE(fake().lastRescan()->takenRewinds().empty());
    EXPECT_EQ(take(M12()), "OK");  // a second reset adds no second rewind

    const auto rescan = fake().lastRescan();
    fake().setSynced(true);
    ASSERT_TRUE(waitUntil([&] {
        if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(5));
        return wallet_->IsRescanRunning() && !rescan->takenRewinds().empty();
    }));
    // The options were built from the saved height before the reset, 690000 - 100 = 689900, and
    // stay as they were. It is the single rewind to 681182 that brings the rescan down to the
    // starting block.
    EXPECT_EQ(rescan->options.StartBlock.Height, 689900);
    EXPECT_EQ(rescan->takenRewinds(), std::vector<int32_t>{681182});
    EXPECT_TRUE(wallet_->Stop());
}

TEST_F(WalletChainTest, StopEndsAWaitingRewind) {
    wallet_ = makeWallet();
    fake().setSynced(false);
    wallet_->Start();
    // The client is not synced, so the rewind is accepted but has no running rescan to go to and
    // is still waiting when the stop comes.
    EXPECT_EQ(take(M12()), "OK");
    // Stop joins every task of the wallet, the rewind's too.
    EXPECT_TRUE(wallet_->Stop());
    EXPECT_FALSE(wallet_->IsStarted());
    EXPECT_TRUE(fake().lastRescan()->takenRewinds().empty());
}

TEST_F(WalletChainTest, TestNetworkWalletRewindsToItsOwnStart) {
    wallet_ = makeWallet();
    tdb::models::DbWallet row = wallet_->DbWallet();
    // Only the network differs in this copy of the row. It decides both the height a reset goes
    // back to, 1400000 here, and the checkpoint used when no height is saved.
    row.NetworkType = 2;
    auto testWallet = std::make_shared<PlayerWallet>(row);
    ASSERT_TRUE(testWallet->Initialize());
    testWallet->Start();
    ASSERT_TRUE(waitUntil([&] {
        if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(1));
        return testWallet->IsRescanRunning();
    }));
    ASSERT_TRUE(testWallet->Reinitialize());
    ASSERT_TRUE(waitUntil([&] {
        // The fixture's own accessor would give the client of the other wallet, so this one is
        // reached by hand.
        return dynamic_cast<FakeChainService*>(testWallet->ChService().get())->lastRescan()->takenRewinds() ==
               std::vector<int32_t>{1400000};
    }));
    EXPECT_TRUE(testWallet->Stop());
    testWallet->UpdateLastScannedBlock(0, "");
    ASSERT_TRUE(testWallet->setupRescanService());
    EXPECT_EQ(testWallet->LastRescanOptions().StartBlock.Height,
              bch::TestNet3Params().checkpoints.front().height);
}

TEST_F(WalletChainTest, AnEndedRescanIsRebuiltWithDoublingPausesThatStartOverAfterALongRun) {
    wallet_ = makeWallet();
    wallet_->UpdateLastScannedBlock(681200, "ab");
    startScanning();
    // Added after the first rescan was built, so it can only show up in the options if the next
    // rescan reads the database again.
    addUxto(wallet_->DbWallet().ID, outpoint(6, 0), {0x51});

    fake().endRescan("peer gone");
    ASSERT_TRUE(waitUntil([&] { return !wallet_->IsRescanRunning(); }));
    // The pause must be pending before the clock moves, or the second would pass before the wait
    // began.
    ASSERT_TRUE(waitUntil([&] { return timers_->pending() > 0; }));
    timers_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return fake().rescans().size() == 2 && wallet_->IsRescanRunning(); }));
    const auto opts = fake().lastRescan()->options;
    EXPECT_EQ(opts.StartBlock.Height, 681100);
    EXPECT_EQ(opts.WatchInputs.size(), 1u);

    fake().endRescan("peer gone again");
    ASSERT_TRUE(waitUntil([&] { return !wallet_->IsRescanRunning() && timers_->pending() > 0; }));
    timers_->advance(std::chrono::seconds(1));
    // One of the two seconds has passed, so there must still be two rescans; the next second
    // brings the third.
    EXPECT_EQ(fake().rescans().size(), 2u);  // the second pause is two seconds
    timers_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return fake().rescans().size() == 3 && wallet_->IsRescanRunning(); }));

    // A rescan that ran a minute before it ended was no rapid failure: the
    // pause is one second again, not four.
    timers_->advance(std::chrono::seconds(60));
    fake().endRescan("a reorganisation");
    ASSERT_TRUE(waitUntil([&] { return !wallet_->IsRescanRunning() && timers_->pending() > 0; }));
    timers_->advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return fake().rescans().size() == 4 && wallet_->IsRescanRunning(); }));

    EXPECT_TRUE(wallet_->Stop());
    EXPECT_FALSE(wallet_->IsStarted());
}

TEST_F(WalletChainTest, AFullExtractorQueueNeverBlocksWatchingAnInput) {
    // Set before the wallet is made, so that its queue is built with room for one entry.
    SetWalletExtractCapacity(1);
    wallet_ = makeWallet();
    wallet_->PauseTxExtractor();
    startScanning();
    const auto own = bch::payToAddress(wallet_->LastRescanOptions().WatchAddrs.front());
    bch::Block block;
    // The two spending transactions alone need more room than the queue has, and the paused
    // extractor frees none.
    block.transactions = {spend({}, own, 1), spend({outpoint(1, 0)}, own), spend({outpoint(2, 0)}, own)};
    fake().playBlocks({block}, 681301);
    ASSERT_TRUE(waitUntil([&] { return wallet_->WalletExtractChannel().size() == 1; }));
    // Returning at all is the check here: a call that waited for room in the queue would hang the
    // test. The stop must then succeed with the queue still full.
    wallet_->WatchForInput({outpoint(9, 0), {0x51}});
    EXPECT_TRUE(wallet_->Stop());
}

TEST_F(WalletChainTest, LifecycleAndTheWalletDatabase) {
    wallet_ = makeWallet();
    struct stat st {};
    ASSERT_EQ(::stat("data/chain/walletdb.dat", &st), 0);
    // The mask leaves the permission bits: the file may be read and written by its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600);
    auto again = OpenWalletDb(config::GetConfig()->WalletDbFile);
    ASSERT_TRUE(again);

    wallet_->Start();
    // The second start has no effect, which the single start counted by the client confirms.
    wallet_->Start();
    ASSERT_TRUE(waitUntil([&] { return timers_->pending() > 0; }));
    EXPECT_EQ(fake().starts(), 1);
    tdb::models::DbPlayer player;
    player.ID = wallet_->DbWallet().PlayerID;
    tdb::SetCurrentPlayer(player);
    // Opening another wallet is refused while this one is started, and the message says what to do
    // first.
    EXPECT_NE(take(M2("")).find("stop the wallet (M5) before opening another one"), std::string::npos);

    fake().setStopError("socket busy");
    EXPECT_NE(take(M5()).find("Tried to stop chain services but this happen: socket busy."), std::string::npos);
    // With the error cleared the stop is tried again and succeeds, so a failed stop can be
    // repeated.
    fake().setStopError(std::nullopt);
    EXPECT_TRUE(wallet_->Stop());
    // A stopped client does not start again: the wallet builds a new one,
    // and the rescan with it.
    const auto stopped = wallet_->ChService();
    wallet_->Start();
    ASSERT_TRUE(waitUntil([&] { return fake().starts() == 1; }));
    EXPECT_NE(wallet_->ChService(), stopped);
    EXPECT_EQ(dynamic_cast<FakeChainService&>(*stopped).starts(), 1);
    // The new client counts from zero, so this one rescan was built for it after the restart.
    EXPECT_EQ(fake().rescans().size(), 1u);
    EXPECT_TRUE(wallet_->Stop());
}

// The light client's error lines reach the wallet's logger once a wallet is
// opened; its other lines are not even built.
TEST_F(WalletChainTest, TheLightClientsErrorsGoToTheWalletLogger) {
    // Cleared first, so that a logger found later can only have come from opening the wallet.
    neutrino::UseLogger({});
    wallet_ = makeWallet();
    EXPECT_FALSE(neutrino::log::enabled(neutrino::LogLevel::Warning));
    // The wallet's logger writes to standard output: read it through a pipe.
    int fds[2];
    // Non-blocking, so the read loop further down ends when the pipe is empty instead of waiting
    // for more.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    // Text still buffered must go to the real output before the descriptor is switched, or it
    // would end up in the pipe.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(fds[1], STDOUT_FILENO);
    neutrino::log::at(neutrino::LogLevel::Info, [] { return std::string("wallet-chain-test info line"); });
    neutrino::log::at(neutrino::LogLevel::Error, [] { return std::string("wallet-chain-test error line"); });
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    EXPECT_NE(got.find("wallet-chain-test error line"), std::string::npos) << got;
    EXPECT_EQ(got.find("wallet-chain-test info line"), std::string::npos) << got;
    neutrino::UseLogger({});
}

TEST_F(WalletChainTest, AReplacedWalletStopsForGood) {
    wallet_ = makeWallet();
    wallet_->Start();
    ASSERT_TRUE(waitUntil([&] { return fake().starts() == 1; }));
    // Built from the same row, so both objects stand for one wallet and must not run side by side.
    auto next = std::make_shared<PlayerWallet>(wallet_->DbWallet());
    ASSERT_TRUE(next->Initialize());

    // Replacing a running wallet stops its tasks and its client; a caller
    // that still holds it cannot start it again beside the new one.
    setCurrentWallet(next);
    EXPECT_FALSE(wallet_->IsStarted());
    EXPECT_EQ(fake().stops(), 1);
    wallet_->Start();
    EXPECT_FALSE(wallet_->IsStarted());
    // The refused start must not leave the replaced wallet counted as running; the new one starts
    // normally after it.
    EXPECT_FALSE(AnyWalletStarted());
    next->Start();
    EXPECT_TRUE(next->IsStarted());
    EXPECT_TRUE(next->Stop());
}

}  // namespace wallet_chain_test
}  // namespace
}  // namespace tlk::chainmote
