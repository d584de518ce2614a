// What the tests of the chain-record readers share: a fresh database, the
// built-in configuration with the operator address of a test key, a wallet
// from the test phrase over the fake light client, and builders of records,
// operator fundings and signed spends.
#pragma once

#include "base/timers.h"
#include "chainmote/operator_outputs.h"
#include "chainmote/player_wallet.h"
#include "chainmote/script_address.h"
#include "chainmote/tx_extractor_container.h"
#include "chainmote/wallet_chain.h"
#include "config/config.h"
#include "config/test_chain.h"
#include "platform/bch/script.h"
#include "platform/bch/signer.h"
#include "platform/crypto/ec_key.h"
#include "platform/crypto/hash.h"
#include "support/bip44_vectors.h"
#include "support/fake_chain.h"
#include "support/fuzz_support.h"
#include "support/temp_dir.h"
#include "support/tdb_fixture.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "tdb/maps/player_record_maps.h"
#include "tdb/config_updater.h"
#include "tdb/store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <string>
#include <vector>

namespace tlk::chainmote::testing_support {

using Bytes = std::vector<uint8_t>;

// The committed seed scripts of the fuzz runs over chain records.
inline std::vector<test::MutatorBytes> chainRecordSeeds() {
    std::vector<test::MutatorBytes> out;
    std::ifstream in(test::sourceDir() / "backend/tests/chainmote/vectors/chain_record_seeds.txt");
    for (std::string line; std::getline(in, line);) {
        test::MutatorBytes b;
        if (!line.empty() && line[0] != '#' && crypto::fromHex(line, b)) out.push_back(std::move(b));
    }
    return out;
}

// Where the main network's game records begin (the fixture's configuration
// is the main network's).
inline const int32_t kConfigChunkFirstHeight = bch::MainNetParams().configChunkFirstHeight;
inline const int32_t kFirstTokenAssetHeight = bch::MainNetParams().tokenAssetFirstHeight;

inline Bytes textBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes le(uint64_t v, std::size_t width) {
    Bytes b(width);
    for (std::size_t i = 0; i < width; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

// OP_RETURN and one push per element, always as data (never OP_0 or OP_N:
// an empty element is an empty PUSHDATA1).
inline Bytes opReturn(const std::vector<Bytes>& elements) {
    Bytes s{bch::OP_RETURN};
    for (const auto& e : elements) {
        if (!e.empty() && e.size() <= 75) {
            s.push_back(static_cast<uint8_t>(e.size()));
        } else if (e.size() <= 255) {
            s.push_back(bch::OP_PUSHDATA1);
            s.push_back(static_cast<uint8_t>(e.size()));
        } else {
            s.push_back(bch::OP_PUSHDATA2);
            s.push_back(static_cast<uint8_t>(e.size()));
            s.push_back(static_cast<uint8_t>(e.size() >> 8));
        }
        s.insert(s.end(), e.begin(), e.end());
    }
    return s;
}

struct TestKey {
    crypto::PrivateKey key;
    bch::Bytes lock;  // pay-to-public-key-hash of the key
    bch::Address address;
};

inline TestKey testKey(uint8_t fill) {
    TestKey k;
    k.key = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, fill)).value();
    const auto h = crypto::hash160(k.key.publicKey().compressed());
    std::copy(h.begin(), h.end(), k.address.hash.begin());
    k.address.params = &bch::MainNetParams();
    k.lock = bch::payToAddress(k.address);
    return k;
}

inline bch::OutPoint outpoint(uint8_t tag, uint32_t idx) {
    bch::OutPoint op;
    op.hash.fill(tag);
    op.index = idx;
    return op;
}

class ChainRecordTest : public ::testing::Test {
protected:
    ChainRecordTest() {
        EXPECT_TRUE(config::LoadConfigFromText(configText(), true));
        // The settings an earlier test's database held are not this one's:
        // the same transaction built again must find none of its records.
        tdb::maps::PlayerConfigurationMap().resetForTesting();
        SetWalletTimers(timers_);
        auto player = addPlayer("captain");
        auto made = NewWalletFromBip39Seed(test::bip44Vectors()["mnemonic"].get<std::string>(), player);
        EXPECT_TRUE(made) << made.error().message();
        wallet_ = std::dynamic_pointer_cast<PlayerWallet>(*made);
        tdb::maps::TxLogMap().resetForTesting();
        tdb::maps::SuppressedTokensMap().resetForTesting();
        tdb::maps::SlpTokenMap().resetForTesting();
        // The tests read the queue themselves.
        tdb::StopConfigUpdater();
        while (tdb::ConfigUpdateChannel().tryTake()) {
        }
    }
    ~ChainRecordTest() override {
        wallet_.reset();
        setCurrentWallet(nullptr);
        tdb::SetCurrentWalletId(0);
        SetWalletTimers(nullptr);
        while (tdb::ConfigUpdateChannel().tryTake()) {
        }
        config::LoadConfigFromAssets();
    }

