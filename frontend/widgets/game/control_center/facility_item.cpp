/*
 * Shows one facility slot of a city as either a build button or a facility card inside a radial
 * menu. The constructor makes the shared actions object, reads the options into it and then draws;
 * both faces take their prices or menu items from that object, so it has to exist first. New
 * fields cause a redraw without a backend call, while a finished action reloads the world and then
 * the options. Each redraw makes a new face from the stored fields and retires the old one.
 */
#include "widgets/game/control_center/facility_item.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/string_helper.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/radial_menu/control_radial_menu.h"
#include "widgets/game/boat_actions.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace cw = common_widgets;
namespace rm = common_widgets::radial_menu;
namespace wl = models::game::world_loop;
namespace vp = models::providers::view_providers;

namespace {

Q_LOGGING_CATEGORY(lcFacilityItem, "tlk.facilityitem")

using helper::optionalText;
// A missing number reads as "0", so the card never shows a blank where a figure belongs.
QString numberText(const std::optional<std::int64_t>& n) { return QString::number(n.value_or(0)); }

// Wrapping is turned off because most texts here are short facts that should stay on one line; the
// build title turns it on again for itself.
QLabel* line(const QString& s, const QString& objectName, qreal points = 12, bool bold = false,
             Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter) {
    QLabel* label = cw::plainLabel(s, cw::dialogFont(points, bold), alignment, objectName);
    label->setWordWrap(false);
    return label;
}

cw::PictureView* picture(const QString& path, const QString& objectName, QSize size) {
    auto* view = new cw::PictureView(path, objectName);
    view->setFixedSize(size);
    return view;
}

// An icon with its amount, as the build card shows a price.
QWidget* priceLine(const QString& icon, const QString& amount, const QString& objectName) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(picture(icon, objectName + "Icon", QSize(20, 20)));
    layout->addWidget(line(amount, objectName));
    layout->addStretch(1);
    return row;
}

// Falls back step by step: the application window's size, then the free area of the primary
// screen, then an invalid QSize when there is no screen either.
QSize hostWindowSize() {
    if (QWidget* window = cw::DialogHost::applicationContext()) return window->size();
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableSize() : QSize();
}

// Each suffix starts with a space because it is glued to the city label: "Build " + "Oslo" + "
// mine" gives "Build Oslo mine". The research case leaves the switch and shares the final return,
// so every path returns a text.
QString buildSuffix(FacilityKind kind) {
    switch (kind) {
        case FacilityKind::FACTORY: return " factory";
        case FacilityKind::MINE: return " mine";
        case FacilityKind::RESEARCH_CENTRE: break;
    }
    return " research";
}

}  // namespace

FacilityItem::FacilityItem(FacilityKind kind, std::optional<wl::Facility> facility, QString code, QString cityLabel,
                           QWidget* parent)
    : QWidget(parent), kind_(kind), facility_(std::move(facility)), code_(std::move(code)),
      cityLabel_(std::move(cityLabel)) {
    // From here on only the members are usable: the parameters have been moved from.
    setObjectName("facilityItem");
    // The actions hold the card weakly: a card that is gone skips its refresh.
    QPointer<FacilityItem> self(this);
    // Must come before initState(), because readOptions() and both faces dereference actions_.
    actions_ = std::make_shared<CardFacilityActions>(code_, cityLabel_, kind_, this, [self] {
        if (self) self->updateWorldData();
    });
    // The layout has to be in place before render(), which adds the face to it.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    initState();
    render();
}

FacilityItem::~FacilityItem() = default;

void FacilityItem::initState() { readOptions(isBuilt()); }

// Asks for the facility's options or for the city's, depending on `built` and not on the card's
// present state, since updateWorldData() may pass the state from before a reload. On failure it
// logs and returns, leaving the options read earlier in place.
void FacilityItem::readOptions(bool built) {
    auto& game = api::Backend::instance().game();
    if (built) {
        const auto answer = game.gGetFacilityOptions(code_, facilityKindText(kind_));
        // An answer that failed is never parsed; its error is carried into `options`, so one test
        // below covers both a failed call and unreadable JSON.
        auto options = answer ? models::game::facility_options::facilityOptionsFromJson(answer->toStdString())
                              : Result<models::game::facility_options::FacilityOptions>(fail(answer.error()));
        if (!options) {
            qCWarning(lcFacilityItem).noquote() << "the options of" << actions_->title()
                                                << "could not be read:" << answerText(answer).left(200);
            return;
        }
        actions_->options = std::move(*options);
        // The menu takes the new items in place, with no redraw, because the facility card itself
        // shows nothing from the options. While the constructor runs there is no menu yet, and
        // render() picks the items up afterwards.
        if (menu_) menu_->setItems(actions_->menuItems());
    } else {
        const auto answer = game.gGetCityOptions(code_);
        auto options = answer ? models::game::city_options::cityOptionsFromJson(answer->toStdString())
                              : Result<models::game::city_options::CityOptions>(fail(answer.error()));
        if (!options) {
            qCWarning(lcFacilityItem).noquote() << "the options of city" << code_
                                                << "could not be read:" << answerText(answer).left(200);
            return;
        }
        // Stored before any redraw, since buildCard() reads the prices from here. In the
        // constructor face_ is still null, so the first drawing is left to render() there.
        actions_->cityOptions = std::move(*options);
        // The build card shows the price it read.
        if (face_ && !isBuilt()) render();
    }
}

