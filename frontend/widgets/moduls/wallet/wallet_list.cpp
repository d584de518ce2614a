/*
 * Turns the current wallet view into table rows and acts on the clicks in them. A change of the
 * view or of the preferences runs refreshRows(), which builds the rows anew through walletRows().
 * A header click goes to sortTable(), which publishes a sorted copy of the view, so the new order
 * reaches the table by that same path. A row click is looked up in the view of that moment by the
 * id the row carries. The WalletColumn numbers, the table's column list, the cells in walletRows()
 * and the keys in sortByColumn() must keep one common order.
 */
#include "widgets/moduls/wallet/wallet_list.h"

#include "api/backend.h"
#include "helper/answer.h"
#include "helper/compute_helper.h"
#include "helper/currency_helper.h"
#include "helper/dates.h"
#include "helper/numbers.h"
#include "helper/outbound_arrow.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/answer_buttons.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/moduls/market/market_info_bar_item.h"
#include "widgets/moduls/wallet/qr_code_view.h"
#include "widgets/moduls/wallet/wallet_info_bar.h"
#include "widgets/moduls/wallet/wallet_payment_dialog.h"
#include "widgets/moduls/wallet/wallet_token_transfer_dialog.h"

#include <QClipboard>
#include <QDateTime>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace tlk::widgets::moduls::wallet {

namespace {

// The empty table while the wallet waits for its sync: its list is not known.
constexpr const char* kWalletListSyncingText = "Syncing, please wait...";

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;
using models::backend::wallet_data::Transaction;
using models::backend::wallet_data::WalletData;

constexpr int kSpace = 10;  // around the table
constexpr int kBoxRadius = 30;
constexpr int kButtonWidth = 110;
constexpr int kCopyWidth = 40;
constexpr int kDirectionSide = 20;
// The action names tie walletRows(), which hands them to the table, to rowAction(), which gets
// them back as text and compares them.
constexpr const char* kInfo = "info";
constexpr const char* kOpen = "open";
// Compared exactly, case included, with the transaction's type; any other type, or none, gets the
// sent arrow.
constexpr const char* kReceive = "RECEIVE";
const QColor kSentRed(0xE2, 0x3D, 0x3D);
const QColor kReceivedGreen(0x7C, 0xD9, 0x7E);

using helper::optionalText;

// Reports to the global container rather than to container_, so that the static dialog functions
// can use it without a WalletList.
void raiseError(const QString& error) {
    frontend::globalStateContainer().read(models::providers::error_provider::errorProvider).raiseErrorWithParams(error);
}

// The direction arrow at 20 points, drawn at twice the resolution: red and
// pointing out for a sent output, turned half a turn and green for a
// received one.
QImage directionIcon(bool received) {
    constexpr qreal kRatio = 2;
    // 40 by 40 pixels; with the device pixel ratio set to 2 the painter still works in 20 by 20
    // points, so the path and the rotation below use kDirectionSide unscaled.
    QImage icon(QSize(kDirectionSide, kDirectionSide) * kRatio, QImage::Format_ARGB32_Premultiplied);
    icon.setDevicePixelRatio(kRatio);
    // A new QImage holds undefined pixels, so it is cleared before anything is drawn on it.
    icon.fill(Qt::transparent);
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(received ? kReceivedGreen : kSentRed);
    if (received) {
        // Half a turn about the centre instead of the top left corner: the point (x, y) lands on
        // (20 - x, 20 - y), so the arrow stays inside the image.
        p.translate(kDirectionSide / 2.0, kDirectionSide / 2.0);
        p.rotate(180);
        p.translate(-kDirectionSide / 2.0, -kDirectionSide / 2.0);
    }
    p.drawPath(helper::outboundArrowPath(kDirectionSide));
    return icon;
}

// Drawn once, at the first call. Every sent row then copies a QImage that shares these pixels, so
// thousands of rows cost one drawing.
const QImage& sentIcon() {
    static const QImage icon = directionIcon(false);
    return icon;
}

const QImage& receivedIcon() {
    static const QImage icon = directionIcon(true);
    return icon;
}

// The white box with rounded corners that holds the table.
class TableBox : public QWidget {
public:
    explicit TableBox(QWidget* table) {
        setObjectName("walletTableBox");
        auto* layout = new QVBoxLayout(this);
        // The table stays clear of the rounded corners.
        layout->setContentsMargins(kBoxRadius / 2, kBoxRadius / 2, kBoxRadius / 2, kBoxRadius / 2);
        layout->addWidget(table);
    }

protected:
    // A plain QWidget paints no rounded background of its own. Only the inside of the rounded
    // rectangle is filled, so the parent shows through at the corners.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()), kBoxRadius, kBoxRadius);
    }
};