    // The built-in configuration with the test operator's address, on the
    // network of this chainNetworkType ("mainnet", "testnet", "regtest"),
    // every address spelled for it.
    std::string configText(const std::string& network = "mainnet") const {
        const bch::ChainParams& params = network == "regtest"   ? bch::RegTestParams()
                                         : network == "testnet" ? bch::TestNet3Params()
                                                                : bch::MainNetParams();
        auto doc = nlohmann::ordered_json::parse(config::ReleaseConfigText());
        doc["operatorAddresses"] = {op_.address.CashAddr()};
        doc["chainNetworkType"] = network;
        for (const char* key : {"shopAddresses", "commissionAddresses", "listingSearchAddresses", "operatorAddresses"}) {
            auto list = nlohmann::ordered_json::array();
            for (const auto& text : doc[key]) {
                auto a = bch::DecodeAddress(text.get<std::string>(), bch::MainNetParams());
                if (!a) continue;
                a->params = &params;
                list.push_back(a->CashAddr());
            }
            doc[key] = std::move(list);
        }
        return doc.dump(4);
    }
    // From here on the configuration is that of another network.
    void useNetwork(const std::string& network) {
        if (network == "regtest") config::allowRegtestForTesting();
        ASSERT_TRUE(config::LoadConfigFromText(configText(network), true)) << network;
        ASSERT_EQ(config::GetOperatorAddresses().size(), 1u) << network;
    }

    static int32_t addPlayer(const std::string& name) {
        auto db = tdb::Open().value();
        tdb::models::DbPlayer p;
        p.Username = name;
        EXPECT_TRUE(db->Player.Insert(p));
        tdb::SetCurrentPlayer(p);
        return p.ID;
    }

    // An own address of the wallet (prefixed cash-address text) and its script.
    std::string ownAddress(std::size_t i = 0) const { return wallet_->Addresses().PubAddressList().at(i).BchAddr; }
    bch::Bytes ownScript(std::size_t i = 0) const {
        return bch::payToAddress(bch::DecodeAddress(ownAddress(i), bch::MainNetParams()).value());
    }

    // The extractor's record of tx as far as the readers use it.
    TxExtractorContainer containerOf(const bch::Transaction& tx, int32_t height = 700'000, bool inBlock = true) const {
        TxExtractorContainer c;
        c.WireTx = std::make_shared<const bch::Transaction>(tx);
        c.TxHash = tx.txid();
        c.Height = height;
        c.InBlock = inBlock;
        for (std::size_t k = 0; k < tx.outputs.size(); ++k) {
            tdb::models::DbTxOut out;
            out.Address = extractAddressFromPubScript(tx.outputs[k].script, bch::MainNetParams());
            out.Value = tx.outputs[k].value;
            out.Idx = static_cast<int32_t>(k);
            c.AllTxOut.push_back(out);
            tdb::models::DbUxto u;
            u.Value = out.Value;
            u.Idx = out.Idx;
            c.AllUxtos.push_back(u);
            if (wallet_->Addresses().GetWalletIdFromAddress(out.Address) != 0) c.OwnOutputs.push_back(k);
        }
        return c;
    }

    // A transaction paying the key at height, its output recorded as the
    // operator's when the key is the operator's; the outpoint it made.
    bch::OutPoint fund(const TestKey& k, int64_t value, int32_t height, bool inBlock = true) {
        bch::Transaction tx;
        tx.version = 2;
        tx.inputs.push_back(bch::TxIn{outpoint(static_cast<uint8_t>(++funded_), 0), {}, 0xFFFFFFFF});
        tx.outputs.push_back(bch::TxOut{value, k.lock});
        EXPECT_TRUE(RecordOperatorOutputs(tx, height, inBlock));
        return bch::OutPoint{tx.hash(), 0};
    }

    // A transaction spending `from` (locked to k with value) into outputs,
    // its first input signed by `signer` over `signedValue`.
    static bch::Transaction spendSigned(const bch::OutPoint& from, const TestKey& k, int64_t signedValue,
                                        std::vector<bch::TxOut> outputs, const TestKey* signer = nullptr) {
        bch::Transaction tx;
        tx.version = 2;
        tx.inputs.push_back(bch::TxIn{from, {}, 0xFFFFFFFF});
        tx.outputs = std::move(outputs);
        const TestKey& by = signer ? *signer : k;
        tx.inputs[0].script = bch::signInput(tx, 0, by.key, k.lock, signedValue).value();
        return tx;
    }

    test::TdbFixture fx_;
    test::ScopedFakeChainFactory chains_;
    std::shared_ptr<ManualTimers> timers_ = std::make_shared<ManualTimers>();
    TestKey op_ = testKey(0x22);
    TestKey stranger_ = testKey(0x33);
    std::shared_ptr<PlayerWallet> wallet_;
    int funded_ = 0;
};

}  // namespace tlk::chainmote::testing_support
