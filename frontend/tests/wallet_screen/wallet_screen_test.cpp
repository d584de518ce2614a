// The wallet screen inside the wallet page on the test window, against
// scripted wallet views (M11): the table's cells, its sort and the sort
// state's lifetime, the row and screen actions, the reinitialization in a
// worker, and the receive address dialog, whose QR code is read back with
// zbar.
#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/currency_helper.h"
#include "helper/tx_links.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/common_widgets/wait_dialog.h"
#include "widgets/moduls/market/market_info_bar_item.h"
#include "widgets/moduls/wallet/qr_code_view.h"
#include "widgets/moduls/wallet/wallet_info_bar.h"
#include "widgets/moduls/wallet/wallet_list.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>
#include <zbar.h>

#include <QAbstractItemModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tlk::test {
namespace {

using namespace widgets::moduls::wallet;
using widgets::common_widgets::OverlayDialog;
using widgets::common_widgets::SortableTable;
namespace ep = models::providers::error_provider;
namespace vp = models::providers::view_providers;

const std::string kMainAddress = "bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l";
const std::string kTestAddress = "bchtest:qpucmauy9me9tn3cjx6wfclfg69jw92r9ssxy3jfe8";
// What the backend answers in place of an address when it has no wallet; the screen has to tell
// the two apart.
const std::string kNotInitialized = "player wallet not initialized, check if you are running regular node";
// The two ends of this hash differ, so a shortened form shows whether both were taken from the
// right place.
const std::string kHashA = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kHashB = std::string(64, 'b');
const std::string kHashC = std::string(64, 'c');

// Builds one transaction as the backend writes it. An empty `ticker` stands for a plain coin
// output: the "TokenTicker" key is then left out and the token id is 0.
nlohmann::ordered_json output(std::int64_t id, const std::string& hash, const std::string& type, std::int64_t value,
                              const std::string& ticker, std::int64_t quantity, std::int64_t date) {
    nlohmann::ordered_json o{{"ID", id}, {"TxHash", hash}, {"TxType", type}, {"Value", value}};
    if (!ticker.empty()) o["TokenTicker"] = ticker;
    o["TokenID"] = ticker.empty() ? 0 : 7;
    o["TokenQuantity"] = quantity;
    o["TxDate"] = date;
    o["Status"] = 1;
    return o;
}

// With `withList` false the "Transactions" key is missing altogether, which the screen treats
// differently from an empty list.
std::string walletView(const std::vector<nlohmann::ordered_json>& outputs, bool withList = true) {
    nlohmann::ordered_json view{{"CurrentBalance", 1000}, {"CurrentBalanceMonetary", 0.5}};
    if (withList) view["Transactions"] = outputs;
    return view.dump();
}

// Newest first, as the backend sends them.
const std::vector<nlohmann::ordered_json> kOutputs{
    output(4, kHashA, "RECEIVE", 250'000'000, "REEF", 5, 1'726'000'000),
    output(3, kHashB, "SEND", 1'000, "", 0, 1'725'000'000),
    output(2, kHashC, "RECEIVE", 30'000, "GFISH", 1'234'567, 1'724'000'000),
    output(1, "../x", "SEND", 70'000, "", 0, 1'723'000'000),
};

// Stands in for the system browser: it notes each URL and reports success, so a test can check
// what would have been opened.
class RecordingOpener : public helper::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url.toString());
        return true;
    }
    QStringList opened;
};

