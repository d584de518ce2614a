// Player-made tokens over the real wallet and database: the order rules and
// the "TLKX" record, the offer and confirmation exports with every send
// outcome, the extractor storing a confirmed order, and the seed-request task
// over the in-process peer network on a manual clock.
#include "gtf/gtf_service.h"

#include "chainmote/tx_extractor.h"
#include "config/config.h"
#include "platform/bch/address.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/built_tx_set.h"
#include "support/export_answer.h"
#include "support/fake_peers.h"
#include "support/log_capture.h"
#include "support/startup_flag.h"
#include "support/wallet_fixture.h"
#include "tdb/maps/app_string_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"
#include "tiers/tier_service.h"
#include "base/timers.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// Each argument is text: supply and award are parsed as integers, and a null pointer is read like
// an empty string. The answer is either the offer as JSON or a bare error message, so a caller
// tells them apart by whether the text parses.
char* M93(const char* ticker, const char* name, const char* url, const char* supply, const char* description,
          const char* award);
char* M93c();
}

namespace tlk::gtf {
namespace {

using Script = test::FakeChainService::SendScript;

using test::take;

// Polls with yields for up to 20 seconds of real time, independent of the manual clock the service
// runs on. The predicate is tested before the deadline, so a condition that already holds succeeds
// at once; a timeout answers false and leaves the failing to the caller's assertion.
template <class F>
bool waitUntil(F&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string hex(const std::vector<uint8_t>& b) { return crypto::toHex(b); }

int64_t txRows() { return tdb::WithUnit([](tdb::AppDatabase& db) { return db.Tx.Count(); }).value(); }

std::string shopScriptHex() {
    return hex(bch::payToAddress(config::GetConfig()->shopBchAddresses.front()));
}

// The reject a peer sends for a transaction it finds invalid. Scripted into a send, it is the one
// outcome in SendOutcomes where a transaction went out and its row must still disappear.
bch::MsgReject invalid() {
    bch::MsgReject r;
    r.command = "tx";
    r.code = bch::RejectCode::Invalid;  // 0x10
    r.reason = "bad-txns";
    return r;
}

// --- the record -------------------------------------------------------------------

TEST(TokenRecord, GoldenBytes) {
    // Numbers are little-endian at fixed width: the supply takes 4 bytes (100 is 64000000), the
    // award 8 (7,000,000 is 0x6ACFC0, hence c0cf6a0000000000). The supply comes before the web
    // address in the record although the struct holds them the other way round.
    CustomTokenRequest full{"GTF_FISH", "Golden trout", "https://x.io", 100, "Caught at dawn", 7'000'000};
    EXPECT_EQ(hex(CreateOpReturn(full).value()),
              "6a"
              "04544c4b58"                          // "TLKX"
              "084754465f46495348"                  // "GTF_FISH"
              "0c476f6c64656e2074726f7574"          // "Golden trout"
              "0464000000"                          // 100
              "0c68747470733a2f2f782e696f"          // "https://x.io"
              "0e436175676874206174206461776e"      // "Caught at dawn"
              "08c0cf6a0000000000");                // 7,000,000

    // An empty web address or description is stored as a single space, pushed as 0120.
    // CreateOpReturn writes that space back into the request it is given, which the two checks on
    // bare below rely on, and which is why the request has to be a named, non-const object.
    CustomTokenRequest bare{"GTFISH", "Pike", "", 3, "", 0};
    EXPECT_EQ(hex(CreateOpReturn(bare).value()),
              "6a04544c4b58"
              "06475446495348"
              "0450696b65"
              "0403000000"
              "0120"
              "0120"
              "080000000000000000");
    EXPECT_EQ(bare.TokenUrl, " ");
    EXPECT_EQ(bare.Description, " ");

    // Past 75 bytes a push takes 0x4C and a length byte.
    CustomTokenRequest longText{"GTF_FISH", "Golden trout", "", 3, std::string(76, 'd'), 0};
    // The description's push starts at offset 35: 1 for the opcode, 5 for the tag, 9 for the
    // ticker, 13 for the name, 5 for the supply and 2 for the blank web address. The two equal
    // bytes found there differ in meaning: 4c is the push opcode, and the second 4c is the length,
    // 76.
    const auto script = CreateOpReturn(longText).value();
    EXPECT_EQ(hex(std::vector<uint8_t>(script.begin() + 35, script.begin() + 37)), "4c4c");
}

TEST(TokenRecord, RelayLimit) {
    // 1 + 5 + 13 + 17 + 5 + 65 + 9 = 115 bytes before the description's push.
    auto withDescription = [](std::size_t n) {
        // Ticker, name and web address are at their longest here (12, 16 and 64 bytes), so the
        // description alone decides the size.
        return CustomTokenRequest{"GTF_ABCDEFGH", "ABCDEFGHIJKLMNOP", std::string(64, 'u'), 7777, std::string(n, 'd'),
                                  1};
    };
    // A description of 106 bytes adds 2 bytes of push header, and 115 + 108 is exactly 223.
    auto at223 = withDescription(106);
    auto ok = CreateOpReturn(at223);
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->size(), 223u);

    // One byte more is refused, although 107 is within the 120 characters the order rules allow.
    // An order can therefore pass the field rules and still fail when its record is built.
    auto at224 = withDescription(107);
    auto refused = CreateOpReturn(at224);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "the token record is 224 bytes, at most 223 can be relayed; shorten the description or the web address");
}

// --- orders over the wallet -------------------------------------------------------------

class TokenOrders : public ::testing::Test {
protected:
    // The wallet holds a single coin of 100,000,000 satoshis; FundingTransaction works out the fee
    // from that amount.
    TokenOrders() { w_.addUxto(100'000'000); }