// The address as selectable plain text, centred, wrapping anywhere: a cash
// address is one long word that a label would cut.
QTextEdit* addressText(const QString& address) {
    auto* shown = new QTextEdit;
    shown->setObjectName("address");
    shown->setReadOnly(true);
    shown->setAcceptRichText(false);
    shown->setFrameShape(QFrame::NoFrame);
    shown->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    shown->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    shown->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    shown->setFont(cw::dialogFont(16));
    shown->setStyleSheet("QTextEdit { background: transparent; color: #004D55; }");
    // The text goes in before the alignment, because mergeBlockFormat() below changes the blocks
    // that exist at that moment.
    shown->setPlainText(address);
    QTextCursor all(shown->document());
    all.select(QTextCursor::Document);
    QTextBlockFormat centred;
    centred.setAlignment(Qt::AlignHCenter);
    all.mergeBlockFormat(centred);
    // Two lines of text and the document's margins.
    shown->setFixedHeight(2 * shown->fontMetrics().lineSpacing() +
                          2 * static_cast<int>(shown->document()->documentMargin()) + 2);
    return shown;
}

// Local calendar dates of many times. Each conversion asks the system's time
// zone (the C library looks at its file every time), too slow for thousands
// of rows; the times of one local day share one conversion.
class LocalDays {
public:
    QString calendarDate(std::int64_t unixSeconds) {
        // upper_bound() gives the first day that starts after the time, so the day before it is
        // the only one that can hold it; the test against begin() must come first, as there is
        // nothing to step back to. With the one day 86400 to 172800 kept, 90000 finds it and is
        // below its end, a hit, while 200000 steps back to the same day but lies past its end and
        // is converted.
        if (auto day = days_.upper_bound(unixSeconds); day != days_.begin() && unixSeconds < (--day)->second.end)
            return day->second.text;
        const QString text = helper::calendarDate(unixSeconds);
        const QDate date = QDateTime::fromSecsSinceEpoch(unixSeconds).date();
        const std::int64_t start = QDateTime(date, QTime(0, 0)).toSecsSinceEpoch();
        // Taken from the next date's midnight and not as start plus 86400, because a day on which
        // the clocks change lasts 23 or 25 hours.
        const std::int64_t end = QDateTime(date.addDays(1), QTime(0, 0)).toSecsSinceEpoch();
        // A day whose bounds do not hold the time (a zone's odd midnight) is
        // not kept.
        if (start <= unixSeconds && unixSeconds < end) days_.insert_or_assign(start, Day{end, text});
        return text;
    }

private:
    struct Day {
        std::int64_t end;
        QString text;
    };
    std::map<std::int64_t, Day> days_;  // by the day's first second
};

