// The market detail inside the market page: its tables and their sorting,
// the row actions (Info, cancelling after a question, taking through the
// reviews), the "+" buttons and the back button, against the fake backend
// with the store filled from scripted market, entries and inventory views.
#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "models/providers/error_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/market/market_list_detail.h"
#include "widgets/pages/pages.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <thread>

namespace tlk::test {
namespace {

using namespace std::chrono_literals;
using namespace widgets::common_widgets;
using namespace widgets::moduls::market;
namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;

// The asset code "pike" carries the label "Zander" on purpose of the checks: calls to the backend
// are expected with the code, texts on screen with the label, so mixing the two up shows. The
// perch entry has no description and no counts.
constexpr const char* kView =
    R"({"locationCode":"AL","locationLabel":"Alderon","items":[)"
    R"({"assetCode":"perch","assetImgUrl":"assets/fishes/03-perch.png","assetLabel":"Perch","assetTier":1},)"
    R"({"assetCode":"pike","assetImgUrl":"assets/fishes/05-zander.png","assetLabel":"Zander",)"
    R"("assetDescription":"A fine fish.","assetTier":3,"volume":2.5,"tokenSellCount":2,"tokenBuyCount":2}]})";

// Listings by ascending price, then bids by ascending price, as the backend
// sends them; 11 and 21 are the player's own.
constexpr const char* kEntries =
    R"([{"ID":10,"type":"TOKEN-SELL","txHash":"aa10","txDate":1725545100,"canCancel":false,"price":2500,"tokenQuantity":5},)"
    R"({"ID":11,"type":"TOKEN-SELL","txHash":"aa11","txDate":1725000000,"canCancel":true,"price":3000,"tokenQuantity":1},)"
    R"({"ID":12,"type":"TOKEN-SELL","txHash":"aa12","txDate":1726000000,"canCancel":false,"price":4000,"tokenQuantity":3},)"
    R"({"ID":20,"type":"TOKEN-BUY","txHash":"bb20","txDate":1725900000,"canCancel":false,"price":2200,"tokenQuantity":2},)"
    R"({"ID":21,"type":"TOKEN-BUY","txHash":"bb21","txDate":1725100000,"canCancel":true,"price":2300,"tokenQuantity":7},)"
    R"({"ID":30,"type":"GOLD-LOTTERY","txHash":"cc30","txDate":1725100000,"canCancel":false,"price":9000,"tokenQuantity":1}])";

// Entry 40 has a price of zero and belongs to someone else, entry 41 is the player's own. Together
// they show that a free row still gets a price cell and a bid action.
constexpr const char* kFaucetEntries =
    R"([{"ID":40,"type":"FAUCET","txHash":"dd40","txDate":1725545100,"canCancel":false,"price":0,"tokenQuantity":1},)"
    R"({"ID":41,"type":"FAUCET","txHash":"dd41","txDate":1725545200,"canCancel":true,"price":100,"tokenQuantity":2}])";

// Twelve pike in stock make the listing button active, and the same 12 must come back in the price
// dialog as the available quantity.
constexpr const char* kInventoryWithPike =
    R"({"LocationCode":"AL","Items":[{"Code":"perch","Label":"Perch","Quantity":4},)"
    R"({"Code":"pike","Label":"Zander","Image":"assets/fishes/05-zander.png","Quantity":12}]})";
constexpr const char* kInventoryWithoutPike = R"({"LocationCode":"AL","Items":[{"Code":"perch","Quantity":4}]})";

// An empty errorDescription marks success. Preparing a cancellation and sending a transaction need
// no Content, so it stays empty here.
const std::string kOk = R"({"errorDescription":"","Content":""})";
// Content is itself JSON packed into a string, hence the escaped quotes. The reviews need this
// answer, because they open only when the inner text can be read as an object.
const std::string kAccept = R"({"errorDescription":"","Content":"{\"askingPrice\":2500,\"totalCostOfListing\":3046}"})";

// The text goes into the JSON unescaped, so it must not contain quotes or backslashes; otherwise
// the answer turns from a refusal into an unreadable one.
std::string refusal(const std::string& text) { return R"({"errorDescription":")" + text + R"(","Content":""})"; }

frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

// Each test gets its own page and window, but reads and writes the same store the page was built
// with. Tests act through widgets found by object name, then compare the visible rows, the store
// and the recorded backend calls.
class MarketDetail : public DialogFixture {
protected:
    // The order matters: default answers come first because load() asserts that its three fetches
    // succeed, and the page is built last so that it starts on a filled store. The selected id and
    // the pinned info cards are emptied, since tests count cards and compare the id exactly.
    void SetUp() override {
        DialogFixture::SetUp();
        // Dates are shown as calendar days, so the time zone has to be fixed. Timestamp 1725545100
        // is 14:05 UTC on 2024-09-05; ten hours further east the same entry would already read
        // 2024-09-06.
        setenv("TZ", "UTC", 1);
        tzset();
        prefs().setShowSatoshi(true);
        errors().set(ep::Error{});
        store().read(idProvider).set(0);
        store().read(infoMarketItemsProvider).set({});
        // M49 and M51 prepare the cancelling of a listing and of a bid, M54 sends a prepared
        // transaction. M52 and M53 prepare a taking and therefore answer with the costs for the
        // review.
        for (const char* name : {"M49", "M51", "M54"}) fake.setDefault(name, kOk);
        for (const char* name : {"M52", "M53"}) fake.setDefault(name, kAccept);
        fake.setDefault("M43", kView);
        fake.setDefault("M28", kInventoryWithoutPike);
        load(kEntries);
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        page = new widgets::pages::Market(store());
        layout->addWidget(page);
    }