    // Declared before the service, so the wallet and database are set up first and torn down last.
    test::WalletFixture w_;
    TokenService svc_;
};

TEST_F(TokenOrders, Rules) {
    // Stored with the prefix, since "taken" must collide after it has been turned into GTF_TAKEN.
    tdb::models::DbCustomToken taken;
    taken.Ticker = "GTF_TAKEN";
    taken.Name = "Taken";
    ASSERT_TRUE(tdb::Open().value()->CustomToken.Insert(taken));

    const std::string kTicker = "the token ticker should be at least 4 and max 12 characters long";
    const std::string kSupply = "the token supply should be between 3 and 7777";
    const std::string kAward = "the token award should be between 0 and 2100000000000000 satoshis";
    struct Case {
        std::string ticker, name, url;
        int64_t supply;
        std::string description;
        int64_t award;
        std::string want;  // the ticker answered, or the error
        bool ok;
    };
    // The length rule applies to the finished ticker: "fishermans" becomes 14 characters and is
    // refused, while "fis" becomes 7 and passes. "gtfish" already begins with gtf and is just put
    // in capitals. Supply, web address and description are tried on both sides of their limits.
    // The bad text covers control characters, a byte that cannot occur in UTF-8 and a two-byte
    // sequence cut short; valid multi-byte text passes.
    const Case cases[] = {
        {"fish", "Golden trout", "", 10, "", 0, "GTF_FISH", true},
        {"gtfish", "Golden trout", "", 10, "", 0, "GTFISH", true},
        {"fishermans", "Golden trout", "", 10, "", 0, kTicker, false},
        {"fis", "Golden trout", "", 10, "", 0, "GTF_FIS", true},
        {"fish", "Pik", "", 10, "", 0, "the token name should be at least 4 and max 16 characters long", false},
        {"fish", "Golden trout", "", 3, "", 0, "GTF_FISH", true},
        {"fish", "Golden trout", "", 7777, "", 0, "GTF_FISH", true},
        {"fish", "Golden trout", "", 2, "", 0, kSupply, false},
        {"fish", "Golden trout", "", 7778, "", 0, kSupply, false},
        {"fish", "Golden trout", std::string(64, 'u'), 10, "", 0, "GTF_FISH", true},
        {"fish", "Golden trout", std::string(65, 'u'), 10, "", 0, "the token url should be at max 64 characters long",
         false},
        {"fish", "Golden trout", "", 10, std::string(120, 'd'), 0, "GTF_FISH", true},
        {"fish", "Golden trout", "", 10, std::string(121, 'd'), 0,
         "the token description should be at max 120 characters long", false},
        {"taken", "Golden trout", "", 10, "", 0, "the token with requested ticker already exists", false},
        {"fish", "Golden\ttrout", "", 10, "", 0, "the token name must be UTF-8 text without control characters", false},
        {"fish", "Golden trout", "\x05", 10, "", 0, "the token url must be UTF-8 text without control characters",
         false},
        {"fish", "Golden trout", "", 10, "caught\x7f", 0,
         "the token description must be UTF-8 text without control characters", false},
        {"fish\xff", "Golden trout", "", 10, "", 0, "the token ticker must be UTF-8 text without control characters",
         false},
        {"fish", "Golden \xc3(", "", 10, "", 0, "the token name must be UTF-8 text without control characters", false},
        {"fish", "Forelle \xc3\xa4", "", 10, "\xf0\x9f\x90\x9f", 0, "GTF_FISH", true},
        {"fish", "Golden trout", "", 10, "", -1, kAward, false},
        {"fish", "Golden trout", "", 10, "", std::numeric_limits<int64_t>::max(), kAward, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticker + " " + c.name + " " + std::to_string(c.supply) + " " + std::to_string(c.award) + " " +
                     std::to_string(c.url.size()) + "/" + std::to_string(c.description.size()));
        auto got = svc_.BuyCustomToken(c.ticker, c.name, c.url, c.supply, c.award, c.description);
        ASSERT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
        // The assertion above has matched success with c.ok, so want is compared with the kind of
        // text it holds, ticker or error.
        EXPECT_EQ(got ? got->Request.TokenTicker : got.error().message(), c.want);
    }
}

TEST_F(TokenOrders, FundingTransaction) {
    // This prepares the order and keeps it in the service; nothing is sent until Confirm.
    auto offer = svc_.BuyCustomToken("fish", "Golden trout", "", 100, 7'000'000, "");
    ASSERT_TRUE(offer) << offer.error().message();
    EXPECT_EQ(offer->Request.TokenUrl, " ");
    EXPECT_EQ(offer->Request.Description, " ");

    // The tests cannot reach the builder of the order; a confirmation sends it.
    ASSERT_TRUE(svc_.Confirm());
    const auto sent = w_.chain().sent().back();
    ASSERT_GE(sent.outputs.size(), 2u);
    EXPECT_EQ(sent.outputs[0].value, 0);
    // A copy, because CreateOpReturn may write into its argument. The blanks are already in the
    // offer's request, so rebuilding the record yields the same bytes.
    CustomTokenRequest request = offer->Request;
    EXPECT_EQ(hex(sent.outputs[0].script), hex(CreateOpReturn(request).value()));
    // The shop receives the award of 7,000,000 plus 54,600 satoshis for this supply of 100.
    EXPECT_EQ(sent.outputs[1].value, 7'054'600);
    EXPECT_EQ(hex(sent.outputs[1].script), shopScriptHex());

    int64_t outputs = 0;
    for (const auto& o : sent.outputs) outputs += o.value;
    // The change output is the third one and may be missing, which counts as zero change.
    const int64_t change = sent.outputs.size() > 2 ? sent.outputs[2].value : 0;
    // With one input of known size, whatever the outputs do not return is the fee.
    const int64_t fee = 100'000'000 - outputs;
    EXPECT_GT(fee, 0);
    // The total cost is what leaves the wallet, fee included. This equality and the next can both
    // hold only if the transaction pays nothing besides the shop and the change.
    EXPECT_EQ(offer->TotalCost, 100'000'000 - change);
    EXPECT_EQ(offer->TotalCost, 7'054'600 + fee);
}

TEST_F(TokenOrders, EmptyShopListIsReported) {
    // Only a bootstrap node's configuration may leave the list empty.
    auto doc = nlohmann::json::parse(config::ReleaseConfigText());
    doc["p2pRunType"] = "bootstrap";
    doc["shopAddresses"] = nlohmann::json::array();
    ASSERT_TRUE(config::LoadConfigFromText(doc.dump(), true));
    auto refused = svc_.BuyCustomToken("fish", "Golden trout", "", 10, 0, "");
    // The configuration is shared by the process, so it is restored before the assertions: a
    // failing ASSERT returns at once and would leave the empty shop list to later tests.
    config::LoadConfigFromAssets();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "no shop address configured");
}


