// The consumer of chain-published catalogues on the real database: payloads
// are put on the queue as the chain-record reader would, and the test waits
// for a sentinel import that follows them.
#include <gtest/gtest.h>

#include <random>

#include "support/log_capture.h"
#include "tdb/config_updater.h"
#include "tdb/maps/maps_fixture.h"

namespace tlk::tdb {
namespace {
namespace config_updater_test {

using Bytes = std::vector<uint8_t>;

Bytes bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A shop list that renames the item of an asset.
Bytes shopLabel(const std::string& code, const std::string& label) {
    return bytes(R"(SHOP[{"code": ")" + code + R"(", "type": 1, "label": ")" + label +
                 R"(", "price": 10000, "maxQt": 1, "marketQt": -1, "buyQuantity": 1}])");
}

class ConfigUpdates : public test::MapsTest {
protected:
    void SetUp() override {
        MapsTest::SetUp();
        importBuiltIn();
    }

    std::string shopLabelOf(const std::string& code) {
        auto db = Open().value();
        auto asset = db->AssetType.Where("Code", "=", code).First().value();
        auto item = db->ShopCatalog.Where("AssetTypeID", "=", asset.ID).First();
        return item ? item->Label : "";
    }

    // Puts a sentinel behind what is queued and waits until it is imported,
    // so everything before it has been handled.
    void drainThroughSentinel() {
        const std::string label = "sentinel " + std::to_string(++sentinels_);
        ASSERT_TRUE(ConfigUpdateChannel().put(shopLabel("boat", label)));
        ASSERT_TRUE(test::waitFor([&] { return shopLabelOf("boat") == label; }, std::chrono::seconds(30)));
    }

private:
    int sentinels_ = 0;
};

TEST(ConfigurationType, IsRecognisedByMarkerAndContent) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(SHOP[{"code": "boat", "label": "x"}])", "SHOP_CATALOG"},
        {"SHOP[{bad json", "NONE"},
        {"SHOP{}", "NONE"},
        {"ASST[]", "ASSET_TYPE"},
        {R"(ASST{"code": "x"})", "NONE"},
        {"INVL[]", "GAME_INV_LOCATION"},
        {"ACHI[]", "GAME_ACH"},
        {"{}", "UPGRADE"},
        {R"({"version": 1.14, "downloadUrls": ["https://x/_os_/p.zip"]})", "UPGRADE"},
        {R"({"version": "1.14"})", "NONE"},
        {"XXXX[]", "NONE"},
        {"ab", "NONE"},
        {"", "NONE"},
    };
    for (const auto& [payload, kind] : cases) EXPECT_EQ(DetectConfigurationType(bytes(payload)), kind) << payload;
}

TEST_F(ConfigUpdates, QueuedPayloadsAreHandledInOrderAndBadOnesSkipped) {
    test::LogCapture log;
    const std::string rod = "titanium-rod";
    const std::string before = shopLabelOf(rod);
    ASSERT_FALSE(before.empty());

    std::mt19937 rng(7);
    Bytes noise(1 << 20), bigNoise(10 << 20);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    for (auto& b : bigNoise) b = static_cast<uint8_t>(rng());
    Bytes oversize = shopLabel(rod, "oversize");
    oversize.insert(oversize.end() - 1, kMaxConfigPayloadBytes, ' ');

    for (Bytes p : {bytes("ab"), bytes("SHOP[{bad json"), noise, bigNoise, oversize, bytes(R"(ASST{"code": "x"})"),
                    bytes("{}"), bytes(R"({"version": NaN})"), shopLabel(rod, "renamed")})
        ASSERT_TRUE(ConfigUpdateChannel().put(std::move(p)));
    drainThroughSentinel();

    EXPECT_EQ(shopLabelOf(rod), "renamed");
    const std::string text = log.text();
    EXPECT_NE(text.find("too short for a marker"), std::string::npos);
    EXPECT_NE(text.find("above the limit"), std::string::npos);
    EXPECT_NE(text.find("Unhandled configuration json"), std::string::npos);
    EXPECT_EQ(text.find("oversize"), std::string::npos);
}

TEST_F(ConfigUpdates, ABusyConsumerLeavesRoomForTenAndOneConsumerRunsAfterARestart) {
    // Starting the store again must not add a second consumer.
    ResetForTesting();
    fixture.start("correct horse battery");
    test::resetMaps();
    SetCurrentPlayer(player);

    {
        // The open transaction holds the write lock, so the consumer's import
        // of the first payload waits inside it.
        auto db = Open().value();
        db->BeginTran();
        ASSERT_TRUE(ConfigUpdateChannel().put(shopLabel("boat", "first")));
        ASSERT_TRUE(test::waitFor([] { return ConfigUpdateChannel().size() == 0; }));
        for (int i = 0; i < 10; ++i) EXPECT_TRUE(ConfigUpdateChannel().tryPut(shopLabel("boat", "queued"))) << i;
        EXPECT_FALSE(ConfigUpdateChannel().tryPut(shopLabel("boat", "twelfth")));
        EXPECT_EQ(ConfigUpdateChannel().size(), 10u);
        ASSERT_TRUE(db->RollbackTran());
    }
    drainThroughSentinel();
}

}  // namespace config_updater_test
}  // namespace
}  // namespace tlk::tdb