    // The price unit is put back because the first test ends with it switched away from satoshi.
    void TearDown() override {
        prefs().setShowSatoshi(true);
        DialogFixture::TearDown();
    }

    // Fills the store as the overview would before it opens the detail.
    void load(const char* entries, const char* inventory = nullptr) {
        // Without an inventory argument the last default for M28 stays in force, so a later load()
        // in the same test keeps the stock set earlier.
        if (inventory) fake.setDefault("M28", inventory);
        fake.setDefault("M44", entries);
        api::FetchDataApi fetch;
        ASSERT_TRUE(fetch.getMarketData("AL"));
        ASSERT_TRUE(fetch.getInventoryData("AL"));
        ASSERT_TRUE(fetch.getMarketItems("pike", "AL"));
        // Taken after the three fetches, so that calls() starts with whatever the test itself
        // triggers.
        logged = fake.calls().size();
    }

    // Puts a detail on top of the overview, as the second page of the stack. The type chooses the
    // layout: "FAUCET" gives one faucet table, "OTHER" the Sell and Buy pair. Pending events are
    // run so that the tables are laid out before a test reads their positions or rows.
    MarketListDetail* open(const QString& type = "OTHER", const QString& code = "pike") {
        auto* detail = new MarketListDetail(code, "AL", type, "assets/fishes/05-zander.png", "Zander");
        page->pageStack()->push(detail);
        QCoreApplication::processEvents();
        return detail;
    }

    // The backend calls since the store was filled, but for pictures.
    std::vector<FakeCall> calls() const {
        // The mark in logged counts the raw list, pictures included. A test that moves it must
        // therefore use fake.calls().size(), not the size of this filtered result.
        const auto all = fake.calls();
        std::vector<FakeCall> out;
        for (std::size_t i = logged; i < all.size(); ++i)
            if (all[i].name != "M91") out.push_back(all[i]);
        return out;
    }
    // Names alone, in the order the calls were made, for checks that a flow sent exactly these
    // requests and nothing else, such as a reload.
    std::vector<std::string> callNames() const {
        std::vector<std::string> out;
        for (const FakeCall& c : calls()) out.push_back(c.name);
        return out;
    }

    void settle() { DialogFixture::settle(false); }

    // Dialogs are told apart by a child only they have: "question" for the cancel question,
    // "txHash" for a review, "header" for an information dialog, "priceField" for the price
    // dialogs. One that is already closing can still be listed, so it is skipped; with no match
    // the result is null.
    OverlayDialog* dialogWith(const char* child) {
        for (OverlayDialog* d : openDialogs())
            if (!d->isClosing() && d->findChild<QWidget*>(child)) return d;
        return nullptr;
    }
    // A missing dialog or label yields an empty string, so a comparison with real text fails
    // cleanly instead of crashing the test run.
    QString textOf(OverlayDialog* dialog, const char* child) {
        auto* label = dialog ? dialog->findChild<QLabel*>(child) : nullptr;
        return label ? label->text() : QString();
    }

