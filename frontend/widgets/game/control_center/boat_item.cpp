/*
 * Builds a boat's card and keeps it in step with the world. The constructor creates the actions
 * from the record, loads the options into them and wraps the white face in a radial menu made from
 * both. setBoat() takes later records and either refills the existing labels with fill() or
 * rebuilds the face with render(). When a dialog closes, the actions call updateWorldData(), which
 * stores a new world, reads the options again and gives the menu new items. The menu's opening
 * callback shares ownership of the actions, which therefore point back to the card weakly.
 */
#include "widgets/game/control_center/boat_item.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/string_helper.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/common_widgets/radial_menu/vehicle_radial_menu.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/sea_map.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace cw = common_widgets;
namespace rm = common_widgets::radial_menu;
namespace vo = models::game::vehicle_options;
namespace wl = models::game::world_loop;
namespace vp = models::providers::view_providers;

namespace {

Q_LOGGING_CATEGORY(lcBoatItem, "tlk.boatitem")

constexpr qreal kTextPoints = 12;
constexpr qreal kSmallestPoints = 9;
constexpr int kPictureHeight = 50;

using helper::optionalText;
// A missing number is shown as 0.
QString number(const std::optional<std::int64_t>& n) { return QString::number(n.value_or(0)); }

// The four cities show as their codes, the two islands by their names.
QString placeName(const std::optional<std::string>& code, const std::optional<std::string>& name) {
    // Only X and Y take the name; any other code is shown as it stands, with no fallback to the
    // name.
    const QString c = optionalText(code);
    return c == "X" || c == "Y" ? optionalText(name) : c;
}

// The mask drops the alpha byte and the padding keeps leading zeros: 0xFF004A5B becomes #004a5b.
// Unpadded it would be 4a5b, which is not the same colour.
QString colourStyle(QRgb colour) { return QString("color: #%1;").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0')); }

QLabel* cardLabel(const QString& text, bool bold, QRgb colour, const QString& objectName) {
    QLabel* label = cw::plainLabel(text, cw::dialogFont(kTextPoints, bold), Qt::AlignLeft | Qt::AlignVCenter,
                                   objectName);
    label->setWordWrap(false);
    cw::setOwnStyle(label, colourStyle(colour));
    return label;
}

// The white card the bands sit on.
class CardFace : public QWidget {
public:
    CardFace() {
        setObjectName("boatCard");
        setMinimumSize(220, 120);
    }
    QSize sizeHint() const override { return {240, 130}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset centres the one-pixel outline inside the widget; on the bare
        // rectangle half of its width would be clipped at the edges.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        painter.fillPath(path, Qt::white);
        painter.setPen(QColor::fromRgba(BoatItem::kTextColour));
        painter.drawPath(path);
    }
};

// A row of a regular label and its bold value, which `value` receives.
QWidget* statLine(const QString& label, QLabel*& value, const QString& objectName) {
    // The leading stretch pushes label and value to the right. The value label starts empty and is
    // written by fill(); the pointer handed out is valid until the next render() deletes the row.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    layout->addWidget(cardLabel(label, false, BoatItem::kTextColour, objectName + "Label"));
    value = cardLabel(QString(), true, BoatItem::kTextColour, objectName);
    layout->addWidget(value);
    return row;
}


// The boat actions hosted by a card: the dialogs' ends reload the world and
// the options; a journey closes the control centre once the group it was
// opened for has no other boat.
class CardBoatActions final : public BoatActions {
public:
    // Reads the record through the card, so the card's boat_ must be initialised before the
    // actions are made.
    CardBoatActions(BoatItem& card, bool isPirate, std::function<void()> closeControlCentre)
        : BoatActions(optionalText(card.boat().base ? card.boat().base->code : std::nullopt),
                      optionalText(card.boat().base ? card.boat().base->label : std::nullopt), isPirate,
                      card.boat().isAnchored.value_or(false), optionalText(card.boat().anchoredAt)),
          card_(&card),
          closeControlCentre_(std::move(closeControlCentre)) {}

protected:
    void finish() override {}
    void dialogClosed() override {
        // The actions can outlive the card, for instance when the list is rebuilt under an open
        // dialog; the QPointer is then null and the reload is skipped.
        if (card_) card_->updateWorldData();
    }
    // Reloading hangs on dialogClosed alone, so this hook and the two other empty ones here have
    // nothing to do.
    void embarkDialogClosed() override {}
    void disabledClicked() override {}
    void leaveForInventory() override { closeControlCentre(); }
    void repaired() override {}
    void journeyStarted() override {
        const QString group = frontend::globalStateContainer().read(sea_map_providers::selectedBoatGroupProvider).value();
        // An empty group means the control centre was not opened for a group, so it stays open.
        if (group.isEmpty()) return;
        // The world from before the journey still counts the boat just sent.
        const auto& world = frontend::globalStateContainer().read(vp::worldLoopProvider).value();
        // Counts the boats anchored at the group's place. With two, one remains after this
        // departure and the centre stays open; with one, it closes. A missing world or boat list
        // counts as 0 and closes it too.
        const auto boats = world && world->vechicles ? std::ranges::count_if(*world->vechicles, [&](const wl::Vechicle& b) {
            return optionalText(b.anchoredAt) == group;
        }) : 0;
        if (boats <= 1) closeControlCentre();
    }
    void writePanel(rm::InfoPanelPtr panel) const override {
        frontend::globalStateContainer().read(rm::providers::vehicleInfoWidgetProvider).set(std::move(panel));
    }
    // Asked through the card each time, so a record given by setBoat() is reflected at once; there
    // is no health once the card is gone.
    std::optional<Health> health() const override {
        if (!card_) return std::nullopt;
        return Health{card_->boat().health.value_or(0), card_->boat().maxHealth.value_or(0)};
    }
    bool embarkShowsHealth() const override { return true; }
    QWidget* hostWidget() const override { return card_; }

private:
    void closeControlCentre() {
        // Calling an empty std::function would throw, so a card made without a closer simply does
        // nothing here.
        if (closeControlCentre_) closeControlCentre_();
    }

    QPointer<BoatItem> card_;
    std::function<void()> closeControlCentre_;
};

// A failed request and an undecodable answer both give nothing, and only a log line cut to 200
// characters tells of it. The callers then leave the actions' options untouched: the initial ones
// in the constructor, the last ones read in updateWorldData().
std::optional<vo::VehicleOptions> readOptions(const QString& code) {
    const auto answer = api::Backend::instance().game().gGetVehicleOptions(code);
    auto options = answer ? vo::vehicleOptionsFromJson(answer->toStdString())
                          : Result<vo::VehicleOptions>(fail(answer.error()));
    if (!options) {
        qCWarning(lcBoatItem).noquote() << "the options of boat" << code
                                        << "could not be read:" << answerText(answer).left(200);
        return std::nullopt;
    }
    return std::move(*options);
}

// Prefers the application's window, then the primary screen's available area; with neither, the
// size is invalid.
QSize windowSize() {
    if (QWidget* window = cw::DialogHost::applicationContext()) return window->size();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableSize() : QSize();
}

}  // namespace

// A lower-band text: 12 points, smaller down to 9 when its room is short,
// then cut with an ellipsis within `lines` lines.
class BoatCardLabel : public QLabel {
public:
    BoatCardLabel(QString text, int lines, QRgb colour, const QString& objectName)
        : full_(std::move(text)), lines_(lines) {
        setObjectName(objectName);
        // Plain text keeps markup characters in a boat's name literal.
        setTextFormat(Qt::PlainText);
        setWordWrap(lines > 1);
        cw::setOwnStyle(this, colourStyle(colour));
        setFont(cw::dialogFont(kTextPoints));
        QLabel::setText(full_);
    }