// --- the exports --------------------------------------------------------------------

// The exports run on the process's service; its prepared order is cleared at
// the end so the next test starts without one.
class TokenExports : public ::testing::Test {
protected:
    TokenExports() { w_.addUxto(100'000'000); }
    // A failed send keeps its order for a retry, so the chain is first made synced and its script
    // emptied; otherwise the final M93c could fail and leave the order behind. The fixture's
    // members are still alive while this body runs.
    ~TokenExports() override {
        w_.chain().setSynced(true);
        w_.chain().scriptSends({});
        (void)take(M93c());
    }
    // Answers the offer's JSON, or the error text when the order is refused. Web address and
    // description are left empty and so come back as one space.
    std::string order(const char* ticker = "fish", const char* supply = "100", const char* award = "7000000") {
        return take(M93(ticker, "Golden trout", "", supply, "", award));
    }
    static int64_t customTokens() {
        return tdb::WithUnit([](tdb::AppDatabase& db) { return db.CustomToken.Count(); }).value();
    }

    test::WalletFixture w_;
    // Both exports refuse to work until start-up is marked complete, as BeforeStartUp shows.
    test::ScopedStartupCompleted started_;
};

TEST_F(TokenExports, OfferAnswer) {
    const std::string answer = order();
    const auto doc = nlohmann::ordered_json::parse(answer);
    // The total depends on the fee, so it is read from the answer and put back into the expected
    // text. Everything else is compared character by character, including the order of the keys
    // and the lack of spaces. The award appears under the key Price.
    const int64_t total = doc["TotalCost"].get<int64_t>();
    EXPECT_EQ(answer, R"({"Request":{"TokenTicker":"GTF_FISH","TokenName":"Golden trout","TokenUrl":" ",)"
                      R"("TokenSupply":100,"Description":" ","Price":7000000},"TotalCost":)" +
                          std::to_string(total) + "}");
    EXPECT_GT(total, 7'054'600);

    // The arguments reach the service in its order: award before description.
    const std::string named = take(M93("trout", "Brown trout", "https://x.io", "5", "a fish", "42"));
    const auto request = nlohmann::json::parse(named)["Request"];
    EXPECT_EQ(request["TokenTicker"], "GTF_TROUT");
    EXPECT_EQ(request["TokenName"], "Brown trout");
    EXPECT_EQ(request["TokenUrl"], "https://x.io");
    EXPECT_EQ(request["TokenSupply"], 5);
    EXPECT_EQ(request["Description"], "a fish");
    EXPECT_EQ(request["Price"], 42);
}