    // Returns null when the detail has no table of that name, which is how a test checks that the
    // faucet table is absent.
    static SortableTable* table(MarketListDetail* detail, const char* name) {
        return detail->findChild<SortableTable*>(name);
    }
    // Each row's price and second action, top to bottom.
    static QStringList rowsOf(SortableTable* t) {
        // An action counts as present when its rectangle in the row is not empty. Entry 11 gives
        // "3,000 Sat/cancel"; a row with neither action would end in a bare slash, so a lost
        // button shows up in the comparison.
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r) {
            QString action;
            for (const char* name : {"cancel", "bid"})
                if (!t->actionRect(r, name).isEmpty()) action = name;
            out << cell(t, r, 2) + "/" + action;
        }
        return out;
    }
    // Reads the text through the view's model, so the row number is the position on screen and not
    // the entry's ID. Column 0 is the date, 1 the quantity, 2 the price.
    static QString cell(SortableTable* t, int row, int column) {
        return t->view()->model()->index(row, column).data().toString();
    }
    // Emits the header's signal directly, which needs neither a visible window nor pixel
    // positions, and runs the slots connected to it.
    static void clickHeader(SortableTable* t, int column) { emit t->view()->horizontalHeader()->sectionClicked(column); }
    // "No items" shown, in the table's text colour.
    static bool emptyTextShown(SortableTable* t) {
        // Visibility is asked relative to the table, so it holds even if the window itself is not
        // shown. The label is polished first because a style sheet reaches its palette only then.
        // White is expected on the Buy table and dark grey on the others.
        auto* label = t->findChild<QLabel*>("emptyTableText");
        if (!label || !label->isVisibleTo(t) || label->text() != "No items") return false;
        label->ensurePolished();
        const QColor expected = t->objectName() == "buyTable" ? QColor(Qt::white) : QColor(0x21, 0x21, 0x21);
        EXPECT_EQ(label->palette().color(label->foregroundRole()), expected) << t->objectName().toStdString();
        return true;
    }
    // Lists the store's entries in their stored order, including those no table shows. The list
    // must be loaded, as it is dereferenced without a check.
    static std::vector<std::int64_t> entryIds() {
        std::vector<std::int64_t> out;
        for (const auto& e : *store().read(vp::marketItemsProvider).value()) out.push_back(e.id.value_or(0));
        return out;
    }

    // Owned by the window once the layout has taken it, so it is not deleted here.
    widgets::pages::Market* page = nullptr;
    // Number of recorded calls to skip; tests move it forward to look at one step by itself.
    std::size_t logged = 0;
};

// Checks the untouched state: which entry lands in which table, with which action, and how date,
// quantity and price are written.
TEST_F(MarketDetail, TablesShowTheirEntriesHeaderAndButtons) {
    MarketListDetail* detail = open();
    EXPECT_EQ(detail->findChild<QLabel*>("assetLabel")->text(), "Zander");
    EXPECT_EQ(detail->findChild<PictureView*>("assetPicture")->path(), "assets/fishes/05-zander.png");
    EXPECT_FALSE(table(detail, "faucetTable"));
    SortableTable* sell = table(detail, "sellTable");
    SortableTable* buy = table(detail, "buyTable");
    ASSERT_TRUE(sell && buy);
    EXPECT_EQ(sell->view()->model()->headerData(0, Qt::Horizontal).toString(), "Sell");
    EXPECT_EQ(buy->view()->model()->headerData(0, Qt::Horizontal).toString(), "Buy");
    // Bids in Sell, listings in Buy; the draft entry nowhere; own rows Cancel.
    EXPECT_EQ(rowsOf(sell), (QStringList{"2,200 Sat/bid", "2,300 Sat/cancel"}));
    EXPECT_EQ(rowsOf(buy), (QStringList{"2,500 Sat/bid", "3,000 Sat/cancel", "4,000 Sat/bid"}));
    EXPECT_EQ(cell(buy, 0, 0), "2024-09-05");
    EXPECT_EQ(cell(buy, 0, 1), "5");
    // The actions column cannot be sorted, so as sort column it stands for "not sorted yet", and
    // the header shows no arrow.
    EXPECT_EQ(sell->sortColumn(), kActionsColumn);
    EXPECT_EQ(sell->view()->horizontalHeader()->sortIndicatorSection(), -1) << "no indicator at first";
    EXPECT_TRUE(detail->findChild<ImageButton*>("createOfferButton"));
    EXPECT_TRUE(detail->findChild<ImageButton*>("createListingButton"));
    EXPECT_LT(detail->findChild<QWidget*>("sellSlot")->x(), detail->findChild<QWidget*>("buySlot")->x());
    EXPECT_EQ(detail->findChild<QWidget*>("sellSlot")->width(), detail->findChild<QWidget*>("buySlot")->width());

    // Changing the unit must rewrite open tables without a reload. One B is 100,000,000 satoshi,
    // so 2,200 becomes 0.00002200.
    prefs().setShowSatoshi(false);
    EXPECT_EQ(rowsOf(sell), (QStringList{"0.00002200 B/bid", "0.00002300 B/cancel"}));
    EXPECT_EQ(cell(buy, 2, 2), "0.00004000 B");
}