    void setFullText(const QString& text) {
        // An unchanged text skips the layout request and the measuring, which matters because
        // fill() runs on each refresh.
        if (text == full_) return;
        full_ = text;
        // The hint depends on the text, so the layout must be told. fit() is still called
        // directly, because the width may stay the same and then no resize event would come.
        updateGeometry();
        fit();
    }

    // It asks for room for the whole text at full size and takes less.
    QSize sizeHint() const override {
        // Measured on the full text at 12 points, not on what is shown now. A label that has
        // shrunk or been cut would otherwise ask for less room and never get its width back.
        const QFontMetrics metrics(cw::dialogFont(kTextPoints));
        return {metrics.horizontalAdvance(full_) + 2, metrics.height() * (lines_ > 1 ? 2 : 1)};
    }
    // The small width lets the layout squeeze the label, which fit() then answers with a smaller
    // font or an ellipsis.
    QSize minimumSizeHint() const override { return {10, sizeHint().height()}; }
    // A word-wrapping QLabel would tie its height to its width; switched off, the layout goes by
    // the hints above.
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The font and text set by fit() do not enter into sizeHint(), so fitting does not change
        // what the label asks of its layout.
        fit();
    }

private:
    bool fits(const QFontMetricsF& metrics, const QString& s, int width) const {
        if (lines_ == 1) return metrics.horizontalAdvance(s) <= width;
        // The rectangle is far taller than needed so that only the width limits the wrapping; the
        // 0.5 absorbs rounding in the height comparison.
        const QRectF r = metrics.boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, s);
        return r.height() <= metrics.lineSpacing() * lines_ + 0.5;
    }
    void fit() {
        const int width = std::max(1, contentsRect().width());
        // Each fit starts again at 12, so a label that gains room grows back. The size falls in
        // half points, 12, 11.5 and so on to 9, and stops there even if the text is still too
        // long.
        qreal points = kTextPoints;
        while (points > kSmallestPoints && !fits(QFontMetricsF(cw::dialogFont(points)), full_, width)) points -= 0.5;
        const QFont font = cw::dialogFont(points);
        const QFontMetricsF metrics(font);
        QString shown = full_;
        // Characters are dropped from the end until the rest fits together with the ellipsis; in
        // the narrowest case the ellipsis alone is left.
        if (!fits(metrics, shown, width)) {
            while (!shown.isEmpty() && !fits(metrics, shown + "…", width)) shown.chop(1);
            shown += "…";
        }
        setFont(font);
        QLabel::setText(shown);
    }

    // The uncut text. QLabel's own text may be shortened, so changes must go through
    // setFullText(); a plain setText() would be overwritten at the next resize.
    QString full_;
    int lines_;
};

