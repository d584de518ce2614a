// The draft and stock pages on the shop page's stack: headers, columns and
// stripes, sorting through the headers (the order published with the view
// and kept for the next visit), pinning a listing, and buying one through
// the sale review, with a bought listing gone from every list.
#include "shop_lists/shop_lists_fixture.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/shop/lottery_list.h"
#include "widgets/moduls/shop/stock_list.h"
#include "widgets/pages/pages.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>

namespace tlk::test {
namespace {
namespace listing_pages_test {

using namespace widgets::moduls::shop;
using widgets::common_widgets::OverlayDialog;
using widgets::common_widgets::SortableTable;

// Answer queued for M52 when a purchase goes ahead. Content is a JSON document carried as a string
// inside the outer JSON, so its quotes stay escaped within the raw literal.
const std::string kAccept =
    R"({"errorDescription":"","Content":"{\"assetCode\":\"gold-draft\",\"quantity\":1,\"askingPrice\":250000,)"
    R"(\"networkFee\":300,\"totalCostOfListing\":250846}"})";

// Puts a real shop page in the test window and reads it from two sides: headers, column and mark
// give what the table shows, while viewIds gives what the provider holds. A test can so tell a
// change in the published list from one in the display alone.
class ListingPages : public ShopListsFixture {
protected:
    void SetUp() override {
        ShopListsFixture::SetUp();
        // The date column is checked as text, so the zone has to be fixed. Listing 9's txDate
        // 1726000000 is 20:26 on 10 September in UTC, and a zone four hours east would already
        // show the 11th. The tzset call makes the C library read the new value.
        setenv("TZ", "UTC", 1);
        tzset();
        shop = new widgets::pages::Shop(frontend::globalStateContainer());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The page was created without a parent. Adding it to the window's layout makes it a child
        // of the window, which then deletes it, so the shop pointer is only borrowed.
        layout->addWidget(shop);
        // An empty errorDescription lets the purchase succeed in each test that gets as far as
        // confirming one.
        fake.setDefault("M54", R"({"errorDescription":"","Content":""})");
    }

    // Pushes a new page on the shop's stack and handles pending events, so that the page is laid
    // out before a test reads widths or clicks at positions. The returned pointer must not be used
    // once the page has been popped and deleted.
    template <class Page>
    Page* open(const QString& tabKey) {
        auto* page = new Page("asset", tabKey);
        shop->pageStack()->push(page);
        QCoreApplication::processEvents();
        return page;
    }

    static QStringList headers(ListingPage* page) {
        QStringList out;
        const auto* model = page->table()->view()->model();
        for (int c = 0; c < model->columnCount(); ++c) out << model->headerData(c, Qt::Horizontal).toString();
        return out;
    }
    // Reads the displayed text row by row through the view's model, so the result follows the row
    // order on screen and includes number and unit formatting.
    static QStringList column(ListingPage* page, int c) {
        QStringList out;
        const auto* model = page->table()->view()->model();
        for (int r = 0; r < model->rowCount(); ++r) out << model->index(r, c).data().toString();
        return out;
    }
    // Lists the ids in published order, with 0 for an item that has none. The view must hold a
    // value, as it is dereferenced without a check.
    static std::vector<std::int64_t> viewIds(const frontend::Provider<vp::ShopMarketItemsNotifier>& view) {
        std::vector<std::int64_t> out;
        for (const auto& item : *read(view).value()->items) out.push_back(item.id.value_or(0));
        return out;
    }
    // Gives the column that carries the sort arrow, or -1 when no header has one.
    static int mark(ListingPage* page) { return page->table()->view()->horizontalHeader()->sortIndicatorSection(); }
    // The click goes to the header's viewport, the widget that receives mouse events in a Qt
    // scroll area. Five pixels from the section's left edge still lies inside the narrowest fixed
    // column, which is 30 wide.
    static void clickHeader(ListingPage* page, int c) {
        QHeaderView* header = page->table()->view()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(c) + 5, header->height() / 2));
    }

