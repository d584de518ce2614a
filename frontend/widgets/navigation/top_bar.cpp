/*
 * Lays out the top bar once and afterwards only rewrites what its widgets show. The constructor
 * builds the children, connects five store observables to refresh() and calls it once for the
 * first fill. refresh() derives the cool-down line, the menu items and the sea switches from the
 * store, through the same const getters that callers can use. Taps travel the other way, into
 * actions_. The calendar arithmetic behind the cool-down text sits in split() and getRemaining()
 * and needs no widget.
 */
#include "widgets/navigation/top_bar.h"

#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/fish_button.h"
#include "widgets/navigation/app_bar_item.h"
#include "widgets/navigation/resources_stats.h"
#include "widgets/navigation/stat_widgets.h"
#include "widgets/navigation/top_bar_stats.h"
#include "widgets/navigation/user_info.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::navigation {

namespace {

namespace ev = models::providers::event_provider;
namespace gd = models::providers::game_data_provider;
namespace vp = models::providers::view_providers;

// Years, months, weeks, days, hours, minutes, seconds.
constexpr std::array<const char*, 7> kUnitLetters{"y", "mo", "w", "d", "h", "m", "s"};
// Length of each unit in milliseconds, with the same indexes as kUnitLetters. Years and months
// vary in length and hold 0, so this table must not be used as a divisor below index 2.
constexpr std::array<qint64, 7> kUnitMs{0, 0, 7 * 86'400'000LL, 86'400'000LL, 3'600'000LL, 60'000LL, 1'000LL};

// A duration broken into units, indexed like kUnitLetters; each unit holds what the larger ones
// left over.
struct Span {
    std::array<qint64, 7> units{};
    qint64 restMs = 0;  // below a second
};

// The span from `start` to `end`: whole years and months along the calendar,
// then the fixed-length units.
Span split(const QDateTime& start, const QDateTime& end) {
    Span span;
    // The difference of the year numbers can be one too many, so it is lowered until the
    // anniversary no longer passes the end. From 15 December 2023 to 10 January 2025 it starts at
    // 2 and drops to 1, which puts the cursor at 15 December 2024.
    qint64 years = end.date().year() - start.date().year();
    while (years > 0 && start.addYears(int(years)) > end) --years;
    QDateTime cursor = start.addYears(int(years));
    // Months are counted from the cursor in the same way. From 15 December 2024 to 10 January 2025
    // the numbers give 12 + 1 - 12 = 1, but 15 January is past the end, so 0 remain and the 26
    // days become 3 weeks and 5 days.
    qint64 months = (end.date().year() - cursor.date().year()) * 12 + end.date().month() - cursor.date().month();
    while (months > 0 && cursor.addMonths(int(months)) > end) --months;
    cursor = cursor.addMonths(int(months));
    span.units[0] = std::max<qint64>(years, 0);
    span.units[1] = std::max<qint64>(months, 0);
    qint64 ms = std::max<qint64>(cursor.msecsTo(end), 0);
    for (std::size_t u = 2; u < kUnitMs.size(); ++u) {
        span.units[u] = ms / kUnitMs[u];
        ms %= kUnitMs[u];
    }
    span.restMs = ms;
    return span;
}

// One row of the menu table. The pointers to members let refresh() treat the rows alike: `counter`
// selects the unread count, null for an item without one, and `action` the call made on a tap. A
// row's index plus 1 is its menu number, so reordering rows also changes which item is
// highlighted.
struct MenuEntry {
    const char* objectName;
    const char* label;
    const char* icon;
    const char* activeIcon;
    std::int64_t ev::EventCounters::*counter;
    void (MenuActions::*action)();
};

// Home's pictures follow the eco-system; refresh() chooses them.
constexpr std::array<MenuEntry, 7> kMenu{{
    {"menuHome", "Home", "assets/icons/home-non-active.png", "assets/icons/home-active.png", nullptr,
     &MenuActions::home},
    {"menuMarket", "Market", "assets/icons/market-non-active.png", "assets/icons/market-active.png",
     &ev::EventCounters::listingCounter, &MenuActions::market},
    {"menuInventory", "Inventory", "assets/icons/inventory-non-active.png", "assets/icons/inventory-active.png",
     &ev::EventCounters::inventoryCounter, &MenuActions::inventory},
    {"menuShop", "Shop", "assets/icons/shop-non-active.png", "assets/icons/shop-active.png", nullptr,
     &MenuActions::shop},
    {"menuWallet", "Wallet", "assets/icons/wallet-non-active.png", "assets/icons/wallet-active.png",
     &ev::EventCounters::walletCounter, &MenuActions::wallet},
    {"menuAchievements", "Achievements", "assets/icons/achievements-non-active.png",
     "assets/icons/achievements-active.png", &ev::EventCounters::achievementCounter, &MenuActions::achievements},
    {"menuSettings", "Settings", "assets/icons/settings-non-active.png", "assets/icons/settings-active.png", nullptr,
     &MenuActions::settings},
}};

}  // namespace

