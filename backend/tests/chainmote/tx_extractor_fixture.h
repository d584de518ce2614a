// What the tests of the chain-record extractor share: the token fixture with
// an extractor over the wallet (not started) and builders of transactions
// and token messages, and the started wallet over a scripted chain played
// through the fake light client.
#pragma once

#include "chainmote/seen_tx_store.h"
#include "chainmote/tx_extractor.h"
#include "support/regtest_chain.h"
#include "tdb/catalogue/deployment.h"
#include "token_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace tlk::chainmote::testing_support {

using tdb::models::DbTx;
using tdb::models::DbUxto;

inline const std::string kToken = tokenId('a');
// The height process() reports by default. play() adds it to the scripted chain's small heights,
// so block 2 is reported at 700,002.
inline constexpr int32_t kHeight = 700'000;
inline const std::string kStock(tdb::catalogue::kGameStockTokenId);

// Measures real time, not the manual clock, and gives up after 20 seconds. The predicate runs at
// least once and may run many times, so one with side effects, such as draining a queue, has to
// add up its results itself.
template <class F>
inline bool waitUntil(F&& pred) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Takes what is there now without blocking and leaves the queue empty. A second call therefore
// shows only events that came in between.
template <class E>
inline std::vector<E> drain(BoundedQueue<E>& q) {
    std::vector<E> out;
    while (auto e = q.tryTake()) out.push_back(std::move(*e));
    return out;
}