BoatItem::Shape BoatItem::shapeOf(const wl::Vechicle& boat) {
    // A missing flag counts as false, so a boat without isAnchored is laid out as sailing.
    return {boat.isAnchored.value_or(false), boat.hasFish.value_or(false), boat.hasResource.value_or(false)};
}

BoatItem::BoatItem(wl::Vechicle boat, std::function<void()> closeControlCentre, QWidget* parent)
    : QWidget(parent), boat_(std::move(boat)), card_(new CardFace) {
    setObjectName("boatItem");
    const auto& world = frontend::globalStateContainer().read(vp::worldLoopProvider).value();
    // Without a stored world or a profession the card shows the fishing boat.
    pirate_ = world && world->proffesion && world->proffesion->code == "PIRATE";
    // The order matters from here: the actions need boat_ and pirate_, and the menu below builds
    // its items from the actions' options, which must be loaded by then.
    actions_ = std::make_shared<CardBoatActions>(*this, pirate_, std::move(closeControlCentre));
    if (auto options = readOptions(actions_->code())) actions_->options = std::move(*options);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto actions = actions_;
    menu_ = new rm::VehicleRadialMenu(
        card_, actions_->menuItems(),
        [actions](std::function<void()> ready) {
            // The panel provider is shared between cards, so this boat's default panel is written
            // before ready() is called.
            actions->writeDefaultPanel();
            ready();
        },
        [] {}, kMenuDuration, windowSize());
    layout->addWidget(menu_);
    // render() fetches this layout from the card without a null check, so it must be installed
    // first.
    new QVBoxLayout(card_);
    render();
}

BoatItem::~BoatItem() = default;

void BoatItem::setBoat(wl::Vechicle boat) {
    boat_ = std::move(boat);
    // The sea map rewrites the world many times while the page is open;
    // rebuilding every card's face each time is what made refreshes slow.
    if (shapeOf(boat_) == shape_) fill();
    else render();
}

