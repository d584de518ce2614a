/*
 * Checks that token deliveries and most wallet events take effect once for a transaction, and that
 * a failed delivery leaves neither stock nor a key behind. The tests call the emit functions and
 * moveTokensToInventory directly, often twice with one hash, then compare the event queues, the
 * logged keys and the inventory rows. Reading a queue empties it, so a count covers what was
 * queued since the previous read. A hook run just before the delivery's commit lets a test break
 * it there: one rolls the transaction back, another has a child process killed and then reopens
 * its store.
 */
#include "chainmote/wallet_events.h"

#include "support/log_capture.h"
#include "token_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tlk::chainmote {
namespace {
namespace wallet_events_test {

using namespace testing_support;

const std::string kToken = tokenId('a');
// Log keys are built from this hash: a delivery and a lottery win store it bare, stock and custom
// token events append "-ev", and a market event without an action appends "_". One transaction can
// thus hold several keys side by side.
const std::string kTx = std::string(64, '1');
constexpr const char* kLake = "SAT-LAKE";

class WalletEventsTest : public TokenTest {
protected:
    WalletEventsTest() { addTokenWithAsset(kToken, "PEARL"); }

    template <class E>
    static std::vector<E> drain(BoundedQueue<E>& q) {
        // Stops at the first empty tryTake and does not wait, so the events have to be queued
        // before the call.
        std::vector<E> out;
        while (auto e = q.tryTake()) out.push_back(std::move(*e));
        return out;
    }
    static std::size_t inventoryEvents() { return drain(inv::InventoryEventChannel()).size(); }
    static bool keyInCache(const std::string& key) { return tdb::maps::TxLogMap().HasKey(key).value(); }
};

TEST_F(WalletEventsTest, ADeliveryAndItsKeyAreWrittenOnce) {
    ASSERT_TRUE(moveTokensToInventory(kToken, 5, kLake, kTx));
    EXPECT_EQ(inventoryEvents(), 1u);
    // As after a restart: the key comes back from the table.
    tdb::maps::TxLogMap().resetForTesting();
    // The repeat still reports success. What shows that it was recognised is the quantity below, 5
    // and not 10, and the final event count of 0, the first event having been drained above.
    ASSERT_TRUE(moveTokensToInventory(kToken, 5, kLake, kTx));

    const auto lines = inventoryOf("PEARL");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Quantity, 5);
    EXPECT_EQ(txLogKeys(), std::vector<std::string>{kTx});
    EXPECT_TRUE(keyInCache(kTx));
    EXPECT_EQ(inventoryEvents(), 0u);
}

TEST_F(WalletEventsTest, RefusedDeliveriesLeaveNothing) {
    test::LogCapture log;
    auto unknown = moveTokensToInventory(tokenId('b'), 5, kLake, kTx);
    ASSERT_FALSE(unknown);
    EXPECT_NE(log.text().find("Don't know how to handle token " + tokenId('b')), std::string::npos);

    // 2^63 is one past the largest signed 64-bit value, 9223372036854775807, and is refused with
    // an error.
    auto tooLarge = moveTokensToInventory(kToken, slp::Amount{1} << 63, kLake, kTx);
    ASSERT_FALSE(tooLarge);
    EXPECT_EQ(tooLarge.error().message(), "the token quantity is too large");

    // Both refusals used kTx, and a key left by either would make a later valid delivery of that
    // transaction look done.
    EXPECT_TRUE(txLogKeys().empty());
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    EXPECT_FALSE(keyInCache(kTx));
}

TEST_F(WalletEventsTest, AFailedMoveLeavesNoKeyWhileTheStockEventComesOnce) {
    test::LogCapture log;
    ASSERT_FALSE(moveTokensToInventory(kToken, 5, "NO-SUCH-PLACE", kTx));
    EXPECT_NE(log.text().find("Failed to transfer assets to inventory due to"), std::string::npos);
    EXPECT_TRUE(txLogKeys().empty());
    EXPECT_FALSE(keyInCache(kTx));
    EXPECT_EQ(inventoryEvents(), 0u);

    // Same hash as the failed move, yet one event goes through, because its key has its own
    // suffix. The second call finds that key and queues nothing.
    emitStockDeliveryEvent(*wallet_, kTx);
    emitStockDeliveryEvent(*wallet_, kTx);
    const auto stock = drain(wallet_->EventQueues().EventStockDelivery);
    ASSERT_EQ(stock.size(), 1u);
    EXPECT_EQ(stock[0].EventName, "STOCK-DELIVERY");
    EXPECT_EQ(stock[0].StockCount, 1);
    EXPECT_EQ(stock[0].EventTime, clock_->unixSeconds());
    EXPECT_EQ(txLogKeys(), std::vector<std::string>{kTx + "-ev"});
}

// Token and place are valid here and the failure comes at the commit, so the stock row and the key
// have to vanish together.
TEST_F(WalletEventsTest, AFailedCommitLeavesNeitherAndTheNextTryDelivers) {
    // The transaction is gone underneath the delivery, so its commit fails.
    setBeforeDeliveryCommitForTesting([](tdb::AppDatabase& db) { ASSERT_TRUE(db.GetConn()->exec("ROLLBACK")); });
    test::LogCapture log;
    ASSERT_FALSE(moveTokensToInventory(kToken, 5, kLake, kTx));
    EXPECT_NE(log.text().find("Failed to transfer assets to inventory due to"), std::string::npos);
    EXPECT_TRUE(txLogKeys().empty());
    EXPECT_TRUE(inventoryOf("PEARL").empty());
    // The cache must not hold the key after a failed commit: remembered here, it would make the
    // retry below skip the delivery.
    EXPECT_FALSE(keyInCache(kTx));
    EXPECT_EQ(inventoryEvents(), 0u);

    // An empty function removes the hook, which would otherwise roll back the retry as well.
    setBeforeDeliveryCommitForTesting({});
    ASSERT_TRUE(moveTokensToInventory(kToken, 5, kLake, kTx));
    EXPECT_EQ(inventoryOf("PEARL").size(), 1u);
    EXPECT_EQ(inventoryEvents(), 1u);
}

TEST_F(WalletEventsTest, AMarketCloseWithoutOwnPartyQueuesOneEventWithAnEmptyName) {
    // ActionType stays unset, which gives the empty event name and a key that ends right after the
    // underscore.
    MarketTxContainer close;
    close.SlpTokenHash = kToken;
    close.TxHash = kTx;
    close.DeliveryLocation = kLake;
    close.Price = 900;
    close.Quantity = 2;
    emitMarketEvent(*wallet_, close);
    emitMarketEvent(*wallet_, close);
    const auto events = drain(wallet_->EventQueues().MarketEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "");
    EXPECT_EQ(events[0].AssetCode, "PEARL");
    EXPECT_EQ(events[0].AssetLabel, "PEARL label");
    EXPECT_EQ(events[0].Quantity, 2);
    EXPECT_EQ(events[0].Price, 900);
    EXPECT_EQ(events[0].TxHash, kTx);
    EXPECT_EQ(events[0].DeliveryDestination, "Satoshi lake");
    EXPECT_EQ(txLogKeys(), std::vector<std::string>{kTx + "_"});
    // An empty action is no splash of the listing.
    EXPECT_FALSE(hasMarketItemSplashSeenByPlayer(kTx));

    // Unknown token or location: no event, no key.
    close.ActionType = "BOUGHT-LISTING";
    close.DeliveryLocation = "NO-SUCH-PLACE";
    emitMarketEvent(*wallet_, close);
    // The location is put right again, so the unregistered token is the one thing wrong in the
    // second call.
    close.DeliveryLocation = kLake;
    close.SlpTokenHash = tokenId('b');
    emitMarketEvent(*wallet_, close);
    EXPECT_TRUE(drain(wallet_->EventQueues().MarketEventChannel).empty());
    EXPECT_EQ(txLogKeys().size(), 1u);
}

TEST_F(WalletEventsTest, AReceivedTokenWithoutAssetTypeShowsTheGenericToken) {
    const std::string fish = tokenId('f');
    {
        tdb::models::DbSlpToken token;
        token.TokenID = fish;
        token.Ticker = "GTFX";
        token.Name = "Golden trout";
        ASSERT_TRUE(tdb::Open().value()->SlpToken.Insert(token));
        resetCaches();
    }
    const auto generic = tdb::maps::AssetMap().GetAssetTypeByCode("generic-token").value();
    emitCustomTokenEvent(*wallet_, kTx, fish, 7);
    emitCustomTokenEvent(*wallet_, kTx, fish, 7);
    emitCustomTokenEvent(*wallet_, kTx, tokenId('9'), 7);  // not registered
    const auto events = drain(wallet_->EventQueues().CustomTokenEventChannel);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].EventName, "GTF_SLP");
    // The type carries the token's own name, while code, label, image and description are borrowed
    // from the generic asset.
    EXPECT_EQ(events[0].Type, "Golden trout");
    EXPECT_EQ(events[0].Amount, 7);
    EXPECT_EQ(events[0].AssetCode, generic.Code);
    EXPECT_EQ(events[0].AssetLabel, generic.Label);
    EXPECT_EQ(events[0].AssetImage, generic.Image);
    EXPECT_EQ(events[0].AssetDescription, generic.Description);
    EXPECT_EQ(txLogKeys(), std::vector<std::string>{kTx + "-ev"});

    // Needs a fresh hash: the key kTx + "-ev" is already logged and does not name the token, so
    // kTx would count as a repeat.
    emitCustomTokenEvent(*wallet_, std::string(64, '2'), kToken, 1);
    const auto plain = drain(wallet_->EventQueues().CustomTokenEventChannel);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].EventName, "ANY_SLP");
    EXPECT_EQ(plain[0].AssetCode, "PEARL");
}

