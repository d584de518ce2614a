/*
 * Collects serialized transactions with the outputs they spend, then compares them with a stored
 * JSON file or, when TLK_WRITE_BUILT_TXS is set, replaces that file's entries of the same group.
 * Comparison goes by position, so transactions must be recorded in the stored order before check()
 * runs.
 */
#include "support/built_tx_set.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace tlk::test {

namespace {

std::string groupOf(const nlohmann::ordered_json& entry) { return entry.value("group", std::string()); }

}  // namespace

void BuiltTxSet::record(const std::string& name, chainmote::WalletTransactionBuilder& b) {
    nlohmann::ordered_json sources = nlohmann::ordered_json::array();
    for (const auto& f : b.FinancingUxtos) sources.push_back({{"locking", f.DbUxto.PubScript}, {"value", f.DbUxto.Value}});
    nlohmann::ordered_json entry = {{"name", name}};
    if (!group_.empty()) entry["group"] = group_;
    entry["hex"] = crypto::toHex(b.SerializeTx().value());
    entry["sourceOutputs"] = sources;
    built_.push_back(std::move(entry));
    // Flipping the lowest bit of one byte in the first input's script must make validation fail.
    // The first swap puts the changed copy into the builder, the second restores the original; the
    // first input needs a script of at least six bytes.
    auto mutated = b.RawTx;
    mutated.inputs[0].script[5] ^= 0x01;
    std::swap(mutated, b.RawTx);
    EXPECT_FALSE(b.ValidateTx()) << name;
    std::swap(mutated, b.RawTx);
}

bool BuiltTxSet::check() const {
    const auto file = sourceDir() / relative_;
    auto stored = nlohmann::ordered_json::array();
    if (std::ifstream in(file); in) stored = nlohmann::ordered_json::parse(in);
    // Any value, even an empty one, selects writing; true then means written, with nothing
    // compared.
    if (std::getenv("TLK_WRITE_BUILT_TXS")) {
        // The group's entries go where they stood, or at the end.
        auto written = nlohmann::ordered_json::array();
        bool placed = false;
        for (const auto& entry : stored) {
            if (groupOf(entry) != group_) {
                written.push_back(entry);
            } else if (!placed) {
                for (const auto& b : built_) written.push_back(b);
                placed = true;
            }
        }
        if (!placed)
            for (const auto& b : built_) written.push_back(b);
        std::ofstream(file) << written.dump(1) << "\n";
        return true;
    }
    auto verified = nlohmann::ordered_json::array();
    for (const auto& entry : stored)
        if (groupOf(entry) == group_) verified.push_back(entry);
    EXPECT_EQ(verified.size(), built_.size()) << file;
    for (std::size_t i = 0; i < built_.size() && i < verified.size(); ++i) {
        SCOPED_TRACE(built_[i]["name"].get<std::string>());
        EXPECT_EQ(verified[i]["hex"], built_[i]["hex"]);
        EXPECT_EQ(verified[i]["sourceOutputs"], built_[i]["sourceOutputs"]);
        // Newly written entries have no libauth field, so they fail here until the file gains that
        // result.
        EXPECT_EQ(verified[i]["libauth"], "valid, one changed signature byte invalid");
    }
    return false;
}

}  // namespace tlk::test