void BoatItem::render() {
    auto* layout = static_cast<QVBoxLayout*>(card_->layout());
    // Deleting the two bands deletes their labels as well, so the label members dangle until they
    // are assigned again below. On the first call the layout is empty.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    layout->setContentsMargins(10, 6, 10, 6);
    layout->setSpacing(2);
    // Recorded before the face is built, because fill() and the next setBoat() judge the face by
    // it.
    shape_ = shapeOf(boat_);
    const bool anchored = shape_.anchored;
    const QRgb colour = anchored ? kAnchoredColour : kTextColour;
    // The anchored face has neither label, and the old ones have just been deleted.
    destination_ = nullptr;
    progress_ = nullptr;

    auto* upper = new QWidget;
    auto* upperRow = new QHBoxLayout(upper);
    upperRow->setContentsMargins(0, 0, 0, 0);
    auto* picture = new cw::PictureView(pirate_ ? "assets/constructs/13-pirate-boat.png"
                                                : "assets/constructs/13-fishing-boat.png",
                                        "boatPicture");
    // Multiplying first gives 50 * 3 / 2 = 75 wide by 50 high; 3 / 2 on its own would be 1 in
    // integers.
    picture->setFixedSize(kPictureHeight * 3 / 2, kPictureHeight);
    upperRow->addWidget(picture, 0, Qt::AlignVCenter);
    auto* stats = new QVBoxLayout;
    stats->setSpacing(0);
    stats->addWidget(statLine("Inv(max): ", capacity_, "capacity"));
    stats->addWidget(statLine("HP: ", health_, "health"));
    stats->addWidget(statLine("Crew: ", crew_, "crew"));
    upperRow->addLayout(stats, 1);
    // The stretch of 8 against the lower band's 5 divides the card's height between the two.
    layout->addWidget(upper, 8);

    auto* lower = new QWidget;
    auto* lines = new QVBoxLayout(lower);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    auto* first = new QHBoxLayout;
    name_ = new BoatCardLabel(QString(), 2, colour, "name");
    level_ = new BoatCardLabel(QString(), 1, kTextColour, "level");
    // The name takes the spare width, so the level stays at the right edge and a long name shrinks
    // or wraps.
    first->addWidget(name_, 1);
    first->addWidget(level_, 0, Qt::AlignRight);
    lines->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(4);
    location_ = new BoatCardLabel(QString(), 1, colour, "location");
    second->addWidget(location_);
    if (anchored) {
        second->addWidget(new BoatCardLabel("anchor", 1, colour, "anchor"));
    } else {
        destination_ = new BoatCardLabel(QString(), 1, colour, "destination");
        progress_ = new BoatCardLabel(QString(), 1, colour, "progress");
        second->addWidget(new BoatCardLabel("→", 1, colour, "arrow"));
        second->addWidget(destination_);
        second->addWidget(progress_);
    }
    second->addStretch(1);
    const bool fish = shape_.fish;
    const bool resources = shape_.resources;
    if (fish || resources) {
        // Fish and resources together get the mixed picture, 33 by 22; a single kind gets its own
        // at 24 by 16.
        const char* path = fish && resources ? "assets/constructs/mixed-cargo.png"
                           : fish            ? "assets/fishes/15-salmon.png"
                                             : "assets/constructs/fe.png";
        const int height = fish && resources ? 22 : 16;
        auto* cargo = new cw::PictureView(path, "cargo");
        cargo->setFixedSize(height * 3 / 2, height);
        second->addWidget(cargo, 0, Qt::AlignVCenter);
    }
    lines->addLayout(second);
    layout->addWidget(lower, 5);
    // The labels were made empty, so the texts go in once they all exist.
    fill();
}

// Expects a face built for the record's shape, which is why setBoat() compares the shapes before
// calling it directly.
void BoatItem::fill() {
    capacity_->setText(number(boat_.maxInventoryCapacity));
    health_->setText(number(boat_.health) + "/" + number(boat_.maxHealth));
    crew_->setText(number(boat_.crewCount));
    name_->setFullText(optionalText(boat_.base ? boat_.base->label : std::nullopt));
    level_->setFullText("Lvl: " + number(boat_.base ? boat_.base->level : std::nullopt));
    if (shape_.anchored) {
        location_->setFullText(placeName(boat_.anchoredAt, boat_.anchoringPointName));
        // The return is needed: destination_ and progress_ are null on an anchored face.
        return;
    }
    // A sailing boat without a route is filled from an empty one, so its labels do not keep the
    // previous record's texts.
    const wl::Route route = boat_.route ? *boat_.route : wl::Route{};
    location_->setFullText(placeName(route.startPoint, route.startPointName));
    destination_->setFullText(placeName(route.destinationPoint, route.destinationPointName));
    progress_->setFullText(number(route.distanceDone) + "%");
}

// Leaves boat_ and the face alone; those change only when setBoat() brings a new record.
void BoatItem::updateWorldData() {
    auto& store = frontend::globalStateContainer();
    const auto answer = api::Backend::instance().game().gGetWorld();
    auto world = answer ? wl::worldLoopFromJson(answer->toStdString()) : Result<wl::WorldLoop>(fail(answer.error()));
    if (!world) {
        qCWarning(lcBoatItem).noquote() << "the world could not be read:" << answerText(answer).left(200);
        return;
    }
    // A new object replaces the stored one, so a holder of the old pointer keeps an unchanged
    // world. The dirty flag follows, so a redraw it causes finds the new world.
    store.read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(std::move(*world)));
    store.read(vp::localIsDirtyProvider).set(true);
    auto options = readOptions(actions_->code());
    if (!options) return;
    actions_->options = std::move(*options);
    // The items were made from the earlier options, so they are made again once the new ones are
    // in place.
    menu_->setItems(actions_->menuItems());
}

}  // namespace tlk::widgets::game