// Runs the same checks over empty, null and unsuitable answers. An answer of null must behave like
// an empty list, and entries of another type must not count as rows, so the faucet table over a
// lone GOLD-LOTTERY entry is empty.
TEST_F(MarketDetail, EmptyTablesAndTheFaucetDetail) {
    struct Case {
        const char* name;
        const char* entries;
        QString type;
        std::vector<const char*> tables;
        std::vector<int> rows;
    };
    const std::vector<Case> cases{
        {"asset without entries", "[]", "OTHER", {"sellTable", "buyTable"}, {0, 0}},
        {"answer null", "null", "OTHER", {"sellTable", "buyTable"}, {0, 0}},
        {"faucet over draft entries only",
         R"([{"ID":30,"type":"GOLD-LOTTERY","price":1,"tokenQuantity":1}])",
         "FAUCET",
         {"faucetTable"},
         {0}},
        {"faucet entries", kFaucetEntries, "FAUCET", {"faucetTable"}, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.entries);
        MarketListDetail* detail = open(c.type);
        EXPECT_EQ(detail->findChildren<SortableTable*>().size(), c.tables.size());
        for (std::size_t i = 0; i < c.tables.size(); ++i) {
            SortableTable* t = table(detail, c.tables[i]);
            ASSERT_TRUE(t);
            EXPECT_EQ(t->rowCount(), c.rows[i]);
            // The text must appear exactly when there are no rows; the case with two faucet
            // entries proves that it goes away again.
            EXPECT_EQ(emptyTextShown(t), c.rows[i] == 0);
        }
        if (c.type == "FAUCET") {
            EXPECT_FALSE(detail->findChild<ImageButton*>("createOfferButton"));
            EXPECT_FALSE(detail->findChild<ImageButton*>("createListingButton"));
        }
        // Back to the overview, so that each case opens its detail on a stack of the same depth.
        page->pageStack()->pop();
    }
    load(kFaucetEntries);
    EXPECT_EQ(rowsOf(table(open("FAUCET"), "faucetTable")), (QStringList{"0 Sat/bid", "100 Sat/cancel"}));
}