// Sorts by one column's key: texts by character codes (UTF-8 bytes keep
// the code points' order), numbers by value. False for a column without a
// key.
bool sortByColumn(std::vector<Transaction>& rows, int column, bool ascending) {
    auto sortBy = [&](auto key) {
        // Stable, so rows with equal keys keep the order they had, and sorting by date and then by
        // type leaves each type in date order. Descending swaps the operands instead of negating
        // the result: a negated "less" would be true for equal keys, which std::stable_sort does
        // not allow.
        std::stable_sort(rows.begin(), rows.end(), [&](const Transaction& a, const Transaction& b) {
            return ascending ? key(a) < key(b) : key(b) < key(a);
        });
        return true;
    };
    // The direction and action columns have no case here and fall to the default, which leaves the
    // rows untouched.
    switch (column) {
        case kHashColumn: return sortBy([](const Transaction& t) { return t.txHash.value_or(""); });
        case kDateColumn: return sortBy([](const Transaction& t) { return t.txDate.value_or(0); });
        case kTypeColumn: return sortBy([](const Transaction& t) { return t.txType.value_or(""); });
        case kValueColumn: return sortBy([](const Transaction& t) { return t.value.value_or(0); });
        case kTokenColumn: return sortBy([](const Transaction& t) { return t.tokenTicker.value_or(""); });
        case kTokenQtColumn: return sortBy([](const Transaction& t) { return t.tokenQuantity.value_or(0); });
        default: return false;
    }
}

}  // namespace

bool isReceiveAddress(const QString& text) {
    // Anchored to the whole text: "$" alone would let a final newline pass.
    static const QRegularExpression address(QRegularExpression::anchoredPattern(
        "(?:bitcoincash|bchtest|bchreg):[qp][qpzry9x8gf2tvdw0s3jn54khce6mua7l]{41}"));
    // The prefix is required and only lower case matches, so a bare address or one in capitals is
    // refused as well.
    return address.match(text).hasMatch();
}

// Builds one row for each transaction and leaves out none, whatever fields are missing. The result
// depends only on the arguments and the local time zone, so the same call can be repeated at every
// refresh.
std::vector<cw::TableRow> walletRows(const std::vector<Transaction>& transactions, bool showSatoshi) {
    static const std::vector<cw::TableAction> kRowActions{
        {kInfo, "assets/buttons/information-i.png", "Info", 30},
        {kOpen, "assets/buttons/open-in-browser.png", "Open in browser", 30}};
    // Lives for this one call: the rows of a build share their day conversions, and the next build
    // starts with an empty map.
    LocalDays days;
    std::vector<cw::TableRow> rows;
    rows.reserve(transactions.size());
    for (const Transaction& tx : transactions) {
        cw::TableRow row;
        // rowAction() finds the transaction again by forming this same text from the id, a missing
        // id counting as 0 in both places; change the two together.
        row.id = QString::number(tx.id.value_or(0));
        const bool received = tx.txType && *tx.txType == kReceive;
        // Seven cells in the order of WalletColumn, from kDirectionColumn to kTokenQtColumn. The
        // eighth column gets no cell, its buttons come from row.actions. A missing date gives an
        // empty text, not the day of second 0.
        row.cells = {{QString(), received ? receivedIcon() : sentIcon()},
                     {helper::shortHash(optionalText(tx.txHash)), {}},
                     {tx.txDate ? days.calendarDate(*tx.txDate) : QString(), {}},
                     {optionalText(tx.txType), {}},
                     {helper::CurrencyHelper::getStringValue(tx.value, showSatoshi), {}},
                     {optionalText(tx.tokenTicker), {}},
                     {helper::tokenQuantityText(tx.tokenQuantity.value_or(0)), {}}};
        row.actions = kRowActions;
        rows.push_back(std::move(row));
    }
    return rows;
}

// The argument list is there for the worker signature that computeOperation() takes;
// reinitialize() passes an empty one.
Result<QString> reinitializeWorker(const QStringList&) { return api::Backend::instance().wallet().wReinitialize(); }