// Redraws even when the fields are unchanged. If the facility appears or vanishes here, the card
// changes its face using the options it already holds.
void FacilityItem::setFields(std::optional<wl::Facility> facility, QString cityLabel) {
    facility_ = std::move(facility);
    cityLabel_ = std::move(cityLabel);
    render();
}

// Runs after one of the card's own actions. The order matters: remember the state, publish the
// world, then read the options.
void FacilityItem::updateWorldData() {
    // The options to read are those of the face the card had before the
    // reload; a build or a dismantle has read the other kind already.
    const bool built = isBuilt();
    const auto answer = api::Backend::instance().game().gGetWorld();
    auto world = answer ? wl::worldLoopFromJson(answer->toStdString()) : Result<wl::WorldLoop>(fail(answer.error()));
    // A failed read leaves the shared world, the dirty flag and the options as they were.
    if (!world) {
        qCWarning(lcFacilityItem).noquote() << "the world could not be read:" << answerText(answer).left(200);
        return;
    }
    auto& store = frontend::globalStateContainer();
    // Publishing the world can bring new fields to this very card, after which isBuilt() may
    // differ from the value saved above.
    store.read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(std::move(*world)));
    store.read(vp::localIsDirtyProvider).set(true);
    readOptions(built);
}

// Replaces the face with one drawn from the current fields and options.
void FacilityItem::render() {
    // The old face may be running the click that led here (auto work), so
    // it goes later rather than now.
    if (face_) {
        // Taken out of the layout and hidden at once, so the old and new faces are never visible
        // together while the deletion is pending.
        layout()->removeWidget(face_);
        face_->hide();
        face_->deleteLater();
    }
    // The old menu lives until its deferred deletion, so the pointer would still lead to it.
    // buildCard() does not set menu_, which therefore has to be cleared here.
    menu_ = nullptr;
    face_ = isBuilt() ? facilityCard() : buildCard();
    layout()->addWidget(face_);
}

