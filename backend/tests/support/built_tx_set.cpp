#include "support/built_tx_set.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tlk::test {

void BuiltTxSet::record(const std::string& name, chainmote::WalletTransactionBuilder& b) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const auto& f : b.FinancingUxtos) sources.push_back({{"locking", f.DbUxto.PubScript}, {"value", f.DbUxto.Value}});
    built_.push_back({{"name", name}, {"hex", crypto::toHex(b.SerializeTx().value())}, {"sourceOutputs", sources}});
    auto mutated = b.RawTx;
    mutated.inputs[0].script[5] ^= 0x01;
    std::swap(mutated, b.RawTx);
    EXPECT_FALSE(b.ValidateTx()) << name;
    std::swap(mutated, b.RawTx);
}

bool BuiltTxSet::check() const {
    const auto file = sourceDir() / relative_;
    if (std::getenv("TLK_WRITE_BUILT_TXS")) {
        std::ofstream(file) << built_.dump(1) << "\n";
        return true;
    }
    std::ifstream in(file);
    EXPECT_TRUE(in) << file;
    if (!in) return false;
    const auto verified = nlohmann::ordered_json::parse(in);
    EXPECT_EQ(verified.size(), built_.size());
    for (std::size_t i = 0; i < built_.size() && i < verified.size(); ++i) {
        SCOPED_TRACE(built_[i]["name"].get<std::string>());
        EXPECT_EQ(verified[i]["hex"], built_[i]["hex"]);
        EXPECT_EQ(verified[i]["sourceOutputs"], built_[i]["sourceOutputs"]);
        EXPECT_EQ(verified[i]["libauth"], "valid, one changed signature byte invalid");
    }
    return false;
}

}  // namespace tlk::test