// Builds the widgets first and subscribes last, because the refresh functions use table_ and
// emptySpace_. The container is kept by reference and has to outlive the screen.
WalletList::WalletList(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("walletList");
    constexpr auto kRight = Qt::AlignRight | Qt::AlignVCenter;
    constexpr auto kLeft = Qt::AlignLeft | Qt::AlignVCenter;
    constexpr double kSmall = 0.67;
    constexpr double kNormal = 1;
    constexpr double kLarge = 1.2;
    cw::TableStyle style;
    // Eight columns beside the side column: smaller than the kit's default
    // so that amounts and headers fit, and a long amount can wrap.
    style.headerPoints = 13;
    style.cellPoints = 10;
    // Eight entries, one for each WalletColumn value and in that order, since the index of an
    // entry is the column number that sortTable() receives. The six entries whose second value is
    // true are the ones sortByColumn() has a key for.
    table_ = new cw::SortableTable({{QString(), false, kSmall, Qt::AlignCenter},
                                    {"Tx Hash", true, kNormal, kRight, 0, true},
                                    {"Date", true, kNormal, kLeft},
                                    {"Type", true, kLarge, kLeft},
                                    {"Value", true, kNormal, kRight, 0, false, true},
                                    {"Token", true, kNormal, kRight, 0, false, true},
                                    {"Token qt", true, kNormal, kRight, 0, false, true},
                                    {QString(), false, kNormal}},
                                   kWalletActionsColumn, style);
    table_->setObjectName("walletTable");
    // The table only asks for a sort. The rows change when sortTable() has published a new view,
    // so the view and the table stay in the same order.
    table_->setSortRequestHandler([this](int column, bool ascending) { sortTable(column, ascending); });
    table_->setActionHandler([this](const QString& rowId, const QString& action) { rowAction(rowId, action); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* boxed = new QVBoxLayout;
    boxed->setContentsMargins(kSpace, kSpace, kSpace, kSpace);
    boxed->addWidget(new TableBox(table_));
    layout->addLayout(boxed, 1);
    // Under an empty table: the table keeps a quarter of the height.
    emptySpace_ = new QWidget;
    emptySpace_->setObjectName("walletEmptySpace");
    // The stretches are 1 for the table and 3 here, hence 1 / (1 + 3) of the height. While this
    // widget is hidden the layout gives it nothing and the table takes it all.
    layout->addWidget(emptySpace_, 3);
    auto* divider = new QFrame;
    divider->setObjectName("walletDivider");
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);

    auto* actions = new QWidget;
    actions->setObjectName("walletActions");
    actions->setFixedHeight(kActionRowHeight);
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Packed to the right, the reinitialization apart from the transfers.
    const struct {
        const char* image;
        const char* tip;
        const char* name;
        std::function<void()> act;
    } kActions[] = {
        {"assets/icons/wallet-reinitialize.png", "Reinitialize wallet", "reinitializeButton",
         [this] { askToReinitialize(); }},
        {"assets/icons/token-sell.png", "Token transfer", "tokenTransferButton",
         [this] { startTokenTransfer(this, selectedTokenProvider); }},
        {"assets/icons/payment-addresses.png", "Coin transfer", "coinTransferButton",
         [this] { startCoinTransfer(this); }},
        {"assets/icons/mnemonic-string.png", "Wallet address", "walletAddressButton", [this] { showQRDialog(this); }},
    };
    // This stretch and the one after the first button share the free width equally: the
    // reinitialization stands halfway and the three transfer buttons sit at the right edge.
    row->addStretch(1);
    for (const auto& a : kActions) {
        QPushButton* button = cw::imageButton(a.image, kActionRowHeight, a.name, nullptr, kActionRowHeight);
        // connect() keeps its own copy of the function, so the local array may go when the
        // constructor ends. With this as the context, no click arrives after the screen is
        // destroyed.
        connect(button, &QPushButton::clicked, this, a.act);
        row->addWidget(new cw::ButtonTooltip(a.tip, button));
        if (&a == &kActions[0]) row->addStretch(1);
    }
    layout->addWidget(actions);

    auto& wallet = container_.read(vp::walletDataProvider);
    auto& prefs = container_.read(models::providers::preferences::sharedPrefsProvider);
    frontend::watch(wallet, this, [this] { refreshRows(); });
    frontend::watch(container_.read(models::providers::game_data_provider::gameDataProvider), this,
                    [this] { refreshEmptyText(); });
    // The Value column depends on the satoshi preference, so the rows are rebuilt even though the
    // wallet view itself is the same.
    connect(&prefs, &frontend::ObservableBase::changed, this, &WalletList::refreshRows);
    frontend::watch(columnIndexProvider, this, [this] { refreshIndicator(); });
    connect(&isAscendingProvider, &frontend::ObservableBase::changed, this, &WalletList::refreshIndicator);
}

// Replaces all rows at once and never patches single ones.
void WalletList::refreshRows() {
    const auto& data = container_.read(vp::walletDataProvider).value();
    const bool showSatoshi = container_.read(models::providers::preferences::sharedPrefsProvider).showSatoshi();
    // No view yet, a view without a list and an empty list look alike here; refreshEmptyText()
    // chooses the words that tell them apart for the player.
    const bool empty = !data || !data->transactions || data->transactions->empty();
    table_->setRows(empty ? std::vector<cw::TableRow>{} : walletRows(*data->transactions, showSatoshi));
    emptySpace_->setVisible(empty);
}

void WalletList::refreshEmptyText() {
    namespace gd = models::providers::game_data_provider;
    // Before the first sync an empty list says nothing about the wallet; a
    // chain no peer of which can be reached is no sync to wait for.
    const gd::Snapshot& snapshot = container_.read(gd::gameDataProvider).value();
    // Whether the chain can be reached is asked only while the wallet is syncing; once it is not,
    // an empty table really means an empty list and gets the ordinary text.
    table_->setEmptyText(!gd::walletSyncing(snapshot.get())
                             ? helper::StringHelper::instance().getAppString("empty_table_header")
                         : gd::chainUnreachable(snapshot.get()) ? QString(gd::kNoChainPeersText)
                                                                : QString(kWalletListSyncingText));
}

void WalletList::refreshIndicator() { table_->setSortState(columnIndexProvider.value(), isAscendingProvider.value()); }

// Leaves before touching the sort state when there is no list, so the header never shows a sort
// that could not take place.
void WalletList::sortTable(int column, bool ascending) {
    auto& notifier = container_.read(vp::walletDataProvider);
    const auto& data = notifier.value();
    if (!data || !data->transactions) return;
    columnIndexProvider.set(column);
    isAscendingProvider.set(ascending);
    // The view is shared and never edited in place: a sorted copy replaces it.
    auto sorted = std::make_shared<WalletData>(*data);
    // Publishing brings the rows back through refreshRows(). For a column without a key nothing is
    // published, which spares a redraw in an unchanged order.
    if (sortByColumn(*sorted->transactions, column, ascending)) notifier.fillWalletData(std::move(sorted));
}

void WalletList::rowAction(const QString& rowId, const QString& action) {
    const auto& data = container_.read(vp::walletDataProvider).value();
    if (!data || !data->transactions) return;
    const auto& txs = *data->transactions;
    // The view may have been replaced since the rows were drawn. Searching by id instead of by row
    // position means a click acts on the output the player saw, or on nothing if it has gone.
    const auto found = std::find_if(txs.begin(), txs.end(),
                                    [&](const Transaction& t) { return QString::number(t.id.value_or(0)) == rowId; });
    if (found == txs.end()) return;
    if (action == kInfo)
        container_.read(infoWalletItemsProvider).addItemCode(found->id.value_or(0));
    else if (action == kOpen)
        market::launchURL(optionalText(found->txHash));
}

void WalletList::askToReinitialize() {
    cw::OverlayDialog* dialog = showReinitializeDialog(this);
    connect(dialog, &cw::OverlayDialog::closed, this, [this](const QVariant& result) {
        // Cancel closes without a result: the list is then empty, value(0) is an invalid QVariant
        // and its text is "", so only Confirm passes this test.
        if (result.toList().value(0).toString() == QLatin1String("success")) reinitialize();
    });
}

// The callback captures nothing of the screen. Only a failure is reported; after a success the new
// list comes in through the wallet provider like any other change.
void WalletList::reinitialize() {
    helper::ComputeHelper::computeOperation(this, {}, &reinitializeWorker, [](Result<QString> answer) {
        if (auto done = helper::bareAnswer(answer); !done) raiseError(QString::fromStdString(done.error().message()));
    });
}

// Only asks the question and returns the open dialog; the caller has to connect to closed to learn
// the answer. It needs no WalletList, just a widget from which the dialog host can be found.
cw::OverlayDialog* WalletList::showReinitializeDialog(QWidget* context) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 12);
    // 24-point bold, shrinking where the long notice would not fit the panel.
    auto* question =
        new cw::AutoSizeLabel(helper::StringHelper::instance().getAppString("wallet_reinitialization"), 24, 12, 8);
    question->setObjectName("question");
    question->setFont(cw::dialogFont(24, true));
    question->setAlignment(Qt::AlignCenter);
    QPalette palette = question->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    question->setPalette(palette);
    layout->addWidget(question, 1);
    layout->addSpacing(10);
    // Appends the buttons to the layout, so it has to follow the question for them to stand below
    // it.
    const auto [cancel, confirm] = cw::addAnswerButtons(layout);
    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kReinitializeDialogSize});
    dialog->setObjectName("walletReinitializeDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(confirm, &QPushButton::clicked, dialog, [dialog] { dialog->close(QVariantList{"success"}); });
    return dialog;
}