// The texts zbar reads in `image` (grey, one byte a pixel).
QStringList decodeQr(const QImage& image) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    QByteArray pixels;
    // QImage pads each row to a multiple of four bytes while zbar expects the pixels without gaps,
    // so `width` bytes are taken from each row.
    for (int y = 0; y < grey.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(grey.constScanLine(y)), grey.width());
    zbar::ImageScanner scanner;
    // First all symbologies are switched off, then QR codes on. In the other order the general
    // switch would turn QR off again.
    scanner.set_config(zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
    scanner.set_config(zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
    // zbar reads straight from `pixels`, so the buffer has to outlive the scan.
    zbar::Image frame(static_cast<unsigned>(grey.width()), static_cast<unsigned>(grey.height()), "Y800",
                      pixels.constData(), static_cast<unsigned long>(pixels.size()));
    scanner.scan(frame);
    QStringList texts;
    for (auto symbol = frame.symbol_begin(); symbol != frame.symbol_end(); ++symbol)
        texts << QString::fromStdString(symbol->get_data());
    return texts;
}

// Puts a real wallet page on the test window and feeds it scripted M11 answers. Usually `load`
// comes first and `showPage` second, after which the helpers read the table through its model.
class WalletScreenTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        // The opener is installed globally and belongs to this fixture, so the former one is kept
        // and put back in TearDown.
        previousOpener_ = widgets::moduls::market::installUrlOpener(&opener);
        errors().set(ep::Error{});
        prefs().setShowSatoshi(true);
        // Pinned outputs and the hidden chat live in the global container and would otherwise
        // carry over from one test to the next.
        read(infoWalletItemsProvider).set({});
        read(models::providers::event_provider::chatHiddenProvider).set(false);
        fake.setDefault("M8", kMainAddress);
        fake.setDefault("M12", "OK");
    }
    void TearDown() override {
        // The window owns the page through its layout, so only the pointer is dropped here.
        page = nullptr;
        prefs().setShowSatoshi(true);
        // After this test the recording opener is gone; the global pointer must not keep pointing
        // at it.
        widgets::moduls::market::installUrlOpener(previousOpener_);
        DialogFixture::TearDown();
    }

    // Publishes the view as the backend answers it.
    void load(const std::string& view) {
        // The answer has to be queued before the fetch that consumes it.
        fake.push("M11", view);
        ASSERT_TRUE(api::FetchDataApi().getWalletData());
        // Lets updates that were posted during the fetch reach the widgets before the test looks
        // at them.
        QCoreApplication::processEvents();
    }

    // A new wallet page on the window, as the top bar shows it.
    WalletList& showPage() {
        // The old page and layout go first, because Qt refuses a second layout on a widget.
        // Deleting the layout does not delete the page, hence both lines; on the first call both
        // pointers are null, which delete allows.
        delete page;
        delete window->layout();
        page = new widgets::pages::Wallet(frontend::globalStateContainer());
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        QCoreApplication::processEvents();
        auto* list = page->findChild<WalletList*>("walletList");
        // ASSERT macros need a void function, so this can only record the failure.
        EXPECT_TRUE(list);
        return *list;
    }
    WalletList& list() const { return *page->findChild<WalletList*>("walletList"); }
    SortableTable* table() const { return list().table(); }

    QString cell(int row, int column) const { return table()->view()->model()->index(row, column).data().toString(); }
    QStringList columnTexts(int column) const {
        QStringList out;
        for (int r = 0; r < table()->rowCount(); ++r) out << cell(r, column);
        return out;
    }
    // The arrow is painted into an image that the model hands out under the decoration role, so
    // its pixels can be checked without a screenshot.
    QImage icon(int row) const {
        return table()->view()->model()->index(row, kDirectionColumn).data(Qt::DecorationRole).value<QImage>();
    }
    // Emits the header's signal directly, so a test does not depend on where the column lies on
    // the screen.
    void clickHeader(int column) const { emit table()->view()->horizontalHeader()->sectionClicked(column); }
    // The column that carries the sort arrow, and whether it points to ascending order.
    std::pair<int, bool> indicator() const { return {table()->sortColumn(), table()->sortAscending()}; }

    // For the page's own buttons. The actions inside a row go through the table's clickAction,
    // which also takes the row's id.
    void clickAction(const char* name) {
        page->findChild<QPushButton*>(name)->click();
        QCoreApplication::processEvents();
    }

    RecordingOpener opener;
    widgets::pages::Wallet* page = nullptr;

private:
    helper::UrlOpener* previousOpener_ = nullptr;
};