TEST_F(TokenExports, FundingTransactionPassesTheScriptCheck) {
    ASSERT_TRUE(nlohmann::json::accept(order()));
    // The wallet's builder makes the same transaction from the same order.
    CustomTokenRequest request{"GTF_FISH", "Golden trout", "", 100, "", 7'000'000};
    // Built after the offer but before its confirmation, while the wallet still has the same coin
    // to spend.
    auto b = chainmote::NewTransactionBuilder(w_.wallet().BuilderContext());
    ASSERT_TRUE(b->AddOpReturn(CreateOpReturn(request).value()));
    ASSERT_TRUE(b->AddOutput(config::GetConfig()->shopBchAddresses.front(), 7'054'600));
    ASSERT_TRUE(b->MakeTx());
    ASSERT_TRUE(b->SignAndValidateTx());
    ASSERT_EQ(take(M93c()), "OK");
    // The id is a hash over the signed transaction, so equal ids mean equal inputs, outputs and
    // signatures. That lets the recorded builder stand for what M93c really sent.
    EXPECT_EQ(w_.chain().sent().back().txid(), b->TxHashString);

    test::BuiltTxSet set("backend/tests/gtf/vectors/built_token_txs.json", "token order");
    set.record("fund a token order of 100 units with an award of 7,000,000", *b);
    // check() answers true when it wrote the set instead of comparing with it. The test then
    // reports itself as skipped, so a freshly written set is not mistaken for a passed comparison.
    if (set.check()) GTEST_SKIP() << "wrote the set; verify it with tools/oracles/run.sh built_tx_check.mjs";
}

