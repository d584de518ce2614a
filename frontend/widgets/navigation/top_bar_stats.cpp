/*
 * Fills the right-hand column with the balance, the players online and the meld bar. refresh()
 * reads the snapshot and the unit preference and updates the three widgets. The balance label has
 * two further paths through eventFilter(): a left click inverts the preference, whose change
 * signal leads back to refresh(), and a resize fits the font again. The label's "ready" property
 * carries the wallet state from refresh() to fitBalance(), so a resize needs no look at the store.
 */
#include "widgets/navigation/top_bar_stats.h"

#include "helper/currency_helper.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/navigation/stat_widgets.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tlk::widgets::navigation {

namespace {

namespace gd = models::providers::game_data_provider;
using models::providers::preferences::sharedPrefsProvider;

constexpr const char* kHiddenBalance = "---,----";
const QColor kMeldColour(0x7C, 0x4D, 0xFF);

// The object name matters beyond lookup: the style sheets here select their label by it.
QLabel* statLabel(const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

}  // namespace

// Before the first full sync no balance was ever computed: showing 0 would
// tell the player the wallet is empty.
bool TopBarStats::isWalletReady(const QString& walletStatus) { return gd::isWalletStatusReady(walletStatus); }

TopBarStats::TopBarStats(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("topBarStats");
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 8);
    column->setSpacing(6);

    balance_ = statLabel("balance");
    balance_->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so clicks are caught by the event filter, which also sees the
    // label's resizes.
    balance_->installEventFilter(this);
    balanceTip_ = new common_widgets::ButtonTooltip(QString(), balance_);
    column->addWidget(new StatBox("assets/icons/bitcoin-cash.png", balanceTip_, "balanceBox"));

    online_ = statLabel("playersOnline");
    online_->setStyleSheet("QLabel#playersOnline { color: white; font-weight: bold; font-size: 11pt; }");
    column->addWidget(new StatBox("assets/icons/users-online.png",
                                  new common_widgets::ButtonTooltip("Players online", online_), "onlineBox"));

    meldBar_ = new ProgressBarView("meldBar");
    column->addWidget(new StatBox("assets/icons/meld-header-icon.png",
                                  new common_widgets::ButtonTooltip("Meld count", meldBar_), "meldBox"));

    frontend::watch(container_.read(gd::gameDataProvider), this, [this] { refresh(); });
    connect(&container_.read(sharedPrefsProvider), &frontend::ObservableBase::changed, this, [this] { refresh(); });
}

QString TopBarStats::balanceTooltip() const { return balanceTip_->message(); }

// Writes the preference only. The text follows through the change signal connected in the
// constructor, so the label and the stored unit cannot be set apart from each other here.
void TopBarStats::tapBalance() {
    auto& prefs = container_.read(sharedPrefsProvider);
    prefs.setShowSatoshi(!prefs.showSatoshi());
}

bool TopBarStats::eventFilter(QObject* watched, QEvent* event) {
    if (watched == balance_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        tapBalance();
        // The release is consumed, while a resize is passed on below because the label still has
        // to handle it.
        return true;
    }
    if (watched == balance_ && event->type() == QEvent::Resize) fitBalance();
    return QWidget::eventFilter(watched, event);
}

void TopBarStats::refresh() {
    const auto& snapshot = container_.read(gd::gameDataProvider).value();
    const bool showSatoshi = container_.read(sharedPrefsProvider).showSatoshi();
    // Mixing the optional with nullopt yields a temporary copy, which the const reference keeps
    // alive until the end of the function. The same holds for the network and meld records.
    const auto& wallet = snapshot ? snapshot->wallet : std::nullopt;
    // A missing wallet or status is passed on as an empty status, so isWalletReady() alone decides
    // what that means.
    const bool ready = isWalletReady(QString::fromStdString(wallet ? wallet->walletStatus.value_or("") : ""));

    // Without a wallet record there is no balance to show, not a balance of 0.
    const QString balance = !ready    ? QString(kHiddenBalance)
                            : !wallet ? QString()
                                      : helper::CurrencyHelper::getStringValue(wallet->balanceInSatoshi, showSatoshi);
    // Both are compared because the state can change while the text does not, and colour and
    // alignment depend on the state. The property must be set before fitBalance(), which reads it.
    if (balance_->text() != balance || balance_->property("ready").toBool() != ready) {
        balance_->setProperty("ready", ready);
        balance_->setText(balance);
        balance_->setAlignment((ready ? Qt::AlignRight : Qt::AlignHCenter) | Qt::AlignVCenter);
        fitBalance();
    }
    // The hint names the unit a tap would switch to, not the one shown. It is set outside the
    // comparison above, since it depends on the preference too.
    balanceTip_->setMessage(!ready         ? "Balance unknown until the wallet has synced"
                            : showSatoshi ? "Show BCH"
                                          : "Show Sat");

    const auto& network = snapshot ? snapshot->network : std::nullopt;
    const auto peers = network ? network->noOfConnectedPeers : std::nullopt;
    // An unknown number of peers gives an empty text, so that it is not mistaken for 0 players.
    const QString online = peers ? QString::number(*peers) : QString();
    if (online_->text() != online) online_->setText(online);

    const auto& meld = snapshot ? snapshot->meldInfo : std::nullopt;
    if (meld && meld->meldCount && meld->maxMeldCount) {
        const auto count = *meld->meldCount;
        const auto max = *meld->maxMeldCount;
        // No meld can be made yet: an empty bar rather than a division by 0.
        const double fraction = max > 0 ? static_cast<double>(count) / static_cast<double>(max) : 0.0;
        // 3 of 12 gives a fraction of 0.25 and the label "3/12". A count above the maximum shows a
        // full bar, as setState() clamps the fraction, while the label keeps the real numbers.
        meldBar_->setState(fraction, QString("%1/%2").arg(count).arg(max), kMeldColour);
    } else {
        meldBar_->setState(0, QString(), kMeldColour);
    }
}

// Tries sizes from 13 points down in steps of 0.5 and stops at the first that fits the label's
// width. The last size tried is 10.5; if that is too wide as well, 10 is used without measuring,
// and a longer text may be cut off.
void TopBarStats::fitBalance() {
    const bool ready = balance_->property("ready").toBool();
    QFont font = balance_->font();
    // Bold has to be set before measuring, because bold text usually runs wider.
    font.setBold(true);
    qreal points = kLargestPoints;
    // The amount shrinks to fit its box, down to the smallest size.
    for (; points > kSmallestPoints; points -= 0.5) {
        font.setPointSizeF(points);
        if (QFontMetrics(font).horizontalAdvance(balance_->text()) <= balance_->width()) break;
    }
    font.setPointSizeF(points);
    balance_->setFont(font);
    // The unknown balance's red is a light shade: it reads on the box's dark
    // plate.
    balance_->setStyleSheet(ready ? "QLabel#balance { color: white; }" : "QLabel#balance { color: #FF8A80; }");
}

}  // namespace tlk::widgets::navigation