TEST_F(WalletScreenTest, AWalletWithoutOutputsShowsNoItemsAndIgnoresHeaders) {
    for (const bool withList : {false, true}) {
        SCOPED_TRACE(withList ? "empty list" : "no list");
        load(walletView({}, withList));
        showPage();
        EXPECT_EQ(table()->rowCount(), 0);
        auto* empty = table()->findChild<QLabel*>("emptyTableText");
        ASSERT_TRUE(empty);
        EXPECT_TRUE(empty->isVisible());
        EXPECT_EQ(empty->text(), "No items");
        EXPECT_TRUE(empty->font().italic());
        // The table box (with its space) takes a quarter, the empty space three.
        auto* space = page->findChild<QWidget*>("walletEmptySpace");
        auto* box = page->findChild<QWidget*>("walletTableBox");
        ASSERT_TRUE(space->isVisible());
        // With the 20 pixels of space below it the box is one part of four and the empty space
        // three. At a height of 400 that is 80 + 20 against 300; the tolerance of 6 absorbs
        // rounding.
        EXPECT_NEAR(space->height(), 3 * (box->height() + 20), 6);

        // Without a list (a wallet that never had an output) the click
        // changes nothing; an empty list takes the sort state like any other.
        clickHeader(kValueColumn);
        // Without a list the initial state, date descending, remains. With an empty list the click
        // moves it to value ascending.
        EXPECT_EQ(indicator(),
                  withList ? std::make_pair(int{kValueColumn}, true) : std::make_pair(int{kDateColumn}, false));
        // The page's own sort state and the arrow in the header must agree.
        EXPECT_EQ(list().columnIndexProvider.value(), withList ? kValueColumn : kDateColumn);
    }
    EXPECT_EQ(callsOf("M11").size(), 2u) << "only the test's own loads";

    // Below the top bar of a 1100 x 650 window the quarter would leave the
    // table a sliver: "No items" stays whole inside the table all the same.
    window->resize(1100, 650 - 140);
    QCoreApplication::processEvents();
    auto* empty = table()->findChild<QLabel*>("emptyTableText");
    ASSERT_TRUE(empty);
    const QWidget* viewport = table()->view()->viewport();
    // The whole label has to lie inside the viewport; being visible alone would also hold for a
    // text that is cut off.
    EXPECT_TRUE(viewport->rect().contains(empty->geometry()))
        << "viewport " << viewport->width() << "x" << viewport->height() << ", text at " << empty->y() << "+"
        << empty->height();
    // The label must be at least one line of its font high, or the letters would be clipped inside
    // it.
    EXPECT_GE(empty->height(), empty->fontMetrics().height());
}

// Before the wallet's sync an empty list says nothing about the wallet: the
// table says that it syncs, and "No items" once it has synced.
TEST_F(WalletScreenTest, AnEmptyTableWhileTheWalletSyncsSaysSo) {
    namespace gd = models::providers::game_data_provider;
    auto& snapshot = frontend::globalStateContainer().read(gd::gameDataProvider);
    // Publishes a snapshot in which the wallet carries only a status. Each call replaces the last
    // snapshot, so the table has to react to the change without being built again.
    const auto walletSays = [&](const char* status) {
        models::backend::a_loop::ALoopContent content;
        content.wallet.emplace().walletStatus = status;
        snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(content)));
    };
    walletSays("WAITING FOR FULL SYNC");
    load(walletView({}, true));
    showPage();
    auto* empty = table()->findChild<QLabel*>("emptyTableText");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text(), "Syncing, please wait...");
    EXPECT_TRUE(empty->isVisible());
    walletSays("READY TO BROADCAST");
    // The same label object is read throughout: the text changes in place, without a new page or
    // another fetch.
    EXPECT_EQ(empty->text(), "No items");
    // A rescan counts as syncing although the status begins with "READY", so that word alone does
    // not decide it.
    walletSays("READY, RESCAN IN PROGRESS");
    EXPECT_EQ(empty->text(), "Syncing, please wait...");
    // No chain peer can be reached: nothing to wait for, said as the top
    // bar says it.
    models::backend::a_loop::ALoopContent unreachable;
    auto& wallet = unreachable.wallet.emplace();
    // The status is the same as in the first case. The stopped chain, the zero peers and the
    // reason are what change the message.
    wallet.walletStatus = "WAITING FOR FULL SYNC";
    wallet.chainStatus = "STOPPED";
    wallet.noOfChainPeers = 0;
    wallet.syncReason = "no chain peers reachable";
    snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>(std::move(unreachable)));
    EXPECT_EQ(empty->text(), "No Bitcoin Cash peers reachable yet");
    // A snapshot without any wallet gives no ground to speak of syncing, so the table falls back
    // to "No items".
    snapshot.set(std::make_shared<const models::backend::a_loop::ALoopContent>());
    EXPECT_EQ(empty->text(), "No items");
}