cw::OverlayDialog* WalletList::showQRDialog(QWidget* context) {
    // Asked before any widget is built, so that the two failure paths below can return without
    // leaving a panel behind.
    const Result<QString> answer = api::Backend::instance().wallet().wGetCoinReceiveAddress();
    if (!answer) {
        raiseError(QString::fromStdString(answer.error().message()));
        return nullptr;
    }
    // The backend answers an error text in place of the address; shown or
    // encoded, it could be copied or scanned as one.
    if (!isReceiveAddress(*answer)) {
        raiseError(*answer);
        return nullptr;
    }
    // The text field, the clipboard and the QR code all use this one checked string. The copy
    // button's lambda holds its own copy, as it runs long after this function has returned.
    const QString address = *answer;

    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 5, 20, 5);
    layout->setSpacing(0);
    layout->addWidget(cw::plainLabel(helper::StringHelper::instance().getAppString("wallet_scan_qr_dialog"),
                                     cw::dialogFont(28, true), Qt::AlignCenter, "header"));
    layout->addSpacing(10);
    layout->addWidget(addressText(address));
    QPushButton* copy = cw::imageButton("assets/buttons/copy.png", kCopyWidth, "copyAddressButton");
    // The panel is the context, so the connection ends with the dialog's content.
    QObject::connect(copy, &QPushButton::clicked, panel, [address] { QGuiApplication::clipboard()->setText(address); });
    layout->addWidget(new cw::ButtonTooltip("Copy address", copy), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(new QrCodeView(address), 0, Qt::AlignHCenter);
    layout->addStretch(1);
    QPushButton* close = cw::imageButton("assets/buttons/close.png", kButtonWidth, "closeButton");
    layout->addWidget(close, 0, Qt::AlignHCenter);
    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kQrDialogSize});
    dialog->setObjectName("walletQrDialog");
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    return dialog;
}

// The factory ignores its arguments and makes a new screen at each call, with the global container
// and no parent; whoever calls it has to place the widget and thereby own it.
void registerWalletList(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kWalletList, [](const QVariantList&) { return new WalletList; });
}

}  // namespace tlk::widgets::moduls::wallet