// Both tables draw from one list in the store, so sorting one means rearranging shared data. The
// test follows that list through clicks on either table and checks that the other table's rows
// hold their order.
TEST_F(MarketDetail, SortingReordersOneTableAndKeepsTheOthers) {
    MarketListDetail* detail = open();
    SortableTable* sell = table(detail, "sellTable");
    SortableTable* buy = table(detail, "buyTable");

    clickHeader(buy, 2);
    EXPECT_EQ(buy->sortColumn(), 2);
    EXPECT_TRUE(buy->sortAscending());
    clickHeader(buy, 2);  // the same header again reverses
    EXPECT_FALSE(detail->buyIsAscendingProvider.value());
    EXPECT_EQ(rowsOf(buy), (QStringList{"4,000 Sat/bid", "3,000 Sat/cancel", "2,500 Sat/bid"}));
    EXPECT_EQ(buy->view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    clickHeader(sell, 0);  // by date, ascending: 21 is older than 20
    EXPECT_EQ(detail->sellColumnIndexProvider.value(), 0);
    EXPECT_TRUE(detail->sellIsAscendingProvider.value());
    EXPECT_EQ(rowsOf(sell), (QStringList{"2,300 Sat/cancel", "2,200 Sat/bid"}));
    EXPECT_EQ(rowsOf(buy), (QStringList{"4,000 Sat/bid", "3,000 Sat/cancel", "2,500 Sat/bid"})) << "Buy keeps its order";
    // The one list now carries both orders: 12, 11, 10 is Buy by falling price and 21, 20 is Sell
    // by rising date. Entry 30, shown in neither table, is still there.
    EXPECT_EQ(entryIds(), (std::vector<std::int64_t>{30, 12, 11, 10, 21, 20}));

    // By quantity the listings run 1, 3, 5, which are entries 11, 12 and 10. The descending order
    // of the price column is not carried over to the new column.
    clickHeader(buy, 1);  // another header sorts ascending
    EXPECT_EQ(rowsOf(buy), (QStringList{"3,000 Sat/cancel", "4,000 Sat/bid", "2,500 Sat/bid"}));
    EXPECT_TRUE(buy->sortAscending());

    clickHeader(buy, kActionsColumn);  // not sortable
    EXPECT_EQ(buy->sortColumn(), 1);

    // A reload brings the backend's order back; the indicator stays.
    ASSERT_TRUE(api::FetchDataApi().getMarketItems("pike", "AL"));
    EXPECT_EQ(rowsOf(buy), (QStringList{"2,500 Sat/bid", "3,000 Sat/cancel", "4,000 Sat/bid"}));
    EXPECT_EQ(buy->view()->horizontalHeader()->sortIndicatorSection(), 1);
}

// With a single listing loaded, Buy has one row and Sell has none. The click on Sell must leave
// its sort column at the unsorted value.
TEST_F(MarketDetail, AHeaderClickOnAnEmptyTableChangesNothing) {
    load(R"([{"ID":10,"type":"TOKEN-SELL","price":2500,"tokenQuantity":5}])");
    MarketListDetail* detail = open();
    const auto before = store().read(vp::marketItemsProvider).value();
    clickHeader(table(detail, "sellTable"), 2);
    EXPECT_EQ(detail->sellColumnIndexProvider.value(), kActionsColumn);
    EXPECT_EQ(table(detail, "sellTable")->view()->horizontalHeader()->sortIndicatorSection(), -1);
    EXPECT_EQ(store().read(vp::marketItemsProvider).value(), before) << "the list is not even republished";
}

// Info works on the client alone: no backend call goes out. A card is identified by the entry's
// code together with the bid flag, so the second click on entry 10 adds nothing and two cards
// remain after three clicks. Picture and label are the asset's, since the entries do not carry
// them.
TEST_F(MarketDetail, InfoPinsOneCardPerRowWithTheTablesBidFlag) {
    MarketListDetail* detail = open();
    ASSERT_TRUE(table(detail, "buyTable")->clickAction("10", "info"));
    ASSERT_TRUE(table(detail, "buyTable")->clickAction("10", "info"));
    ASSERT_TRUE(table(detail, "sellTable")->clickAction("21", "info"));
    const auto& cards = store().read(infoMarketItemsProvider).value();
    ASSERT_EQ(cards.size(), 2);
    const MarketInfoBarItem& listing = cards[0].item;
    EXPECT_EQ(cards[0].code, 10);
    EXPECT_FALSE(cards[0].type);
    EXPECT_EQ(listing.txHash, "aa10");
    EXPECT_EQ(listing.txDate, 1725545100);
    EXPECT_EQ(listing.tokenQuantity, 5);
    EXPECT_EQ(listing.price, 2500);
    EXPECT_EQ(listing.imagePath, "assets/fishes/05-zander.png");
    EXPECT_EQ(listing.assetLabel, "Zander");
    EXPECT_TRUE(cards[1].type) << "a bid";
    EXPECT_TRUE(callNames().empty());
}

// The click stores the row's id and sends the preparation, whose success opens the question. Yes
// sends M54 behind the wait dialog; afterwards the id is back at 0 and the row is gone. No M44
// follows, so the entry is removed from the local list rather than fetched anew.
TEST_F(MarketDetail, CancellingAsksThenSendsBehindTheWaitDialogAndClosesItsOwnQuestion) {
    MarketListDetail* detail = open();
    struct Case {
        const char* table;
        const char* row;
        const char* prepare;
        QString question;
    };
    for (const Case& c : {Case{"buyTable", "11", "M49", "Are you sure you want to cancel your listing?"},
                          Case{"sellTable", "21", "M51", "Are you sure you want to cancel your order?"}}) {
        SCOPED_TRACE(c.prepare);
        logged = fake.calls().size();
        ASSERT_TRUE(table(detail, c.table)->clickAction(c.row, "cancel"));
        EXPECT_EQ(store().read(idProvider).value(), QString(c.row).toLongLong());
        OverlayDialog* question = dialogWith("question");
        ASSERT_TRUE(question);
        EXPECT_EQ(textOf(question, "question"), c.question);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].name, c.prepare);
        EXPECT_EQ(calls()[0].args, (std::vector<std::optional<std::string>>{c.row}));

        question->findChild<QPushButton*>("yesButton")->click();
        EXPECT_TRUE(WaitDialog::isShowing());
        EXPECT_FALSE(question->isClosing()) << "the question stays under the wait dialog";
        // A dialog that opens meanwhile stays when the question closes.
        OverlayDialog* meanwhile = showInfoDialog(window.get(), "Delivery", "arrived");
        settle();
        EXPECT_FALSE(WaitDialog::isShowing());
        EXPECT_EQ(callNames(), (std::vector<std::string>{c.prepare, "M54"}));
        // Sending runs on a worker thread, which is why the wait dialog can be seen while the call
        // is under way.
        EXPECT_NE(calls()[1].thread, threadName());
        // Exactly one dialog may remain. Closing simply the topmost one would have hit the
        // delivery message, which opened after the question.
        EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{meanwhile});
        EXPECT_EQ(store().read(idProvider).value(), 0);
        meanwhile->close();
        QCoreApplication::processEvents();
    }
    // Only 11 and 21 have left; the others keep their order, and the draft entry stays as well.
    EXPECT_EQ(entryIds(), (std::vector<std::int64_t>{10, 12, 20, 30}));
    EXPECT_EQ(rowsOf(table(detail, "buyTable")), (QStringList{"2,500 Sat/bid", "4,000 Sat/bid"}));
    EXPECT_EQ(rowsOf(table(detail, "sellTable")), (QStringList{"2,200 Sat/bid"}));
    EXPECT_EQ(raised(), "");
}