TEST_F(WalletScreenTest, CellsShowHashDateTypeValueTokenAndDirection) {
    load(walletView(kOutputs));
    showPage();
    ASSERT_EQ(table()->rowCount(), 4);
    EXPECT_FALSE(page->findChild<QWidget*>("walletEmptySpace")->isVisible());
    EXPECT_EQ(indicator(), std::make_pair(int{kDateColumn}, false)) << "shown before any sort";
    // A hash is cut to its first and last five characters; "../x" is short enough to be shown
    // whole.
    EXPECT_EQ(columnTexts(kHashColumn), QStringList({"01234...bcdef", "bbbbb...bbbbb", "ccccc...ccccc", "../x"}));
    // The expected text is built with the same local-time conversion, so the test does not depend
    // on the machine's time zone.
    EXPECT_EQ(cell(0, kDateColumn), QDateTime::fromSecsSinceEpoch(1'726'000'000).toString("yyyy-MM-dd"));
    EXPECT_EQ(columnTexts(kTypeColumn), QStringList({"RECEIVE", "SEND", "RECEIVE", "SEND"}));
    EXPECT_EQ(columnTexts(kValueColumn), QStringList({"250,000,000 Sat", "1,000 Sat", "30,000 Sat", "70,000 Sat"}));
    EXPECT_EQ(columnTexts(kTokenColumn), QStringList({"REEF", "", "GFISH", ""}));
    // Quantities have thousands separators and two decimals, and a row without a token shows
    // "0.00", not an empty cell.
    EXPECT_EQ(columnTexts(kTokenQtColumn), QStringList({"5.00", "0.00", "1,234,567.00", "0.00"}));
    const auto model = table()->view()->model();
    EXPECT_EQ(model->index(0, kHashColumn).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
              Qt::AlignRight);

    // Received: green, the arrow's head at the lower left; sent: red, the
    // head at the upper right. The two points lie on the head's wing and
    // its mirror image, off the shaft.
    const QImage in = icon(0);
    const QImage out = icon(1);
    // The image may hold more pixels than it covers on screen; divided by the pixel ratio it must
    // be 20 x 20.
    ASSERT_EQ(in.size() / in.devicePixelRatio(), QSize(20, 20));
    const QPoint centre(in.width() / 2, in.height() / 2);
    // The points are fractions of the size, so they fit any pixel ratio. At 20 x 20 the wing is at
    // (9, 6) and its mirror through the centre (10, 10) at (11, 14).
    const QPoint wing(in.width() * 18 / 40, in.height() * 12 / 40);
    const QPoint mirroredWing(in.width() * 22 / 40, in.height() * 28 / 40);
    EXPECT_GT(in.pixelColor(centre).green(), in.pixelColor(centre).red());
    EXPECT_GT(out.pixelColor(centre).red(), out.pixelColor(centre).green());
    // Opaque at one point and fully clear at the other proves the arrow's direction; a colour
    // check alone would not.
    EXPECT_GT(out.pixelColor(wing).alpha(), 200);
    EXPECT_EQ(out.pixelColor(mirroredWing).alpha(), 0);
    EXPECT_GT(in.pixelColor(mirroredWing).alpha(), 200);
    EXPECT_EQ(in.pixelColor(wing).alpha(), 0);

    // Value, Token and Token qt cells can be selected and copied; the others not.
    QTableView* view = table()->view();
    // The clipboard is first filled with "before", so a cell that refuses the copy leaves that
    // word behind and an old copy cannot pass for a new one.
    auto copyCell = [&](int row, int column) {
        QGuiApplication::clipboard()->setText("before");
        // The click goes to the middle of the cell in the viewport's coordinates, and the copy
        // keys then go to the view as from a user.
        const QRect cellRect = view->visualRect(model->index(row, column));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cellRect.center());
        QTest::keySequence(view, QKeySequence::Copy);
        return QGuiApplication::clipboard()->text();
    };
    EXPECT_EQ(copyCell(0, kValueColumn), "250,000,000 Sat");
    EXPECT_EQ(copyCell(2, kTokenColumn), "GFISH");
    EXPECT_EQ(copyCell(2, kTokenQtColumn), "1,234,567.00");
    EXPECT_EQ(copyCell(0, kHashColumn), "before");
    EXPECT_EQ(copyCell(0, kTypeColumn), "before");

    // The unit follows the setting at once, without asking the backend again.
    const auto loads = callsOf("M11").size();
    prefs().setShowSatoshi(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell(0, kValueColumn), helper::CurrencyHelper::getStringValue(250'000'000, false));
    // Guards the line above: if the helper ignored its flag, both sides could agree and still show
    // satoshis.
    EXPECT_NE(cell(0, kValueColumn), "250,000,000 Sat");
    prefs().setShowSatoshi(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell(0, kValueColumn), "250,000,000 Sat");
    EXPECT_EQ(callsOf("M11").size(), loads);
}

TEST_F(WalletScreenTest, HeadersSortTheShownViewAndTheStateStartsAnewOnReturn) {
    load(walletView(kOutputs));
    showPage();
    const auto loads = callsOf("M11").size();
    // The clicks build on each other, since each sort starts from the order the last one left.
    // After value descending (4, 1, 2, 3) the token sort gives 1, 3, 2, 4: the rows 1 and 3
    // without a ticker keep their order, then GFISH comes before REEF. A second click on the same
    // column reverses it, and the direction and actions columns change nothing.
    const struct {
        int column;
        std::pair<int, bool> indicator;
        QStringList ids;
    } clicks[] = {
        {kValueColumn, {kValueColumn, true}, {"3", "2", "1", "4"}},
        {kValueColumn, {kValueColumn, false}, {"4", "1", "2", "3"}},
        // Rows without a token (empty ticker) first; equal keys keep their order.
        {kTokenColumn, {kTokenColumn, true}, {"1", "3", "2", "4"}},
        {kHashColumn, {kHashColumn, true}, {"1", "4", "3", "2"}},
        {kTokenQtColumn, {kTokenQtColumn, true}, {"1", "3", "4", "2"}},
        {kDateColumn, {kDateColumn, true}, {"1", "2", "3", "4"}},
        {kDirectionColumn, {kDateColumn, true}, {"1", "2", "3", "4"}},
        {kWalletActionsColumn, {kDateColumn, true}, {"1", "2", "3", "4"}},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.column);
        clickHeader(c.column);
        QCoreApplication::processEvents();
        EXPECT_EQ(indicator(), c.indicator);
        EXPECT_EQ(columnTexts(kHashColumn).size(), 4);
        QStringList ids;
        // The ids come from the provider, not from the cells, so this shows that the sort
        // rearranges the shared wallet view itself.
        for (const auto& tx : *read(vp::walletDataProvider).value()->transactions) ids << QString::number(*tx.id);
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_EQ(callsOf("M11").size(), loads) << "sorting never fetches";

    // A refetch brings the backend's order back; the indicator stays.
    load(walletView(kOutputs));
    // The output with id 4 is first again, as in the backend's answer, although the last sort had
    // put it at the end.
    EXPECT_EQ(cell(0, kHashColumn), "01234...bcdef");
    EXPECT_EQ(indicator(), std::make_pair(int{kDateColumn}, true));

    // Back on the page: "Date", descending, again.
    clickHeader(kValueColumn);
    showPage();
    EXPECT_EQ(indicator(), std::make_pair(int{kDateColumn}, false));
    EXPECT_EQ(list().columnIndexProvider.value(), kDateColumn);
    EXPECT_FALSE(list().isAscendingProvider.value());
    // A new page also starts without a chosen token.
    EXPECT_TRUE(list().selectedTokenProvider.value().isEmpty());
}

TEST_F(WalletScreenTest, InfoPinsTheOutputAndOpenInBrowserOpensOnlyHashes) {
    load(walletView(kOutputs));
    showPage();
    // The first argument is the row's id, not its position. The second click on the same row must
    // not pin it twice.
    ASSERT_TRUE(table()->clickAction("4", "info"));
    ASSERT_TRUE(table()->clickAction("4", "info"));
    EXPECT_EQ(read(infoWalletItemsProvider).value(), QList<std::int64_t>({4}));
    // Pinning an output also hides the chat.
    EXPECT_TRUE(read(models::providers::event_provider::chatHiddenProvider).value());

    ASSERT_TRUE(table()->clickAction("4", "open"));
    ASSERT_TRUE(table()->clickAction("1", "open"));  // "../x"
    // The click on row 1 is accepted but opens nothing, because its text is no transaction hash.
    // Just the one link for row 4 is recorded.
    EXPECT_EQ(opener.opened, QStringList({helper::txLinkPrefix() + QString::fromStdString(kHashA)}));
}

TEST_F(WalletScreenTest, TheTransferButtonsStartTheTransferFlows) {
    load(walletView(kOutputs));
    showPage();
    // With no tokens the flow ends after the fetch, so no options dialog is left open.
    fake.setDefault("M10", "null");
    clickAction("coinTransferButton");
    EXPECT_TRUE(dialogNamed("walletPaymentDialog"));
    dialogNamed("walletPaymentDialog")->close();
    clickAction("tokenTransferButton");
    EXPECT_EQ(callsOf("M10").size(), 1u) << "the token flow lists the balances";
    // The buttons stay usable after both flows were started, so neither leaves the bar blocked.
    for (const char* name : {"reinitializeButton", "tokenTransferButton", "coinTransferButton", "walletAddressButton"})
        EXPECT_TRUE(page->findChild<QPushButton*>(name)->isEnabled()) << name;
}

TEST_F(WalletScreenTest, ReinitializationAsksThenRunsInAWorker) {
    load(walletView(kOutputs));
    showPage();
    // Cancel and a click beside the panel do nothing.
    clickAction("reinitializeButton");
    OverlayDialog* question = dialogNamed("walletReinitializeDialog");
    ASSERT_TRUE(question);
    // The dialog covers the whole window and the panel sits inside it, which is what makes a click
    // beside the panel possible.
    EXPECT_EQ(question->size(), window->size());
    EXPECT_EQ(question->panel()->size(), kReinitializeDialogSize);
    auto* notice = question->findChild<widgets::common_widgets::AutoSizeLabel*>("question");
    ASSERT_TRUE(notice);
    EXPECT_TRUE(notice->text().startsWith("Your wallet will be reinitialized"));
    EXPECT_TRUE(notice->font().bold());
    // The label shrinks its text to fit; 24 points is the upper limit.
    EXPECT_LE(notice->fittedPointSize(), 24);
    // Two ways to decline are tried, the button and a click beside the panel. The empty M12 list
    // below shows that neither started the work.
    question->findChild<QPushButton*>("cancelButton")->click();
    clickAction("reinitializeButton");
    QTest::mouseClick(dialogNamed("walletReinitializeDialog"), Qt::LeftButton, {}, QPoint(5, 5));
    settle();
    EXPECT_TRUE(callsOf("M12").empty());

    // "OK" ends in silence, while the other answer is raised as an error word for word.
    const struct {
        const char* answer;
        const char* raised;
    } cases[] = {{"OK", ""},
                 {"the rescan did not take the rewind in time", "the rescan did not take the rewind in time"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // The pushed answer is used by the next M12 call, so each round has its own outcome.
        fake.push("M12", c.answer);
        clickAction("reinitializeButton");
        dialogNamed("walletReinitializeDialog")->findChild<QPushButton*>("confirmButton")->click();
        QCoreApplication::processEvents();
        // Checked before `settle`, while the worker's result has not yet been taken in.
        EXPECT_TRUE(widgets::common_widgets::WaitDialog::isShowing());
        settle();
        EXPECT_FALSE(widgets::common_widgets::WaitDialog::isShowing());
        ASSERT_FALSE(callsOf("M12").empty());
        // `back` is the call of this round, since the calls of earlier rounds stay in the list.
        EXPECT_NE(callsOf("M12").back().thread, threadName()) << "M12 runs in a worker";
        EXPECT_EQ(raised(), c.raised);
        EXPECT_FALSE(dialogNamed("infoDialog")) << "success shows nothing";
        // The raised text must not reach the checks of a following round.
        errors().set(ep::Error{});
    }
    EXPECT_EQ(callsOf("M12").size(), 2u);
}

TEST_F(WalletScreenTest, TheAddressDialogShowsCopiesAndEncodesOnlyAnAddress) {
    load(walletView(kOutputs));
    showPage();
    // Only the next M8 call gets this answer. Its text is no address, so it is raised and no
    // dialog opens that would offer it for copying.
    fake.push("M8", kNotInitialized);
    clickAction("walletAddressButton");
    EXPECT_EQ(raised(), QString::fromStdString(kNotInitialized));
    EXPECT_FALSE(dialogNamed("walletQrDialog"));
    errors().set(ep::Error{});

    for (const std::string& address : {kMainAddress, kTestAddress}) {
        SCOPED_TRACE(address);
        fake.push("M8", address);
        // Counted before the click, so the check holds in both rounds whatever was asked earlier.
        const auto asked = callsOf("M8").size();
        clickAction("walletAddressButton");
        EXPECT_EQ(callsOf("M8").size(), asked + 1) << "asked at each click";
        OverlayDialog* d = dialogNamed("walletQrDialog");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->panel()->size(), kQrDialogSize);
        auto* shown = d->findChild<QTextEdit*>("address");
        EXPECT_EQ(shown->toPlainText(), QString::fromStdString(address));
        // The address can be selected with the mouse but not changed, so what is copied by hand is
        // what the backend gave.
        EXPECT_TRUE(shown->isReadOnly());
        EXPECT_TRUE(shown->textInteractionFlags() & Qt::TextSelectableByMouse);
        // Cleared first, so the address from the previous round or from another test cannot
        // satisfy the check.
        QGuiApplication::clipboard()->clear();
        d->findChild<QPushButton*>("copyAddressButton")->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromStdString(address));

        // The drawn code at four times its size reads back as the address.
        auto* code = d->findChild<QrCodeView*>("qrCode");
        ASSERT_TRUE(code);
        EXPECT_EQ(code->size(), QSize(kQrSize, kQrSize));
        // A QR code of version v is 17 + 4v modules wide, so version 5 gives 37.
        EXPECT_EQ(code->code().version, 5);
        EXPECT_EQ(code->code().width, 37);
        // Four times the pixels with a pixel ratio of 4 keeps the logical size, so the code fills
        // the image and zbar has enough pixels for each module.
        QImage image(code->size() * 4, QImage::Format_RGB32);
        image.setDevicePixelRatio(4);
        code->render(&image);
        // Exactly one text may be found, and it must equal the address character for character.
        EXPECT_EQ(decodeQr(image), QStringList({QString::fromStdString(address)}));

        // Close, or a click beside the panel.
        if (address == kMainAddress)
            d->findChild<QPushButton*>("closeButton")->click();
        else
            QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
        // The dialog is gone from the stack at once, without `settle`.
        EXPECT_FALSE(dialogNamed("walletQrDialog"));
    }
    // Showing and copying two valid addresses raised no error after the first one was cleared.
    EXPECT_TRUE(raised().isEmpty());
}

