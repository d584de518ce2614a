// App strings, the image cache, amounts and boat placement on routes.
#include "global_state_container.h"
#include "helper/boat_route_helper.h"
#include "helper/currency_helper.h"
#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "models/providers/preferences.h"
#include "support/fake_backend.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>


namespace tlk::helper {
namespace {
namespace helpers_test {

// Counts the warnings logged while it lives.
class WarningCounter {
public:
    // Qt has one message handler for the whole process, so the replaced one is kept for the
    // destructor to put back. Counters must not overlap: they share one count, and creating a
    // second sets it to zero.
    WarningCounter() { previous_ = qInstallMessageHandler(&WarningCounter::handle); count_ = 0; }
    ~WarningCounter() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }

private:
    // Static because Qt takes a plain function pointer, which is also why the count is static.
    // Messages are not passed on to the previous handler, so none of them reach the log while a
    // counter lives.
    static void handle(QtMsgType type, const QMessageLogContext&, const QString&) {
        if (type == QtWarningMsg) ++count_;
    }
    static inline int count_ = 0;
    QtMessageHandler previous_;
};

// A solid red picture of the given size, encoded as PNG in memory. The size is what tests use to
// recognise it after decoding.
QByteArray pngBytes(QSize size) {
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class Helpers : public testing::Test {
protected:
    // Clears calls and answers left in the fake, since the tests compare exact call counts.
    void SetUp() override { fake.reset(); }

    test::FakeBackend fake;
    // Loads the same library that `fake` scripts and inspects.
    api::Backend backend{test::fakeLibraryPath().string()};
};

TEST_F(Helpers, AppStringsFromTheServedFile) {
    fake.serveAssets();
    StringHelper strings(backend);
    EXPECT_EQ(strings.getAppString("no_such_key"), "missing_text in: no_such_key");
    // An empty key is treated like any unknown one; the message just ends after the colon.
    EXPECT_EQ(strings.getAppString(""), "missing_text in: ");
    // The file holds two entries of each; the later one wins.
    EXPECT_EQ(strings.getAppString("listing_close_header"), "You closed the listing");
    EXPECT_EQ(strings.getAppString("listing_close_content"),
              "The %a x %q listing is closed, bought items were transferred to your inventory.");
    // Four lookups, one call: the table is read once and kept.
    EXPECT_EQ(fake.calls().size(), 1u);
}

TEST_F(Helpers, AMissingKeyLogsNothingAndAnUnreadableTableIsLoggedOnce) {
    // An error text in place of the file's content.
    fake.push("M91", "open strings/app_strings.json: file does not exist");
    WarningCounter warnings;
    StringHelper strings(backend);
    // The warning is already there before any lookup, so the table is read in the constructor. The
    // lookup below must not add a second one.
    EXPECT_EQ(warnings.count(), 1);
    EXPECT_EQ(strings.getAppString("error_dialog_header"), "missing_text in: error_dialog_header");
    EXPECT_EQ(warnings.count(), 1);
}

TEST(RealLibrary, AppStringsKeepTheLaterDuplicate) {
    // The built backend library instead of the fake, so this covers the string file it really
    // serves.
    api::Backend real((test::deliverablesDir() / "tlk_1_0.so").string());
    StringHelper strings(real);
    EXPECT_EQ(strings.getAppString("listing_close_header"), "You closed the listing");
}

TEST_F(Helpers, ImagesAreFetchedOncePerKey) {
    InternalImageCache cache(backend);
    // The backend answers with base64 text, which the cache has to decode before it can read the
    // PNG. Only one answer is queued.
    fake.push("M91", pngBytes(QSize(3, 2)).toBase64().toStdString());
    auto first = cache.getCachedImage("assets/icons/chat.png");
    // Without the leading "assets/" this is the same key, so it must return the very same entry,
    // not an equal copy.
    auto second = cache.getCachedImage("icons/chat.png");
    EXPECT_EQ(first.get(), second.get());
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0].args, (std::vector<std::optional<std::string>>{"icons/chat.png"}));
    EXPECT_FALSE(first->isPlaceholder());
    EXPECT_EQ(first->image().size(), QSize(3, 2));
    EXPECT_EQ(&first->image(), &second->image());  // decoded once