// A row may disappear only after a successful send. The three failures stop at different points:
// two at the preparation, before a question exists, and one at the sending, after Yes was pressed.
TEST_F(MarketDetail, NoAndFailuresKeepTheRow) {
    MarketListDetail* detail = open();
    // No: only the preparation went out.
    ASSERT_TRUE(table(detail, "buyTable")->clickAction("11", "cancel"));
    dialogWith("question")->findChild<QPushButton*>("noButton")->click();
    settle();
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M49"}));

    struct Case {
        const char* name;
        const char* failing;
        std::string answer;
        QString raised;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"preparation refused", "M49", refusal("not yours"), "not yours", {"M49"}},
        {"preparation unreadable", "M49", "garbage", "garbage", {"M49"}},
        {"sending refused", "M54", refusal("broadcast failed"), "broadcast failed", {"M49", "M54"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errors().set(ep::Error{});
        logged = fake.calls().size();
        // A pushed answer serves one call and the default then applies again. The last case relies
        // on this: its M49 must succeed so that M54 is reached and refused.
        fake.push(c.failing, c.answer);
        ASSERT_TRUE(table(detail, "buyTable")->clickAction("11", "cancel"));
        // Only the last case gets as far as a question; after a failed preparation there is
        // nothing to confirm.
        if (OverlayDialog* question = dialogWith("question")) question->findChild<QPushButton*>("yesButton")->click();
        settle();
        EXPECT_EQ(callNames(), c.calls);
        EXPECT_EQ(raised(), c.raised);
        EXPECT_FALSE(dialogWith("question")) << "no question, or the question closed";
        EXPECT_EQ(table(detail, "buyTable")->rowCount(), 3);
    }
}

// Each row is taken twice: first the review is cancelled, which must keep the row and send
// nothing, then it is confirmed. The recorded calls are therefore the preparation twice and a
// single M54.
TEST_F(MarketDetail, TakingOpensTheReviewForTheRowAndEndsWithTransactionComplete) {
    MarketListDetail* detail = open();
    struct Case {
        const char* table;
        const char* row;
        const char* prepare;
        QString title;
        QString quantity;
    };
    for (const Case& c : {Case{"buyTable", "12", "M52", "Buy item?", "Qty: 3"},
                          Case{"sellTable", "20", "M53", "Sell item?", "Qty: 2"}}) {
        SCOPED_TRACE(c.prepare);
        logged = fake.calls().size();
        ASSERT_TRUE(table(detail, c.table)->clickAction(c.row, "bid"));
        EXPECT_EQ(store().read(idProvider).value(), QString(c.row).toLongLong());
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].name, c.prepare);
        EXPECT_EQ(calls()[0].args, (std::vector<std::optional<std::string>>{c.row}));
        // Unlike the sending, the preparation runs on the calling thread, so the review is already
        // open when clickAction returns.
        EXPECT_EQ(calls()[0].thread, threadName());
        OverlayDialog* review = dialogWith("txHash");
        ASSERT_TRUE(review);
        EXPECT_EQ(textOf(review, "title"), c.title);
        EXPECT_EQ(textOf(review, "name"), "Zander");
        EXPECT_EQ(textOf(review, "description"), "A fine fish.");
        EXPECT_EQ(textOf(review, "figure0"), c.quantity);

        review->findChild<QPushButton*>("cancelButton")->click();
        QCoreApplication::processEvents();
        EXPECT_FALSE(dialogWith("txHash"));
        // The table name is compared as a std::string because comparing two char pointers would
        // compare addresses, not text.
        EXPECT_EQ(table(detail, c.table)->rowCount(), c.table == std::string("buyTable") ? 3 : 2);

        ASSERT_TRUE(table(detail, c.table)->clickAction(c.row, "bid"));
        dialogWith("txHash")->findChild<QPushButton*>("confirmButton")->click();
        settle();
        OverlayDialog* info = dialogWith("header");
        ASSERT_TRUE(info);
        EXPECT_EQ(textOf(info, "header"), "Transaction complete");
        EXPECT_EQ(textOf(info, "body"), "Your transaction is broadcasted successfully, money or tokens will be "
                                        "delivered when block is confirmed.");
        info->close();
        QCoreApplication::processEvents();
        EXPECT_EQ(callNames(), (std::vector<std::string>{c.prepare, c.prepare, "M54"}));
    }
    EXPECT_EQ(rowsOf(table(detail, "buyTable")), (QStringList{"2,500 Sat/bid", "3,000 Sat/cancel"}));
    EXPECT_EQ(rowsOf(table(detail, "sellTable")), (QStringList{"2,300 Sat/cancel"}));

    load(kFaucetEntries);
    MarketListDetail* faucet = open("FAUCET");
    logged = fake.calls().size();
    ASSERT_TRUE(table(faucet, "faucetTable")->clickAction("40", "bid"));
    // A faucet entry is prepared with M53, the same call as selling to a bid, although its review
    // is titled as a purchase.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M53"}));
    EXPECT_EQ(textOf(dialogWith("txHash"), "title"), "Buy faucet?");
}