// Fills from the last byte backwards: be(50, 8) gives seven zero bytes and 0x32. The width must
// not exceed 8, as a longer shift is undefined for a 64-bit value; a smaller width drops the high
// bytes.
inline Bytes be(uint64_t v, std::size_t width) {
    Bytes b(width);
    for (std::size_t i = 0; i < width; ++i) b[width - 1 - i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// A chunk that cannot be pushed fails the test but does not end it, so a script may come back
// incomplete after such a failure.
inline Bytes slpScript(const std::vector<Bytes>& chunks) {
    Bytes s{bch::OP_RETURN};
    for (const auto& c : chunks) EXPECT_TRUE(slp::pushSlpData(s, c));
    return s;
}

// The quantity goes to output 1, and baton is the index of the output with the minting right.
// Several tests pass 5 for a transaction of two or three outputs, so that no output receives the
// baton.
inline Bytes slpGenesis(uint8_t baton, uint64_t qty) {
    return slpScript({{'S', 'L', 'P', 0}, {0x01}, textBytes("GENESIS"), textBytes("PRL"), textBytes("Pearl"), {}, {},
                      {0x00}, {baton}, be(qty, 8)});
}

// The message is meant for output 0, so the amount at position i belongs to output i + 1: {7, 1}
// gives 7 to output 1 and 1 to output 2. A list the encoder refuses ends in value() on an error.
inline Bytes slpSend(const std::string& token, const std::vector<uint64_t>& amounts) {
    Bytes id;
    EXPECT_TRUE(crypto::fromHex(token, id));
    return slp::CreateOpReturnSend(slp::kTokenType1, id, amounts).value();
}

inline Bytes idBytes(const std::string& hex) {
    Bytes b;
    EXPECT_TRUE(crypto::fromHex(hex, b));
    return b;
}

// Drives ex_ directly on a wallet that is not started, which keeps each report synchronous. The
// helpers build transactions, put rows in place as if they had been stored earlier, and read back
// what a report wrote.
class TxExtractorTest : public TokenTest {
protected:
    TxExtractorTest() { addTokenWithAsset(kToken, "PEARL"); }

    // A transaction from strangers' outpoints (tags from 0x40 on) into outputs.
    bch::Transaction txOf(std::vector<bch::TxOut> outputs, std::vector<bch::OutPoint> inputs = {}) {
        bch::Transaction tx;
        tx.version = 2;
        // The first default input gets tag 0x41, the next 0x42, so two transactions with equal
        // outputs still have different txids. Tests that choose tags by hand should keep clear of
        // those already handed out.
        if (inputs.empty()) inputs.push_back(outpoint(static_cast<uint8_t>(0x40 + ++made_), 0));
        for (const auto& op : inputs) tx.inputs.push_back(bch::TxIn{op, {0x51}, 0xFFFFFFFF});
        tx.outputs = std::move(outputs);
        return tx;
    }
    // The index picks one of the wallet's scripts, which lets one transaction pay several of its
    // addresses.
    bch::TxOut own(int64_t value = 10'000, std::size_t i = 0) const { return {value, ownScript(i)}; }
    bch::TxOut toStranger(int64_t value = 10'000) const { return {value, stranger_.lock}; }
    static bch::TxOut data(Bytes script) { return {0, std::move(script)}; }

    // Only the timestamp is set, counted back from the manual clock: header(60) is a block one
    // minute old.
    bch::BlockHeader header(int64_t age = 0) const {
        bch::BlockHeader h;
        h.timestamp = static_cast<uint32_t>(clock_->unixSeconds() - age);
        return h;
    }
    std::optional<TxExtractorContainer> process(const bch::Transaction& tx, int32_t height = kHeight,
                                                std::optional<bch::BlockHeader> h = bch::BlockHeader{}) {
        // A header with timestamp 0 is the default argument and is replaced by one dated now. A
        // caller's nullopt is passed on as it is and means that there is no block.
        if (h && h->timestamp == 0) h = header();
        return ex_.extractTxMetaData(h, tx, height);
    }

    static std::vector<DbTx> txRows(const std::string& id) {
        return tdb::Open().value()->Tx.Where("TxHash", "=", id).ToList().value();
    }
    static std::vector<DbUxto> uxtoRows(const std::string& id) {
        // Sorted by output index, so at(0) is the own output with the lowest index, which need not
        // be output 0.
        return tdb::Open().value()->Uxto.Where("TxHash", "=", id).Sort("Idx", "ASC").ToList().value();
    }
    // The wallet's own shop payment as stored when it was sent; its row id.
    int32_t storePendingTx(const std::string& id) {
        DbTx t;
        t.WalletID = wallet_->DbWallet().ID;
        t.TxHash = id;
        t.Status = 0;
        t.Type = "BUY FROM SHOP";
        EXPECT_TRUE(tdb::Open().value()->Tx.Insert(t));
        return t.ID;
    }
    // A stored open output of the wallet at outpoint op.
    DbUxto storeOwnOutput(const bch::OutPoint& op, int64_t value, int32_t token = 0, int64_t quantity = 0) {
        auto db = tdb::Open().value();
        // The TX row goes in first because the UXTO row refers to its ID. Status 1 makes the
        // output count as confirmed.
        DbTx t;
        t.WalletID = wallet_->DbWallet().ID;
        t.TxHash = bch::hashToHex(op.hash);
        t.Status = 1;
        t.Type = "RECEIVE";
        EXPECT_TRUE(db->Tx.Insert(t));
        DbUxto u;
        u.WalletID = wallet_->DbWallet().ID;
        u.TxInID = t.ID;
        u.TxHash = t.TxHash;
        u.Idx = static_cast<int32_t>(op.index);
        u.Value = value;
        u.SlpTokenID = token;
        u.SlpQuantity = quantity;
        // Always the wallet's first script, whichever outpoint is given.
        u.PubScript = crypto::toHex(ownScript());
        EXPECT_TRUE(db->Uxto.Insert(u));
        return u;
    }
    int32_t tokenRowOf(const std::string& id) { return tokenRow(id).value().ID; }

    // Quantity and price are fixed at 5 and 1,000; a test varies only the listed transaction, the
    // seller and the token. The seller is free text here, so a stranger's transaction can name the
    // player.
    Bytes listingScript(const std::string& listedTx, const std::string& seller, const std::string& token = kToken) {
        return opReturn({textBytes("TLKT"), idBytes(listedTx), idBytes(token), le(1'000, 4), le(5, 4),
                         textBytes(seller), le(0, 4), textBytes("SAT-LAKE")});
    }

    // The SLPDB stub, installed on first use; it answers every validity
    // query with the verdict (none: no entry).
    test::SlpdbStub& slpdb() {
        if (!slpdb_) {
            slpdb_ = std::make_unique<test::SlpdbStub>();
            slpdb_->install(clock_);
            // Keeps the operator's address of the fixture beside the endpoint.
            std::string text = configText();
            // The endpoint goes in right behind the first brace, followed by a comma, so the
            // configuration text must already hold at least one member.
            text.insert(text.find('{') + 1, "\"slpdbEndpoint\": \"" + slpdb_->endpoint() + "\",");
            EXPECT_TRUE(config::LoadConfigFromText(text, true));
        }
        return *slpdb_;
    }
    void slpdbSays(std::optional<bool> valid, const std::string& token = kToken) {
        // The handler captures by value because it is kept by the stub and called after slpdbSays
        // has returned.
        slpdb().setHandler([valid, token](const std::string&) {
            return test::SlpdbStub::Reply{200, valid ? validityAnswer(*valid, token) : R"({"c":[],"u":[]})"};
        });
    }
    // The entry stands in the list "c" unless the caller names another. The token id is part of
    // the answer, so a test with its own token must pass it to slpdbSays.
    static std::string validityAnswer(bool valid, const std::string& token, const std::string& list = "c") {
        nlohmann::json entry;
        entry["slp"] = {{"valid", valid}, {"detail", {{"tokenIdHex", token}}}};
        nlohmann::json doc;
        doc[list] = nlohmann::json::array({entry});
        return doc.dump();
    }

    // Waits (bounded) for pred, letting the wallet's paused tasks go on.
    bool waitAdvancing(const std::function<bool()>& pred) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            // Time moves only when a task is paused on the timers, so no step is spent before a
            // task has begun to wait.
            if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(1));
            std::this_thread::yield();
        }
        return true;
    }

    // Built from wallet_, which the base class has to have set by the end of its constructor,
    // since members are initialised after it.
    TxExtractor ex_{*wallet_, timers_};
    int made_ = 0;
    std::unique_ptr<test::SlpdbStub> slpdb_;
};

// Adds a started wallet, whose own tasks do the processing. Results then appear at some later
// moment, so tests wait for rows or events where the base fixture can check at once.
class WalletExtractorTest : public TxExtractorTest {
protected:
    ~WalletExtractorTest() override {
        // Stops the wallet while chain_, slpdb_ and ex_ still exist, as this body runs before any
        // member is destroyed. The check covers a test that ended between dropping its wallet and
        // loading another.
        if (wallet_) (void)wallet_->Stop();
    }
    // The service is asked for again on each call, so after a test replaces wallet_ this gives the
    // service of the new one. It has to be the fake, since the cast is not checked.
    test::FakeChainService& fake() { return *dynamic_cast<test::FakeChainService*>(wallet_->ChService().get()); }
    void startScanning() {
        wallet_->Start();
        // Starting involves paused tasks, so the timers are pushed on until the rescan runs.
        // Blocks are played only after that.
        ASSERT_TRUE(waitUntil([&] {
            if (timers_->pending() > 0) timers_->advance(std::chrono::seconds(1));
            return wallet_->IsRescanRunning();
        }));
    }
    // Plays the chain's blocks from..to at their heights plus kHeight.
    void play(const test::RegtestChain& chain, int32_t from, int32_t to) {
        // Both ends are included. The service gets only the first height, and the blocks follow
        // one another from there.
        std::vector<bch::Block> blocks;
        for (int32_t h = from; h <= to; ++h) blocks.push_back(chain.block(h));
        fake().playBlocks(blocks, kHeight + from);
    }
    bool stored(const std::string& id) {
        // Waits for the TX row alone. Its Status, events and deliveries may need a wait of their
        // own.
        return waitUntil([&] { return !txRows(id).empty(); });
    }

    test::RegtestChain chain_{1, *clock_, {}, 1};
};

}  // namespace tlk::chainmote::testing_support