    widgets::pages::Shop* shop = nullptr;
};

TEST_F(ListingPages, PagesOpenInTheViewsOrderWithoutAMark) {
    auto* gold = open<LotteryListDetail>("GOLD-LOTTERY");
    EXPECT_EQ(shop->pageStack()->currentWidget(), gold);
    EXPECT_EQ(headers(gold), (QStringList{"Buy", "Qty", "Stocks included", "Price", "Actions"}));
    // A fresh page starts with the Actions column as its sort column. That column cannot be
    // sorted, so the state means "not sorted yet" and no header shows an arrow.
    EXPECT_EQ(gold->columnIndexProvider().value(), LotteryListDetail::kActionsColumn);
    EXPECT_TRUE(gold->isAscendingProvider().value());
    EXPECT_EQ(mark(gold), -1);
    EXPECT_EQ(gold->findChild<QLabel*>("title")->text(), "Golden draft");
    EXPECT_EQ(gold->findChild<widgets::common_widgets::PictureView*>("picture")->path(),
              "assets/constructs/golden-fish.png");
    // The rows keep the backend's order 17, 5, 9, which is sorted by none of the four data
    // columns. An unwanted sort on opening would therefore show up here.
    EXPECT_EQ(column(gold, 0), (QStringList{"2024-09-05", "2024-08-30", "2024-09-10"}));
    EXPECT_EQ(column(gold, 1), (QStringList{"1", "3", "2"}));
    EXPECT_EQ(column(gold, 2), (QStringList{"40", "-2", "125"}));
    EXPECT_EQ(column(gold, 3), (QStringList{"250,000 Sat", "1,200,000 Sat", "90,000 Sat"}));
    QTableView* view = gold->table()->view();
    EXPECT_EQ(view->columnWidth(1), 30);
    EXPECT_EQ(view->columnWidth(2), 125);
    // Headings cut by their fixed widths keep their whole text as a tooltip.
    for (int c : {1, 2})
        EXPECT_EQ(view->model()->headerData(c, Qt::Horizontal, Qt::ToolTipRole).toString(),
                  view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
    EXPECT_EQ(view->model()->headerData(2, Qt::Horizontal, Qt::ToolTipRole).toString(), "Stocks included");
    // The 2nd, 4th… rows are striped.
    EXPECT_FALSE(view->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_TRUE(view->model()->index(1, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_FALSE(view->model()->index(2, 0).data(Qt::BackgroundRole).isValid());

    // Prices follow the unit preference.
    prefs().setShowSatoshi(false);
    // The page stays open while the preference changes, so its cells have to follow without a
    // reopening. One B is 100,000,000 Sat, which turns 250,000 Sat into 0.00250000 B.
    EXPECT_EQ(column(gold, 3), (QStringList{"0.00250000 B", "0.01200000 B", "0.00090000 B"}));

    // Any key but the gold one shows the silver draft.
    for (const char* key : {"SILVER-LOTTERY", "STOCK", ""}) {
        // Each key pushes one more page on top of the earlier ones. The silver view holds a single
        // listing, so one row with quantity 1 identifies it beside the title.
        auto* silver = open<LotteryListDetail>(key);
        EXPECT_EQ(silver->findChild<QLabel*>("title")->text(), "Silver draft") << key;
        EXPECT_EQ(column(silver, 1), QStringList{"1"}) << key;
    }

    auto* stock = open<StockListDetail>("STOCK");
    EXPECT_EQ(headers(stock), (QStringList{"Buy", "Qty", "Price", "Actions"}));
    EXPECT_EQ(stock->sortColumnIndex().value(), StockListDetail::kActionsColumn);
    EXPECT_EQ(mark(stock), -1);
    EXPECT_EQ(stock->findChild<QLabel*>("title")->text(), "Stocks");
    // The title and picture path here differ from the stock view's assetLabel "Stock" and its
    // assetImgUrl, which starts with "assets/". The draft page above shows its view's own label
    // and image instead.
    EXPECT_EQ(stock->findChild<widgets::common_widgets::PictureView*>("picture")->path(), "constructs/08-share.png");
    EXPECT_EQ(column(stock, 1), (QStringList{"10", "4", "25"}));
}

TEST_F(ListingPages, HeadersSortByTheirKeyAndASecondClickReverses) {
    const struct {
        bool lottery;
        int column;
        // Ids in the order expected after the first click; the second click must give the exact
        // reverse, which works because no two listings share a key. The values also tell numeric
        // from text sorting: prices 90,000, 250,000 and 1,200,000 give 9, 17, 5, while sorted as
        // text 1,200,000 would come first.
        std::vector<std::int64_t> ascending;
    } cases[] = {
        {true, 3, {9, 17, 5}},   // price
        {true, 2, {5, 17, 9}},   // stocks included, a negative first
        {true, 0, {5, 17, 9}},   // date
        {true, 1, {17, 9, 5}},   // quantity
        {false, 2, {5, 9, 17}},  // the stock page's third column is the price
        {false, 1, {5, 17, 9}},
    };
    for (const auto& c : cases) {
        // A sort is published into the shared view and would carry over to the next row of the
        // table. Running SetUp and TearDown by hand refills the views for each case, so both must
        // bear being called again around the framework's own calls.
        SetUp();
        const auto& view = c.lottery ? vp::goldLotteryProvider : vp::stockItemsProvider;
        // Both branches of the conditional need one common type, so the first is cast to the base
        // class and the second converts to it.
        ListingPage* page = c.lottery ? static_cast<ListingPage*>(open<LotteryListDetail>("GOLD-LOTTERY"))
                                      : open<StockListDetail>("STOCK");
        // Kept only to compare addresses after the click; it must not be dereferenced, since the
        // provider may have let go of the old list by then.
        const auto* before = read(view).value().get();
        clickHeader(page, c.column);
        EXPECT_EQ(viewIds(view), c.ascending) << c.column;
        EXPECT_NE(read(view).value().get(), before) << "a sorted copy is published";
        EXPECT_EQ(mark(page), c.column);
        EXPECT_EQ(page->table()->view()->horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
        // Clicking the column that is already sorted flips the direction, whereas the first click
        // on a column starts ascending.
        clickHeader(page, c.column);
        EXPECT_EQ(viewIds(view), std::vector<std::int64_t>(c.ascending.rbegin(), c.ascending.rend())) << c.column;
        EXPECT_EQ(page->table()->view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        // The Actions column has no sort.
        clickHeader(page, page->table()->view()->model()->columnCount() - 1);
        // The last column is Actions, index 4 on the draft page and 3 on the stock page. Clicking
        // it must leave the arrow on the column sorted before.
        EXPECT_EQ(mark(page), c.column);
        TearDown();
    }
}

TEST_F(ListingPages, ASortedPageReopensSortedWithoutAMark) {
    auto* gold = open<LotteryListDetail>("GOLD-LOTTERY");
    // Sorts through the page's own method instead of a header click; the sorted list is published
    // with the view and so outlives this page.
    gold->sortTable(3, true);
    EXPECT_EQ(column(gold, 3), (QStringList{"90,000 Sat", "250,000 Sat", "1,200,000 Sat"}));
    gold->findChild<QPushButton*>("backButton")->click();
    // A widget removed with deleteLater is not destroyed by ordinary event processing at this
    // level, so the deferred deletions are sent explicitly. The old page is then gone before a new
    // one opens.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The one page left is the shop's own, which the stack held before anything was pushed.
    EXPECT_EQ(shop->pageStack()->count(), 1);

    gold = open<LotteryListDetail>("GOLD-LOTTERY");
    // The row order lives in the view's provider, but the sort column and arrow belong to the
    // page. A new page thus shows sorted rows while its own state is back at the start.
    EXPECT_EQ(mark(gold), -1);
    EXPECT_EQ(gold->columnIndexProvider().value(), LotteryListDetail::kActionsColumn);
    EXPECT_EQ(column(gold, 3), (QStringList{"90,000 Sat", "250,000 Sat", "1,200,000 Sat"}));
}

TEST_F(ListingPages, AnEmptyPageStillMovesTheMark) {
    // The view is emptied before the page opens, so the page must cope with having no list at all,
    // not just a list without items.
    read(vp::stockItemsProvider).setNull();
    auto* stock = open<StockListDetail>("STOCK");
    EXPECT_EQ(stock->table()->rowCount(), 0);
    // With nothing to sort, the arrow and direction must still change, so the header answers the
    // user in the same way as on a filled page.
    stock->sortTable(1, false);
    EXPECT_EQ(mark(stock), 1);
    EXPECT_EQ(stock->table()->view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
}

TEST_F(ListingPages, InfoPinsOneCardPerListing) {
    auto* gold = open<LotteryListDetail>("GOLD-LOTTERY");
    auto& pinned = read(infoShopItemsProvider);
    // The fixture has already emptied the pinned cards and the spy is attached after that, so it
    // counts only what the two clicks below publish.
    QSignalSpy published(&pinned, &frontend::ObservableBase::changed);
    ASSERT_TRUE(gold->table()->clickAction("5", "info"));
    // The second click still finds its row and button and returns true, but it publishes nothing,
    // because listing 5 is already pinned.
    ASSERT_TRUE(gold->table()->clickAction("5", "info"));
    EXPECT_EQ(published.size(), 1);
    ASSERT_EQ(pinned.value().size(), 1);
    const InfoShopItem& element = pinned.value().front();
    EXPECT_EQ(element.id, 5);
    // The card is one alternative of a variant; std::get throws if the page pinned another kind,
    // which fails the test. Image and label come from the view as a whole, the other values from
    // listing 5 itself.
    const auto& card = std::get<widgets::moduls::market::MarketInfoBarItem>(element.item);
    EXPECT_EQ(card.id, 5);
    EXPECT_EQ(card.txDate, 1725000000);
    EXPECT_EQ(card.tokenQuantity, 3);
    EXPECT_EQ(card.txHash, "aa05");
    EXPECT_EQ(card.imagePath, "assets/constructs/golden-fish.png");
    EXPECT_EQ(card.assetLabel, "Golden draft");
    EXPECT_FALSE(card.type);
    EXPECT_EQ(card.price, 1200000);
    EXPECT_TRUE(card.openedFromShop);
}

// Follows one purchase through both pages: the bid asks M52, its answer opens the review,
// confirming sends M54 from a worker, and success shows the info dialog and removes listing 17
// from the lists.
TEST_F(ListingPages, ABoughtListingLeavesThePageItsViewAndTheMarketList) {
    const struct {
        bool lottery;
        const char* title;
    } cases[] = {{true, "Draft"}, {false, "Buy item?"}};
    for (const auto& c : cases) {
        SetUp();
        fake.push("M52", kAccept);
        const auto& view = c.lottery ? vp::goldLotteryProvider : vp::stockItemsProvider;
        ListingPage* page = c.lottery ? static_cast<ListingPage*>(open<LotteryListDetail>("GOLD-LOTTERY"))
                                      : open<StockListDetail>("STOCK");
        ASSERT_TRUE(page->table()->clickAction("17", "bid"));
        // M52 is called on the GUI thread, so it has finished when clickAction returns and can be
        // checked without waiting.
        const auto m52 = callsOf("M52");
        ASSERT_EQ(m52.size(), 1u);
        EXPECT_EQ(m52[0].args.at(0), "17");
        EXPECT_EQ(m52[0].thread, threadName()) << "M52 runs on the GUI thread";
        OverlayDialog* review = dialogNamed("reviewDialog");
        ASSERT_TRUE(review);
        EXPECT_EQ(review->findChild<QLabel*>("title")->text(), c.title);
        review->findChild<QPushButton*>("confirmButton")->click();
        // M54 runs in a worker and its result returns later, so the test must let that work finish
        // before it looks for the dialog or the changed lists.
        settle();
        const auto m54 = callsOf("M54");
        ASSERT_EQ(m54.size(), 1u);
        EXPECT_NE(m54[0].thread, threadName()) << "M54 runs in a worker";
        OverlayDialog* info = dialogNamed("infoDialog");
        ASSERT_TRUE(info) << c.title;
        EXPECT_EQ(info->findChild<QLabel*>("header")->text(), "Transaction complete");
        EXPECT_EQ(info->findChild<QLabel*>("body")->text(),
                  helper::StringHelper::instance().getAppString("transaction_success"));
        EXPECT_EQ(viewIds(view), (std::vector<std::int64_t>{5, 9}));
        EXPECT_EQ(page->table()->rowCount(), 2);
        // The row is gone, so there is no button left to click and clickAction reports false.
        EXPECT_FALSE(page->table()->clickAction("17", "bid"));
        // The fixture's market list holds ids 17 and 3. The bought id is dropped there too,
        // whichever page it was bought from, and 3 stays.
        ASSERT_EQ(read(vp::marketItemsProvider).value()->size(), 1u);
        EXPECT_EQ(read(vp::marketItemsProvider).value()->front().id, 3);
        TearDown();
    }
}

TEST_F(ListingPages, ARefusedOrUnreadableAcceptOpensNothing) {
    const struct {
        std::string answer;
        // The exact error text expected. An empty string means that only some message is required,
        // as for the fractional price, where the wording is left open.
        std::string raised;
    } cases[] = {
        {R"({"errorDescription":"listing is closed","Content":""})", "listing is closed"},
        {"listing is closed", "listing is closed"},
        {R"({"errorDescription":"","Content":"{\"askingPrice\":1.5}"})", ""},
    };
    auto* gold = open<LotteryListDetail>("GOLD-LOTTERY");
    for (const auto& c : cases) {
        // The page and the error provider are shared by the three cases, so the error is cleared
        // first. Otherwise a message from the previous case would satisfy the check.
        errors().set(ep::Error{});
        fake.push("M52", c.answer);
        ASSERT_TRUE(gold->table()->clickAction("5", "bid"));
        EXPECT_FALSE(raised().isEmpty()) << c.answer;
        if (!c.raised.empty()) {
            EXPECT_EQ(raised().toStdString(), c.raised);
        }
        EXPECT_FALSE(dialogNamed("reviewDialog")) << c.answer;
        // Same ids in the same order: a refused bid neither removes nor rearranges listings.
        EXPECT_EQ(viewIds(vp::goldLotteryProvider), (std::vector<std::int64_t>{17, 5, 9}));
    }
}

TEST_F(ListingPages, ACancelledReviewLeavesEveryList) {
    fake.push("M52", kAccept);
    auto* gold = open<LotteryListDetail>("GOLD-LOTTERY");
    // The addresses of both lists are noted before the bid. Finding the same addresses after the
    // cancel shows that no new list was published, which is stricter than comparing the ids.
    const auto* shown = read(vp::goldLotteryProvider).value().get();
    const auto* market = read(vp::marketItemsProvider).value().get();
    ASSERT_TRUE(gold->table()->clickAction("17", "bid"));
    OverlayDialog* review = dialogNamed("reviewDialog");
    ASSERT_TRUE(review);
    review->findChild<QPushButton*>("cancelButton")->click();
    settle();
    EXPECT_TRUE(callsOf("M54").empty());
    EXPECT_FALSE(dialogNamed("infoDialog"));
    EXPECT_EQ(read(vp::goldLotteryProvider).value().get(), shown);
    EXPECT_EQ(read(vp::marketItemsProvider).value().get(), market);
    EXPECT_EQ(gold->table()->rowCount(), 3);
}

}  // namespace listing_pages_test
}  // namespace
}  // namespace tlk::test