    // Only a leading "assets/" goes; elsewhere it is part of the key.
    (void)cache.getCachedImage("x/assets/a.png");
    EXPECT_EQ(fake.calls().back().args, (std::vector<std::optional<std::string>>{"x/assets/a.png"}));
}

TEST_F(Helpers, AFailingPictureGivesAPlaceholderIsLoggedOnceAndAskedAgain) {
    InternalImageCache cache(backend);
    // The default answers each M91 that has no pushed answer, so both requests below fail.
    fake.setDefault("M91", "open icons/x.png: file does not exist");
    WarningCounter warnings;
    // The size passed in becomes the placeholder's size, fully transparent; without one, as in the
    // next request, the image is null.
    auto first = cache.getCachedImage("assets/icons/x.png", QSize(16, 8));
    auto second = cache.getCachedImage("icons/x.png");
    // A failure is not kept: the second request asks the backend again. The warning, however, is
    // given once for the key.
    EXPECT_EQ(fake.calls().size(), 2u);
    EXPECT_EQ(warnings.count(), 1);
    EXPECT_TRUE(first->isPlaceholder());
    EXPECT_EQ(first->image().size(), QSize(16, 8));
    EXPECT_EQ(first->image().pixelColor(0, 0).alpha(), 0);
    EXPECT_TRUE(second->image().isNull());

    // Once the backend has it, it is kept.
    fake.push("M91", pngBytes(QSize(1, 1)).toBase64().toStdString());
    auto third = cache.getCachedImage("icons/x.png");
    EXPECT_FALSE(third->isPlaceholder());
    EXPECT_EQ(third.get(), cache.getCachedImage("icons/x.png").get());
    // Two failures and one success; the last lookup came from the cache.
    EXPECT_EQ(fake.calls().size(), 3u);
}

TEST(CurrencyHelperTest, AmountsInBothUnits) {
    struct Row {
        std::int64_t amount;
        const char* satoshis;
        const char* coins;
    };
    // For the positive rows the coin text changes at 100'000'000: below it eight decimals and "B",
    // from there on four rounded decimals and "BCH". So 123'456'789'000 is 1,234.56789 coins and
    // reads "1,234.5679 BCH".
    const Row rows[] = {
        {1'000, "1,000 Sat", "0.00001000 B"},
        {87'654'321, "87,654,321 Sat", "0.87654321 B"},
        {99'999'999, "99,999,999 Sat", "0.99999999 B"},
        {100'000'000, "100,000,000 Sat", "1.0000 BCH"},
        {987'654'321, "987,654,321 Sat", "9.8765 BCH"},
        {-5'000, "-5,000 Sat", "-0.00005000 B"},
        {-98'765'432, "-98,765,432 Sat", "-0.9877 BCH"},
        {0, "0 Sat", "0.00000000 B"},
        {123'456'789'000, "123,456,789,000 Sat", "1,234.5679 BCH"},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(CurrencyHelper::getStringValue(r.amount, true), r.satoshis) << r.amount;
        EXPECT_EQ(CurrencyHelper::getStringValue(r.amount, false), r.coins) << r.amount;
    }
    // A missing amount reads like zero.
    EXPECT_EQ(CurrencyHelper::getStringValue(std::nullopt, true), "0 Sat");
    // Beside a satoshi amount: every satoshi shows.
    const std::pair<std::int64_t, const char*> exact[] = {
        {10'811, "0.00010811 B"},       {99'999'999, "0.99999999 B"},        {123'456'789, "1.23456789 BCH"},
        {-98'765'432, "-0.98765432 BCH"}, {0, "0.00000000 B"},               {-5'000, "-0.00005000 B"},
        {INT64_MAX, "92,233,720,368.54775807 BCH"}, {INT64_MIN, "-92,233,720,368.54775808 BCH"},
    };
    // The two limits of the type are included because INT64_MIN has no positive counterpart in 64
    // bits, so a formatter that simply negates would fail on it.
    for (const auto& [amount, text] : exact) EXPECT_EQ(CurrencyHelper::getExactCoinFormat(amount), text) << amount;
    EXPECT_EQ(CurrencyHelper::getSatoshiFormat(4321), "4,321 Sat");
    EXPECT_EQ(CurrencyHelper::getSatoshiFormat(std::nullopt), "0 Sat");
}

TEST(CurrencyHelperTest, TheUnitFollowsTheSharedPreference) {
    // The game's preferences, not opened here: the default, satoshis.
    EXPECT_TRUE(frontend::globalStateContainer().read(models::providers::preferences::sharedPrefsProvider).showSatoshi());
    // Without the second argument the unit comes from the preference checked above.
    EXPECT_EQ(CurrencyHelper::getStringValue(1000), "1,000 Sat");
}

TEST(BoatRouteHelperTest, Placement) {
    using D = TravelDirection;
    struct Row {
        const char* from;
        const char* to;
        std::int64_t percent;
        std::optional<BoatLocation> expected;
    };
    // The place is the percentage of the route's places rounded up, at least 1, and a trip from X
    // counts from the far end. With 11 places, 50 % is 5.5, so ax_6, and the way back gives 12 -
    // 6, again ax_6. At 1 % of 47 places the way out gives tx_1 and the way back 48 - 1, tx_47.
    // Percentages outside 0 to 100 are clamped. Pairs without a route, codes in lower case and a
    // city paired with itself give nothing.
    const Row rows[] = {
        {"AL", "X", 50, BoatLocation{"ax_6", D::RIGHT, false}},
        {"X", "AL", 50, BoatLocation{"ax_6", D::LEFT, true}},
        {"AL", "X", 0, BoatLocation{"ax_1", D::RIGHT, false}},
        {"X", "AL", 0, BoatLocation{"ax_11", D::LEFT, true}},
        {"AL", "X", 100, BoatLocation{"ax_11", D::RIGHT, false}},
        {"X", "AL", 100, BoatLocation{"ax_1", D::LEFT, true}},
        {"TI", "X", 1, BoatLocation{"tx_1", D::LEFT, false}},
        {"X", "TI", 1, BoatLocation{"tx_47", D::RIGHT, true}},
        {"AL", "X", 150, BoatLocation{"ax_11", D::RIGHT, false}},
        {"X", "AL", 150, BoatLocation{"ax_1", D::LEFT, true}},
        {"AL", "X", -20, BoatLocation{"ax_1", D::RIGHT, false}},
        {"X", "AL", -20, BoatLocation{"ax_11", D::LEFT, true}},
        // 35 x 20 % is 7 exactly: no rounding of a real up to 8.
        {"AL", "CU", 20, BoatLocation{"ac_7", D::RIGHT, false}},
        {"AL", "TI", 50, std::nullopt},
        {"al", "x", 50, std::nullopt},
        {"AL", "AL", 50, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(BoatRouteHelper::boatLocation(r.from, r.to, r.percent), r.expected)
            << r.from << "->" << r.to << " " << r.percent;
    EXPECT_EQ(toString(TravelDirection::LEFT), "TravelDirection.LEFT");
    EXPECT_EQ(toString(TravelDirection::RIGHT), "TravelDirection.RIGHT");
}

}  // namespace helpers_test
}  // namespace
}  // namespace tlk::helper