// Covers an answer that is not JSON, a refusal, and a well-formed answer whose Content is an array
// instead of an object. For the last one only the presence of an error is checked, since its
// wording belongs to the JSON reader.
TEST_F(MarketDetail, AnUnreadableTakingIsRaisedAndOpensNoReview) {
    MarketListDetail* detail = open();
    const std::vector<std::pair<std::string, QString>> cases{
        {"garbage", "garbage"},
        {refusal("sold out"), "sold out"},
        {R"({"errorDescription":"","Content":"[1]"})", QString()},  // the reader's own text
    };
    for (const auto& [answer, text] : cases) {
        SCOPED_TRACE(answer);
        // Cleared for each case, or the error of the previous one would satisfy the check below.
        errors().set(ep::Error{});
        fake.push("M52", answer);
        ASSERT_TRUE(table(detail, "buyTable")->clickAction("10", "bid"));
        EXPECT_FALSE(raised().isEmpty());
        if (!text.isEmpty()) {
            EXPECT_EQ(raised(), text);
        }
        EXPECT_TRUE(openDialogs().isEmpty());
    }
}

// A taking must work on the values it was started with, not look them up again. If it read the
// store after the answer, it would find an empty entries list and a view of another place without
// the asset.
TEST_F(MarketDetail, ATakingKeepsTheRowAndAssetItWasStartedOn) {
    MarketListDetail* detail = open();
    // Copied by value, so the reload cannot touch it. Index 2 is entry 12, whose quantity of 3
    // must appear in the review.
    models::backend::market_items::MarketItems row = (*store().read(vp::marketItemsProvider).value())[2];
    const auto asset = detail->asset();
    // Both lists reloaded before the preparation answers.
    load("[]");
    fake.setDefault("M43", R"({"locationCode":"CU","locationLabel":"Cudworth","items":[]})");
    ASSERT_TRUE(api::FetchDataApi().getMarketData("CU"));
    detail->_tokenSellAccept(detail, row, asset);
    OverlayDialog* review = dialogWith("txHash");
    ASSERT_TRUE(review);
    EXPECT_EQ(textOf(review, "name"), "Zander");
    EXPECT_EQ(textOf(review, "figure0"), "Qty: 3");
}

// The new view lists only perch, so a fresh lookup of pike finds nothing. The header and the Info
// card must then go on with the values already known instead of turning blank.
TEST_F(MarketDetail, TheHeaderKeepsItsPictureAndNameWhenTheViewLosesTheAsset) {
    MarketListDetail* detail = open();
    fake.setDefault("M43", R"({"locationCode":"CU","locationLabel":"Cudworth","items":[)"
                           R"({"assetCode":"perch","assetImgUrl":"assets/fishes/03-perch.png","assetLabel":"Perch"}]})");
    ASSERT_TRUE(api::FetchDataApi().getMarketData("CU"));
    EXPECT_EQ(detail->findChild<QLabel*>("assetLabel")->text(), "Zander");
    EXPECT_EQ(detail->findChild<PictureView*>("assetPicture")->path(), "assets/fishes/05-zander.png");
    ASSERT_TRUE(table(detail, "buyTable")->clickAction("10", "info"));
    EXPECT_EQ(store().read(infoMarketItemsProvider).value()[0].item.assetLabel, "Zander");
}