TEST_F(TokenExports, BadArgumentsBuildNothing) {
    struct Case {
        const char *ticker, *name, *url, *supply, *description, *award;
        std::string want;
    };
    // A number that does not parse is reported in its own words, and 99999999999999999999 is too
    // large for 64 bits, so it never gets as far as the award rule. "fishermans" comes with a null
    // name as well, yet the ticker is what is reported: its rule is checked first.
    const Case cases[] = {
        {"fish", "Golden trout", "", "ten", "", "0", R"(parsing "ten": invalid syntax)"},
        {"fish", "Golden trout", "", "10", "", "lots", R"(parsing "lots": invalid syntax)"},
        {"fish", "Golden trout", "", "10", "", "99999999999999999999",
         R"(parsing "99999999999999999999": value out of range)"},
        // An empty ticker becomes "GTF_", which the ticker rule lets pass.
        {nullptr, nullptr, nullptr, "10", nullptr, "0", "the token name should be at least 4 and max 16 characters long"},
        {"fishermans", nullptr, "", "10", "", "0", "the token ticker should be at least 4 and max 12 characters long"},
        {"fish", "Golden trout", "", nullptr, "", "0", R"(parsing "": invalid syntax)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(take(M93(c.ticker, c.name, c.url, c.supply, c.description, c.award)), c.want);
    }
    // None of the refused calls may leave an order behind that a later confirmation would pay for.
    EXPECT_EQ(take(M93c()), "nothing to confirm!");
    EXPECT_TRUE(w_.chain().sent().empty());
}

TEST_F(TokenExports, BeforeStartUp) {
    app::setStartupCompleted(false);
    EXPECT_EQ(take(M93("fish", "Golden trout", "", "10", "", "0")), "start-up has not completed");
    EXPECT_EQ(take(M93c()), "start-up has not completed");
    // The flag has to be on again for M93c to reach the service, whose answer then tells whether
    // the refused order was kept.
    app::setStartupCompleted(true);
    EXPECT_EQ(take(M93c()), "nothing to confirm!") << "nothing was prepared";
    EXPECT_TRUE(w_.chain().sent().empty());
}

// M93, M93c, then the extractor sees the transaction in a block.
TEST_F(TokenExports, ConfirmedOrderBecomesAToken) {
    EXPECT_EQ(take(M93c()), "nothing to confirm!");
    ASSERT_TRUE(nlohmann::json::accept(order()));
    ASSERT_EQ(take(M93c()), "OK");
    // A successful confirmation uses the order up, so a repeated call cannot pay twice; the single
    // sent transaction below confirms it.
    EXPECT_EQ(take(M93c()), "nothing to confirm!");
    ASSERT_EQ(w_.chain().sent().size(), 1u);
    const auto sent = w_.chain().sent().back();
    const auto row = tdb::Open().value()->Tx.Where("TxHash", "=", sent.txid()).FirstOrDefault().value();
    ASSERT_TRUE(row);
    EXPECT_EQ(row->Type, "CUSTOM TOKEN BUY");

    auto timers = std::make_shared<ManualTimers>();
    chainmote::TxExtractor extractor(w_.wallet(), timers);
    bch::BlockHeader header;
    // The block is dated by the wallet's own clock.
    header.timestamp = static_cast<uint32_t>(w_.wallet().NowUnix());
    (void)extractor.extractTxMetaData(header, sent, 700'000);
    // The row is rebuilt from the transaction's record, hence the web address of one space.
    const auto token = tdb::Open().value()->CustomToken.Where("Ticker", "=", "GTF_FISH").FirstOrDefault().value();
    ASSERT_TRUE(token);
    EXPECT_EQ(token->Name, "Golden trout");
    EXPECT_EQ(token->Supply, 100);
    EXPECT_EQ(token->Url, " ");
    EXPECT_EQ(token->Price, 7'000'000);

    // The ticker becomes taken through the extracted row, not through the confirmation:
    // SendOutcomes confirms "fish" orders repeatedly without an extractor and may order the ticker
    // again.
    EXPECT_EQ(order(), "the token with requested ticker already exists");
}

TEST_F(TokenExports, SendOutcomes) {
    const std::string notSynced = tdb::maps::AsString("BroadcastTransaction_2");
    ASSERT_EQ(notSynced, "Your wallet is still scanning the ledger, please wait for few moments and retry transaction!");
    struct Case {
        const char* name;
        bool synced;
        Script send;
        // True where the transaction may have reached the network: its row must stay, and the
        // order must not be sent a second time. False where it was held back or refused, so the
        // row goes and the order waits for another confirmation.
        bool stored;  // the rows stay, and the order is used up
    };
    const Case cases[] = {
        {"not synced", false, Script{}, false},
        {"rejected with 0x10", true, Script{1, {invalid()}, 0}, false},
        // Marked before its send, it may be out: sent and pending.
        {"no peer asked", true, Script{0, {}, 0}, true},
        {"no memory-pool report", true, Script{1, {}, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh coin for each round, as earlier rounds have spent or tied up theirs.
        w_.addUxto(100'000'000);
        ASSERT_TRUE(nlohmann::json::accept(order("fish", "10", "0")));
        w_.chain().setSynced(c.synced);
        w_.chain().scriptSends({c.send});
        const auto sentBefore = w_.chain().sent().size();
        const auto rowsBefore = txRows();

        const std::string answer = take(M93c());
        EXPECT_EQ(answer == "OK", c.stored) << answer;
        if (!c.synced) {
            EXPECT_EQ(answer, notSynced);
        }
        // A rejected transaction still counts as sent; only the unsynced wallet stops before
        // sending.
        EXPECT_EQ(w_.chain().sent().size(), sentBefore + (c.synced ? 1 : 0));
        EXPECT_EQ(txRows(), rowsBefore + (c.stored ? 1 : 0));
        w_.chain().setSynced(true);
        w_.chain().scriptSends({});
        if (c.stored) {
            EXPECT_EQ(take(M93c()), "nothing to confirm!");
            continue;
        }
        // Kept for a retry, which sends the same transaction.
        ASSERT_EQ(take(M93c()), "OK");
        // The last two sends are the failed one and its retry. In the unsynced case there was no
        // first send to compare with.
        const auto sent = w_.chain().sent();
        if (c.synced) {
            EXPECT_EQ(sent.back().txid(), sent[sent.size() - 2].txid());
        }
        // The failed attempt and its retry together leave one row, not two.
        EXPECT_EQ(txRows(), rowsBefore + 1);
    }
}

// --- seed requests ------------------------------------------------------------------

class SeedRequests : public ::testing::Test {
protected:
    SeedRequests() {
        peers_->setPeerDistance(kPeer, 3);
        peers_->setPeerDistance(kOther, 5);
        svc_.Start();
    }
    // The task uses the peers, the clock and the wallet, so it is stopped before those members are
    // destroyed.
    ~SeedRequests() override { svc_.Stop(); }

    // Builds the request with the sender it claims. The peer that delivers it is given separately
    // to deliverGtfRequest, so a test can make the two disagree.
    static p2p::GtfSeedRequest from(const std::string& id) {
        p2p::GtfSeedRequest r;
        r.Base.SenderId = id;
        r.RqTime = 1;
        return r;
    }
    // The task has taken everything queued and answered count requests.
    bool answered(std::size_t count) {
        // Waits for at least count answers and then demands exactly count, so a surplus answer
        // fails instead of being waited past. An empty queue alone proves little: the task may
        // still be busy with the request it took last.
        return waitUntil([&] {
                   return peers_->Queues().GtfRequestInChannel.size() == 0 &&
                          peers_->gtfResponses().size() >= count;
               }) &&
               peers_->gtfResponses().size() == count;
    }
    // Waits until everything queued is handled: a request from a new peer,
    // queued last, is answered, and nothing else was (count before it).
    bool settle(std::size_t count) {
        // A new name every time, because a sentinel already answered would fall under the
        // one-minute limit and get no reply. With count answers expected beforehand, the
        // sentinel's own makes count + 1.
        const std::string sentinel = "12D3KooWSentinel" + std::to_string(++sentinels_);
        peers_->setPeerDistance(sentinel, 7);
        peers_->deliverGtfRequest(sentinel, from(sentinel));
        return answered(count + 1);
    }

    static constexpr const char* kPeer = "12D3KooWPeerOne";
    static constexpr const char* kOther = "12D3KooWPeerTwo";

    test::WalletFixture w_;
    test::ScopedApiLayer peers_;
    // Must stand before svc_: members are initialised in declaration order, and the service is
    // constructed with this clock.
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(1'700'000'000);
    TokenService svc_{clock_};
    int sentinels_ = 0;
};

TEST_F(SeedRequests, AnsweredOnceAMinuteToTheFramesSender) {
    peers_->deliverGtfRequest(kPeer, from(kPeer));
    ASSERT_TRUE(answered(1));
    const auto [firstPeer, answer] = peers_->gtfResponses().front();
    EXPECT_EQ(firstPeer, kPeer);
    EXPECT_EQ(answer.PubBchAddress, svc_.GetChangeDbAddress().value());
    EXPECT_EQ(answer.PubBchAddress, test::WalletFixture::address(0));
    EXPECT_EQ(answer.NumberOfBoatsOnRoute, tdb::maps::InvLocationMap().GetVehicleCount());
    EXPECT_EQ(answer.CurrentTier, tiers::Service().GetTierLevel());
    EXPECT_EQ(answer.Base.SenderId, peers_->GetPeerID()) << "stamped by the network";

    // Capturing starts before the bad requests, whose log lines are the sole trace that they were
    // dropped.
    test::LogCapture log;
    peers_->deliverGtfRequest(kPeer, from(kPeer));  // at once
    peers_->deliverGtfRequest(kPeer, from(kOther));  // names another peer
    peers_->deliverGtfRequest(kOther, from(kPeer));  // claims to be another peer
    peers_->deliverGtfRequest(kPeer, from("not a peer id"));
    // One answer existed before these four requests, so two in total, the sentinel's included,
    // means that all four were dropped.
    ASSERT_TRUE(settle(1));
    // One second short of the minute, so the request is still refused; the total grows to three
    // through the next sentinel alone.
    clock_->advance(std::chrono::seconds(59));
    peers_->deliverGtfRequest(kPeer, from(kPeer));
    ASSERT_TRUE(settle(2));
    EXPECT_NE(log.text().find("Failed to decode the sender of a seed request"), std::string::npos);
    EXPECT_NE(log.text().find("whose sender differs"), std::string::npos);

    // A minute after the answer, the peer is answered again.
    clock_->advance(std::chrono::seconds(1));
    peers_->deliverGtfRequest(kPeer, from(kPeer));
    ASSERT_TRUE(answered(4));
    std::vector<std::string> to;
    for (const auto& [peer, sent] : peers_->gtfResponses()) to.push_back(peer);
    EXPECT_EQ(to, (std::vector<std::string>{kPeer, "12D3KooWSentinel1", "12D3KooWSentinel2", kPeer}));
}

TEST_F(SeedRequests, StopsWhileWaiting) {
    // The sentinel's answer shows that the task is running and has emptied its queue, so the stop
    // meets it with nothing left to do.
    ASSERT_TRUE(settle(0));
    svc_.Stop();  // the queue is empty: the wait ends at the stop
    peers_->deliverGtfRequest(kPeer, from(kPeer));
    // The request stays in the queue, which shows that no task is left to take it.
    EXPECT_EQ(peers_->Queues().GtfRequestInChannel.size(), 1u);
    svc_.Start();
    // A restarted service takes up what was queued meanwhile: the sentinel's answer and this one
    // make two.
    ASSERT_TRUE(answered(2));
}

}  // namespace
}  // namespace tlk::gtf