// Accepted is one of three lower-case prefixes followed by exactly 42 characters, of which the
// first is "q" or "p". A missing prefix, another prefix and capital letters are refused, and so
// are the empty text and the backend's error message.
TEST(WalletReceiveAddress, OnlyACashAddressCounts) {
    const struct {
        std::string text;
        bool address;
    } cases[] = {
        {kMainAddress, true},
        {kTestAddress, true},
        {"bchreg:pqp3ex5anrl6taxct33lvy7kcsf3nsm5svqcr0qqep", true},
        {"bitcoincash:zqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l", false},   // not "q" or "p" first
        {"bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2", false},    // 41 characters
        {"bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2lq", false},  // 43
        {"bitcoincash:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2b", false},   // "b" is no CashAddr character
        {"BITCOINCASH:QQCRNN34LGRWX5UGYG4KWJTXL9YQ245URUVZYAUJ2L", false},
        {"qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l", false},
        {"bitcoin:qqcrnn34lgrwx5ugyg4kwjtxl9yq245uruvzyauj2l", false},
        {kMainAddress + "\n", false},
        {kNotInitialized, false},
        {"", false},
    };
    // The case with a line break at the end matters because a pattern ending in "$" may match
    // before a final newline; the whole text has to be compared.
    for (const auto& c : cases) EXPECT_EQ(isReceiveAddress(QString::fromStdString(c.text)), c.address) << c.text;
}

// Both networks' addresses differ in length but come out at the same version, so the drawn code
// has the same size for either.
TEST(WalletQrCode, EncodesAtVersionFiveAndRefusesWhatItCannotHold) {
    for (const std::string& address : {kMainAddress, kTestAddress}) {
        auto code = encodeQrCode(QByteArray::fromStdString(address));
        ASSERT_TRUE(code) << address;
        EXPECT_EQ(code->version, 5);
        EXPECT_EQ(code->width, 37);
        // One entry for each module, row after row: 37 x 37 = 1369.
        EXPECT_EQ(code->dark.size(), 37u * 37u);
    }
    // Empty input yields no code, so the caller has to test the result before using it.
    EXPECT_FALSE(encodeQrCode(QByteArray()));
    // The length is given because the text holds a zero byte: 12 characters, the zero and the "q"
    // make 14. Without it the array would end at the zero and the case would not be tested.
    EXPECT_FALSE(encodeQrCode(QByteArray("bitcoincash:\0q", 14)));
}

}  // namespace
}  // namespace tlk::test