// The listing button depends on the stock, the picture included, but reacts to a click in either
// state: without stock it explains why, with stock it opens the price dialog.
TEST_F(MarketDetail, PlusButtonsOpenThePriceDialogsOrInsufficientItems) {
    MarketListDetail* detail = open();
    auto* listing = detail->findChild<ImageButton*>("createListingButton");
    EXPECT_EQ(listing->imagePath(), "assets/buttons/plus-non-active.png");
    listing->click();
    OverlayDialog* info = dialogWith("header");
    ASSERT_TRUE(info);
    EXPECT_EQ(textOf(info, "header"), "Insufficient items");
    EXPECT_EQ(textOf(info, "body"), "You do not have enough of the required item to create a new buy.");
    info->close();
    QCoreApplication::processEvents();

    // Without any item list the button stays inactive too.
    store().read(vp::inventoryDataProvider).fillInventory(
        std::make_shared<models::backend::inventory_content_data::InventoryContent>());
    prefs().setShowSatoshi(true);  // any redraw
    EXPECT_EQ(listing->imagePath(), "assets/buttons/plus-non-active.png");

    ASSERT_TRUE(api::FetchDataApi().getInventoryData("AL"));
    // The open detail picks up the new stock by itself; the same button object changes its picture
    // without the page being opened again.
    load(kEntries, kInventoryWithPike);
    EXPECT_EQ(listing->imagePath(), "assets/buttons/plus.png");
    listing->click();
    OverlayDialog* asking = dialogWith("priceField");
    ASSERT_TRUE(asking);
    EXPECT_EQ(textOf(asking, "title"), "Create listing");
    EXPECT_EQ(textOf(asking, "availableQuantity"), "Available quantity: 12");
    asking->findChild<QLineEdit*>("priceField")->setText("2500");
    asking->findChild<QPushButton*>("confirmButton")->click();
    settle();
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls()[0].name, "M48");
    // Location, asset code, quantity and price, in this order. The price is the typed one, while
    // the quantity of 1 is what the dialog sends when the test leaves it alone.
    EXPECT_EQ(calls()[0].args, (std::vector<std::optional<std::string>>{"AL", "pike", "1", "2500"}));
    // Everything left over is closed, so that the next search for "priceField" can only find the
    // bid dialog.
    for (OverlayDialog* d : openDialogs()) d->close();
    QCoreApplication::processEvents();

    logged = fake.calls().size();
    detail->findChild<ImageButton*>("createOfferButton")->click();
    OverlayDialog* offering = dialogWith("priceField");
    ASSERT_TRUE(offering);
    EXPECT_EQ(textOf(offering, "title"), "Make a bid");
    EXPECT_EQ(textOf(offering, "name"), "Zander");
    offering->findChild<QPushButton*>("cancelButton")->click();
    settle();
    EXPECT_TRUE(calls().empty());
}

// Going back must not depend on the backend: the view is fetched once for the location, and the
// detail is popped whether or not the answer can be read. Only the unreadable answer raises an
// error.
TEST_F(MarketDetail, BackReloadsTheViewAndPopsEvenWhenTheReloadFails) {
    for (const std::string& answer : {std::string(kView), std::string("garbage")}) {
        SCOPED_TRACE(answer);
        errors().set(ep::Error{});
        open();
        logged = fake.calls().size();
        fake.push("M43", answer);
        ASSERT_EQ(page->pageStack()->count(), 2);
        window->findChild<ImageButton*>("backButton")->click();
        // Deferred deletions are not carried out by a plain processEvents() outside an event loop,
        // so they are sent explicitly. Without this the popped detail could still be found in the
        // window below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].name, "M43");
        EXPECT_EQ(calls()[0].args, (std::vector<std::optional<std::string>>{"AL"}));
        EXPECT_EQ(page->pageStack()->count(), 1);
        EXPECT_FALSE(window->findChild<MarketListDetail*>());
        EXPECT_EQ(raised().isEmpty(), answer != "garbage");
    }
}

}  // namespace
}  // namespace tlk::test