// Splits the span, keeps a window of at most four units and rounds what lies below it. Units that
// are zero inside the window are left out: 3605 seconds give "1h 5s", not "1h 0m 5s".
QString TopBar::getRemaining(std::int64_t seconds, const QDateTime& now) {
    if (seconds < 1) return {};
    QDateTime end = now.addSecs(seconds);
    Span span = split(now, end);
    std::size_t largest = 0;
    std::size_t smallest = 0;
    // Rounding may fill a unit and carry into larger ones; the span is split
    // again from its new end, where nothing is left below the smallest unit.
    for (int pass = 0; pass < 3; ++pass) {
        largest = 0;
        while (largest < span.units.size() && span.units[largest] == 0) ++largest;
        if (largest == span.units.size()) return {};
        // The window ends three units below the largest, or at seconds. Its index is therefore at
        // least 3, so the zero entries of kUnitMs for years and months are never used for
        // rounding.
        smallest = std::min<std::size_t>(largest + 3, span.units.size() - 1);
        qint64 below = span.restMs;
        for (std::size_t u = smallest + 1; u < span.units.size(); ++u) below += span.units[u] * kUnitMs[u];
        // Less than half of the smallest unit is dropped; half or more moves the end up to the
        // next whole unit. One week and 30 seconds has minutes as its smallest unit, and 2 *
        // 30,000 is not below 60,000, so it becomes "1w 1m".
        if (below == 0 || 2 * below < kUnitMs[smallest]) break;
        end = end.addMSecs(kUnitMs[smallest] - below);
        // Splitting again lets a carry run through: 1w 6d 23h 59m 45s gains 15 seconds and becomes
        // "2w". The largest unit may change with it, so the next pass picks the window anew.
        span = split(now, end);
    }
    QStringList parts;
    for (std::size_t u = largest; u <= smallest; ++u)
        if (span.units[u] != 0) parts << QString::number(span.units[u]) + kUnitLetters[u];
    return parts.join(' ');
}