// The button is itself the container of the title, prices and pictures. It is created without a
// parent and gets one when render() adds it to the layout.
QWidget* FacilityItem::buildCard() {
    auto* block = new QPushButton;
    block->setObjectName("buildCard");
    block->setFlat(true);
    block->setCursor(Qt::PointingHandCursor);
    block->setStyleSheet("QPushButton { border: none; background: transparent; }");
    block->setMinimumHeight(120);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(4);
    auto* title = line("Build " + cityLabel_ + buildSuffix(kind_), "buildTitle", 14, true, Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    const auto& options = actions_->cityOptions;
    if (kind_ == FacilityKind::RESEARCH_CENTRE) {
        // When the options are not read or carry no price, all four amounts fall back to 0.
        const models::OreAmounts cost = options.costOfAddingResearchCentre.value_or(models::OreAmounts{});
        // Iron and aluminium fill the left column with the "Cost: " prefix, copper and titanium
        // the right one without it. With fe 100, al 50 and nothing else, the grid reads "Cost:
        // 100" and "Cost: 50" beside "0" and "0".
        auto* prices = new QGridLayout;
        prices->setSpacing(2);
        prices->addWidget(priceLine("assets/icons/Fe.png", "Cost: " + numberText(cost.fe), "costFe"), 0, 0);
        prices->addWidget(priceLine("assets/icons/al.png", "Cost: " + numberText(cost.al), "costAl"), 1, 0);
        prices->addWidget(priceLine("assets/icons/cu.png", numberText(cost.cu), "costCu"), 0, 1);
        prices->addWidget(priceLine("assets/icons/ti.png", numberText(cost.ti), "costTi"), 1, 1);
        row->addLayout(prices, 1);
    } else {
        // Factories and mines show only the iron part of their price. Either level may be missing,
        // the whole cost or its iron amount, and both cases show "Cost: 0".
        const auto& cost = kind_ == FacilityKind::FACTORY ? options.costOfAddingFactory : options.costOfAddingMine;
        row->addWidget(priceLine("assets/icons/Fe.png", "Cost: " + numberText(cost ? cost->fe : std::nullopt), "costFe"),
                       1);
    }
    row->addWidget(picture("assets/icons/level-up-arrow.png", "levelUpArrow", QSize(24, 24)));
    row->addWidget(picture(facilityPicture(kind_, 1), "levelOnePicture", QSize(70, 60)));
    layout->addLayout(row);

    // The click handler does not keep the actions alive by itself, but the locked copy holds them
    // until build() returns, even if the card goes meanwhile.
    std::weak_ptr<CardFacilityActions> actions = actions_;
    connect(block, &QPushButton::clicked, this, [actions] {
        if (auto a = actions.lock()) a->build();
    });
    return block;
}

// Requires facility_ to hold a value; render() calls it only when isBuilt() is true.
QWidget* FacilityItem::facilityCard() {
    const wl::Facility& facility = *facility_;
    // A facility without a base is still drawn, with level 0, rather than dropped.
    const wl::Base base = facility.base.value_or(wl::Base{});
    auto* card = new QWidget;
    card->setObjectName("facilityCard");
    card->setMinimumHeight(120);
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    auto* label = new cw::AutoSizeLabel(optionalText(base.label), 14, 9, 2);
    label->setObjectName("facilityLabel");
    label->setFont(cw::dialogFont(14, true));
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    layout->addWidget(line("(" + cityLabel_ + ")", "cityLabel", 11, false, Qt::AlignCenter));

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    row->addWidget(picture(optionalText(base.image), "facilityPicture", QSize(70, 60)));
    auto* facts = new QVBoxLayout;
    facts->setSpacing(0);
    facts->addWidget(line("Lvl: " + numberText(base.level), "level"));
    facts->addWidget(line("Rate: " + numberText(facility.rate), "rate"));
    const std::optional<wl::Work>& work = facility.work;
    // Product is empty both when there is no work and when the work names no product; the branches
    // below treat these differently.
    const std::optional<wl::Base> product = work ? work->product : std::nullopt;
    if (kind_ != FacilityKind::MINE && work)
        facts->addWidget(line("Work: " + numberText(work->workCompletness) + "%", "work"));
    facts->addStretch(1);
    row->addLayout(facts, 1);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    constexpr QSize kProductSize(48, 40);
    // Three cases: a mine names its ore whether or not it has work, another facility without work
    // shows the idle picture, and one with work shows its product.
    if (kind_ == FacilityKind::MINE) {
        // A mine between works shows its ore alone.
        if (product) right->addWidget(picture(optionalText(product->image), "productPicture", kProductSize), 0, Qt::AlignHCenter);
        right->addWidget(line("Ore: " + optionalText(facility.oreType), "ore", 11, false, Qt::AlignCenter));
    } else if (!work) {
        right->addWidget(picture(kind_ == FacilityKind::FACTORY ? "assets/images/game/factory-not-working.png"
                                                                : "assets/images/game/research.png",
                                 "notWorkingPicture", kProductSize),
                         0, Qt::AlignHCenter);
        right->addWidget(line("Not working", "notWorking", 11, false, Qt::AlignCenter));
    } else {
        // Work without a product still gets its picture and label, made from an empty base.
        const wl::Base shown = product.value_or(wl::Base{});
        right->addWidget(picture(optionalText(shown.image), "productPicture", kProductSize), 0, Qt::AlignHCenter);
        auto* name = new cw::AutoSizeLabel(optionalText(shown.label), 11, 11, 2);
        name->setObjectName("productLabel");
        name->setFont(cw::dialogFont(11));
        name->setAlignment(Qt::AlignCenter);
        name->setFixedWidth(90);
        right->addWidget(name);
    }
    right->addStretch(1);
    row->addLayout(right);
    layout->addLayout(row);

    std::weak_ptr<CardFacilityActions> actions = actions_;
    // The menu wraps the card and is returned in its place, so face_ and menu_ point to the same
    // widget. `ready` is called even when the actions are gone, so the menu is not left waiting
    // for an answer.
    auto* menu = new rm::ControlRadialMenu(
        card, actions_->menuItems(),
        [actions](std::function<void()> ready) {
            if (auto a = actions.lock()) a->buildInfoWidget(a->title(), true);
            ready();
        },
        [] {}, kMenuDuration, hostWindowSize());
    menu->setObjectName("facilityMenu");
    menu_ = menu;
    return menu;
}

}  // namespace tlk::widgets::game