TEST_F(WalletEventsTest, LotteryWinsOnceAndPaymentsEveryTime) {
    emitLotteryEvent(*wallet_, kTx, "GOLD", 5000);
    emitLotteryEvent(*wallet_, kTx, "GOLD", 5000);
    const auto wins = drain(wallet_->EventQueues().LotteryEventChannel);
    ASSERT_EQ(wins.size(), 1u);
    EXPECT_EQ(wins[0].EventName, "LOTTERY-WIN");
    EXPECT_EQ(wins[0].Type, "GOLD");
    EXPECT_EQ(wins[0].Amount, 5000);
    EXPECT_EQ(txLogKeys(), std::vector<std::string>{kTx});

    // This call takes no transaction hash, so there is no key to recognise a repeat by: both
    // events are queued and the log keeps just the lottery's key.
    emitWalletEvent(*wallet_);
    emitWalletEvent(*wallet_);
    const auto payments = drain(wallet_->EventQueues().EventConfirmedPayment);
    ASSERT_EQ(payments.size(), 2u);
    EXPECT_EQ(payments[0].EventName, "confirmed-payment");
    EXPECT_EQ(payments[0].Amount, 0);
    EXPECT_EQ(txLogKeys().size(), 1u);
}

TEST_F(WalletEventsTest, TheMoneyNoticeNeedsARecentPlainPaymentFromSomeoneElse) {
    // An output the wallet holds once the rows below are stored. A transaction spending it counts
    // as the wallet's own payment, matched by hash and index.
    const auto own = outpoint(0x44, 0);
    {
        auto db = tdb::Open().value();
        tdb::models::DbTx tx;
        tx.WalletID = wallet_->DbWallet().ID;
        tx.TxHash = bch::hashToHex(own.hash);
        tx.Status = 1;
        ASSERT_TRUE(db->Tx.Insert(tx));
        tdb::models::DbUxto u;
        u.WalletID = tx.WalletID;
        u.TxInID = tx.ID;
        u.TxHash = tx.TxHash;
        u.Idx = 0;
        u.Value = 1000;
        u.Status = 1;
        ASSERT_TRUE(db->Uxto.Insert(u));
    }
    struct Case {
        const char* what;
        int64_t sum;
        int64_t age;
        bool marker;
        bool ownInput;
        bool listing;
        bool shown;
    };
    // Each hidden case breaks one condition of a shown payment. The limits are exact: 1 satoshi is
    // enough and 0 is not, and an age of 3600 s still passes while 3601 s does not.
    const Case cases[] = {
        {"one satoshi", 1, 0, false, false, false, true},
        {"nothing", 0, 0, false, false, false, false},
        {"an hour old", 500, 3600, false, false, false, true},
        {"an hour and a second old", 500, 3601, false, false, false, false},
        {"a marker", 500, 0, true, false, false, false},
        {"an own input", 500, 0, false, true, false, false},
        {"a listing", 500, 0, false, false, true, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        bch::Transaction tx;
        tx.version = 2;
        tx.inputs.push_back(bch::TxIn{k.ownInput ? own : outpoint(0x55, 1), {}, 0xFFFFFFFF});
        tx.outputs.push_back(bch::TxOut{k.sum, ownScript()});
        if (k.marker) tx.outputs.push_back(bch::TxOut{0, opReturn({textBytes("ABCD"), textBytes("x")})});
        auto c = containerOf(tx);
        c.TxDate = clock_->unixSeconds() - k.age;
        // A default listing will do, since its presence alone hides the notice.
        if (k.listing) c.ListToAdd = tdb::models::DbPublicListing{};
        offerMoneyReceivedNotice(*wallet_, c, k.sum);
        auto snacks = snacks::Service().GetSnacks();
        EXPECT_EQ(snacks.has_value(), k.shown);
        if (snacks && k.shown) {
            EXPECT_NE(snacks->front().Message.find(std::to_string(k.sum) + " SAT"), std::string::npos);
        }
        drainQueues();
    }
}

// ----------------------------------------------------------- a crash between

const std::string kCrashPhrase = "delivery crash pass phrase";
constexpr const char* kCrashDirVar = "TLK_DELIVERY_CRASH_DIR";

void openCrashStore() {
    ASSERT_TRUE(tdb::Initialize(kCrashPhrase));
    tdb::SetCurrentPlayer(tdb::Open().value()->Player.First().value());
    resetTokenCaches();
}

// The delivering process, killed before its commit. Skipped unless started
// by the test below.
TEST(DeliveryCrashChild, DiesBeforeTheCommit) {
    const char* dir = std::getenv(kCrashDirVar);
    if (!dir) GTEST_SKIP() << "runs only as the child of DeliveryCrash";
    // Entered before the configuration is loaded and the store opened, so that the child works in
    // the folder its parent prepared.
    test::ScopedCwd cwd(dir);
    config::LoadConfigFromAssets();
    openCrashStore();
    // SIGKILL cannot be caught, so no destructor, rollback or exit handler runs in the child, as
    // in a real crash.
    setBeforeDeliveryCommitForTesting([](tdb::AppDatabase&) { ::raise(SIGKILL); });
    (void)moveTokensToInventory(kToken, 5, kLake, kTx);
    ::_exit(3);  // not reached
}

TEST(DeliveryCrash, AProcessKilledBeforeTheCommitLeavesNeitherAndTheNextDeliversOnce) {
    test::TdbFixture fx(kCrashPhrase);
    {
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = "captain";
        ASSERT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
    }
    ASSERT_TRUE(tdb::catalogue::LoadAssetTypesFromJson(tdb::catalogue::kConstructsJson));
    ASSERT_TRUE(tdb::catalogue::LoadInvLocationsFromJson(tdb::catalogue::kInvJson));
    resetTokenCaches();
    ASSERT_TRUE(addGenericToken("PEARL", "Pearl", kToken));
    test::WalletFixture::waitForListeners();
    // Lets go of the store before the child opens it. The parent reopens it later, so its checks
    // read what was stored and not what this process remembered.
    tdb::ResetForTesting();

    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DeliveryCrashChild.DiesBeforeTheCommit";
    std::string dirVar = std::string(kCrashDirVar) + "=" + fx.dir().path().string();
    std::vector<std::string> env = {dirVar};
    // GTEST_ variables are left out because they would steer the child's run too: with sharding
    // set, for example, its single test could fall to another shard.
    for (char** e = environ; *e; ++e)
        if (!std::string_view(*e).starts_with("GTEST_")) env.emplace_back(*e);
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), filter.data(), nullptr};
    std::vector<char*> envp;
    // Pointers are taken by reference and after env is complete, since a growing vector moves its
    // strings and would leave earlier pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Opened before the fork, like the argument arrays, so the child calls nothing but dup2,
    // execve and _exit, which are allowed after forking a process with threads. O_CLOEXEC closes
    // this descriptor at the exec, while the copy on stdout stays open.
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(devnull, STDOUT_FILENO);
        ::execve(exe.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(devnull);
    // A failed fork gives -1, and waitpid would take that as any child.
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Only death by SIGKILL counts. A skipped test (exit 0), a hook that did not fire (3) or a
    // failed exec (127) would also leave the store empty, and the checks below would then prove
    // nothing.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "child status " << status;

    openCrashStore();
    auto inventory = [] {
        auto asset = tdb::maps::AssetMap().GetAssetTypeByCode("PEARL").value();
        return tdb::Open().value()->Inventory.Where("AssetTypeID", "=", asset.ID).ToList().value();
    };
    EXPECT_TRUE(inventory().empty());
    EXPECT_EQ(tdb::Open().value()->TxLog.Count().value(), 0);

    // The first call shows that the killed attempt does not block a delivery, the second that the
    // stored key stops a repeat.
    ASSERT_TRUE(moveTokensToInventory(kToken, 5, kLake, kTx));
    ASSERT_TRUE(moveTokensToInventory(kToken, 5, kLake, kTx));
    const auto lines = inventory();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].Quantity, 5);
    EXPECT_EQ(tdb::Open().value()->TxLog.Count().value(), 1);
    test::WalletFixture::waitForListeners();
    resetTokenCaches();
    // The channel is shared by the whole process, so it is emptied for the tests that run after
    // this one.
    while (inv::InventoryEventChannel().tryTake()) {
    }
}

}  // namespace wallet_events_test
}  // namespace
}  // namespace tlk::chainmote