// An empty clock is replaced here, so clock_ can be called without a check. The child pointers
// have no initial value, which is why refresh() may run only after all of them are built.
TopBar::TopBar(frontend::GlobalStateContainer& container, Clock clock, api::Backend& backend, QWidget* parent)
    : QWidget(parent),
      container_(container),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTime(); })),
      actions_(container, backend) {
    setObjectName("topBar");
    setFixedHeight(kHeight);
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(6, 0, 8, 0);
    bar->setSpacing(0);

    auto* block = new QWidget;
    block->setObjectName("menuBlock");
    block->setFixedWidth(kBlockWidth);
    auto* blockRow = new QHBoxLayout(block);
    blockRow->setContentsMargins(0, 0, 0, 0);
    blockRow->setSpacing(0);
    seaSwitches_ = buildSeaSwitches();
    // While the switches are hidden the layout gives their width to the menu column, so the items
    // spread over the whole block.
    blockRow->addWidget(seaSwitches_, 0, Qt::AlignBottom);

    auto* menuColumn = new QVBoxLayout;
    menuColumn->setContentsMargins(0, 4, 0, 0);
    menuColumn->setSpacing(0);
    coolDown_ = new QLabel;
    coolDown_->setObjectName("coolDown");
    coolDown_->setTextFormat(Qt::PlainText);
    coolDown_->setAlignment(Qt::AlignCenter);
    coolDown_->setFixedHeight(22);
    // Scoped to the label, as every widget's own style is: the tooltip keeps
    // the game's one look.
    coolDown_->setStyleSheet("QLabel#coolDown { color: white; font-weight: bold; font-size: 11pt; }");
    menuColumn->addWidget(coolDown_);
    auto* menuRow = new QHBoxLayout;
    menuRow->setSpacing(0);
    // Evenly spaced: the same space before, between and after the items.
    menuRow->addStretch();
    menuRow->addWidget(new common_widgets::FishButton(nullptr, container_));
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
        menuRow->addStretch();
        // Items start with just their object name; refresh() supplies label, pictures, counter and
        // action.
        items_[i] = new AppBarItemView(kMenu[i].objectName);
        menuRow->addWidget(items_[i]);
    }
    menuRow->addStretch();
    menuColumn->addLayout(menuRow, 1);
    blockRow->addLayout(menuColumn, 1);
    bar->addWidget(block);

    bar->addStretch();
    resources_ = new ResourcesStats(container_);
    bar->addWidget(resources_);
    bar->addSpacing(6);
    userInfo_ = new UserInfo(container_);
    bar->addWidget(userInfo_);
    bar->addSpacing(20);
    stats_ = new TopBarStats(container_);
    bar->addWidget(stats_);

    // Each source triggers the same full refresh(). With `this` as the connection's context, the
    // connections end with the bar.
    for (const frontend::ObservableBase* source :
         {static_cast<const frontend::ObservableBase*>(&container_.read(gd::gameDataProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(navigation_bloc::activeMenuProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(gd::ecoSystemProvider)),
          // Counters and the world record show as soon as they change, not
          // only with the next snapshot.
          static_cast<const frontend::ObservableBase*>(&container_.read(ev::eventCountProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(vp::worldLoopProvider))})
        connect(source, &frontend::ObservableBase::changed, this, [this] { refresh(); });
    // The signals report later changes only, so the present state has to be read once here.
    refresh();
}

// Returns the column without a parent; adding it to the block's layout gives it one. Only the news
// feed picture is set here, since it never changes. The other two buttons stay without a picture
// until refresh(), and professionTip_ is kept because its message changes with the profession.
QWidget* TopBar::buildSeaSwitches() {
    auto* column = new QWidget;
    column->setObjectName("seaSwitches");
    column->setFixedWidth(kNewsFeedWidth);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 4);
    layout->setSpacing(2);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    profession_ = pictureButton("professionSwitch", QSize(kSwitchSize, kSwitchSize));
    professionTip_ = new common_widgets::ButtonTooltip(QString(), profession_);
    ecoSystem_ = pictureButton("ecoSystemSwitch", QSize(kSwitchSize, kSwitchSize));
    row->addStretch();
    row->addWidget(professionTip_);
    row->addWidget(new common_widgets::ButtonTooltip("Change ecosystem", ecoSystem_));
    row->addStretch();
    layout->addLayout(row);
    newsFeed_ = pictureButton("newsFeedSwitch", QSize(kNewsFeedWidth, kNewsFeedWidth));
    setButtonPicture(newsFeed_, "assets/icons/news-feed.png");
    layout->addWidget(new common_widgets::ButtonTooltip("News feed", newsFeed_));
    connect(newsFeed_, &QPushButton::clicked, this, [this] { tapNewsFeed(); });
    connect(profession_, &QPushButton::clicked, this, [this] { tapProfession(); });
    connect(ecoSystem_, &QPushButton::clicked, this, [this] { tapEcoSystem(); });
    return column;
}

void TopBar::refresh() {
    const auto& snapshot = container_.read(gd::gameDataProvider).value();

    // A missing snapshot and a missing cool-down both count as 0, which leaves the line empty.
    const std::int64_t coolDown = snapshot ? snapshot->remainingCooldownTime.value_or(0) : 0;
    const bool chainReady = snapshot && snapshot->wallet && snapshot->wallet->chainStatus == "READY";
    // "Please wait" only while the sync is under way: a chain no peer of
    // which can be reached is said as such.
    const QString line = coolDown < 1 ? QString()
                         : chainReady ? getRemaining(coolDown)
                         : gd::chainUnreachable(snapshot.get()) ? QString(gd::kNoChainPeersText)
                                                                : QString("Syncing, please wait...");
    if (coolDown_->text() != line) coolDown_->setText(line);
    // While the chain is not ready, the hint says what the sync waits for
    // rather than let the player wait on "Syncing" alone.
    const QString tip = line.isEmpty() || chainReady ? QString() : gd::chainWaitLine(snapshot.get());
    // The plain text is kept for the comparison and for coolDownTooltip(); the label itself gets
    // the escaped form.
    if (coolDownTip_ != tip) {
        coolDownTip_ = tip;
        // Escaped: the reason is the backend's text and shows as written.
        coolDown_->setToolTip(tip.isEmpty() ? QString() : QString("<qt>%1</qt>").arg(tip.toHtmlEscaped()));
    }

    const int active = container_.read(navigation_bloc::activeMenuProvider).value();
    // Eco-system 1 keeps Home's pictures from the table; with any other value Home shows the ocean
    // pair.
    const bool lake = container_.read(gd::ecoSystemProvider).value() == 1;
    const auto& counters = container_.read(ev::eventCountProvider).value();
    for (std::size_t i = 0; i < kMenu.size(); ++i) {
        const MenuEntry& entry = kMenu[i];
        // Menu numbers start at 1 and indexes at 0, so an active value of 2 highlights Market at
        // index 1.
        AppBarItem item{entry.label, entry.icon, entry.activeIcon, active == int(i) + 1, {}, std::nullopt};
        if (i == 0 && !lake) {
            item.icon = "assets/icons/ocean.png";
            item.activeIcon = "assets/icons/ocean-active.png";
        }
        if (entry.counter) item.counter = counters.*entry.counter;
        // The handler holds a pointer to this bar's actions_, so it must not be called after the
        // bar is gone.
        item.onTap = [actions = &actions_, action = entry.action] { (actions->*action)(); };
        items_[i]->setItem(std::move(item));
    }

    seaSwitches_->setVisible(showsSeaSwitches());
    // Runs on every refresh, yet costs little: setButtonPicture() returns early while the path is
    // the same.
    setButtonPicture(profession_, professionPicture());
    professionTip_->setMessage(professionTooltip());
    setButtonPicture(ecoSystem_, ecoSystemPicture());
}

QString TopBar::coolDownTooltip() const { return coolDownTip_; }

QString TopBar::coolDownText() const { return coolDown_->text(); }

bool TopBar::showsSeaSwitches() const {
    const auto& snapshot = container_.read(gd::gameDataProvider).value();
    return snapshot && snapshot->canGoToSee.value_or(false);
}

// An enabled switch shows the profession it leads to, not the present one: a pirate sees the
// fisherman. An unknown profession is treated like a fisherman and offers the pirate. Without a
// world record, or without permission to change, the disabled picture is shown.
QString TopBar::professionPicture() const {
    const auto& world = container_.read(vp::worldLoopProvider).value();
    if (!world || !world->canChangeProffesion.value_or(false)) return "images/game/change-profession-disabled.png";
    if (world->proffesion && world->proffesion->code == "PIRATE")
        return "images/game/change-profession-to-fisherman.png";
    return "images/game/change-profession-to-pirate.png";
}

// Tests the same conditions in the same order as professionPicture(); change both together, or the
// hint and the picture disagree.
QString TopBar::professionTooltip() const {
    const auto& world = container_.read(vp::worldLoopProvider).value();
    if (!world || !world->canChangeProffesion.value_or(false)) return "Can't change profession";
    if (world->proffesion && world->proffesion->code == "PIRATE") return "Switch to fisherman";
    return "Switch to pirate";
}

// Shows the other eco-system: home while in 2, the ocean while in 1. This is the reverse of the
// choice refresh() makes for the Home item.
QString TopBar::ecoSystemPicture() const {
    return container_.read(gd::ecoSystemProvider).value() == 2 ? "assets/icons/home-non-active.png"
                                                               : "assets/icons/ocean.png";
}

void TopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    QLinearGradient band(0, 0, 0, height());
    band.setColorAt(0, QColor(0x00, 0x4D, 0x55));
    band.setColorAt(1, QColor(0x00, 0x69, 0x6E));
    p.fillRect(rect(), band);
}

}  // namespace tlk::widgets::navigation
