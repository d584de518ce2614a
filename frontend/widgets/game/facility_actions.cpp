/*
 * Runs the player's actions on a city's factory, mine or research centre: ring items, middle
 * panel, question dialogs and backend calls. Apart from auto work, an action checks its option
 * flag, asks through a dialog, closes that dialog on a yes, calls the backend and hands the answer
 * to answered, which ends in failed or succeeded. The dialog's close separately queues
 * dialogClosed. Hooks such as writePanel and dialogClosed leave the host's part to subclasses like
 * CardFacilityActions. Callbacks hold a shared_ptr to the actions, so these outlive the click that
 * started them.
 */
#include "widgets/game/facility_actions.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "helper/string_helper.h"
#include "models/game/research_items.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/assign_work/assign_work_dialog.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/game/boat_actions.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLoggingCategory>
#include <QVBoxLayout>

namespace tlk::widgets::game {

Q_LOGGING_CATEGORY(lcFacility, "tlk.facility")

namespace rm = common_widgets::radial_menu;
namespace cw = common_widgets;
namespace wl = models::game::world_loop;
using frontend::LaterScreens;

namespace {

// The suffix starts with a space because it is appended straight to a city's code or label, as in
// "AL" + " factory". The questions are string keys, which appString turns into text when a dialog
// opens.
struct KindTexts {
    const char* suffix;
    const char* buildQuestion;
    const char* upgradeQuestion;
    const char* dismantleQuestion;
    const char* cancelQuestion;  // null: no cancel action
};

const KindTexts& texts(FacilityKind kind) {
    using helper::appStringKey;
    static const KindTexts factory{" factory", appStringKey("add_factory_text"), appStringKey("factory_upgrade_text"),
                                   appStringKey("factory_dismantle_text"), appStringKey("factory_cancel_work")};
    static const KindTexts mine{" mine", appStringKey("add_mine_text"), appStringKey("mine_upgrade_text"),
                                appStringKey("mine_dismantle_text"), nullptr};
    static const KindTexts research{" research centre", appStringKey("add_research_text"),
                                    appStringKey("research_upgrade_text"), appStringKey("research_dismantle_text"),
                                    appStringKey("research_cancel_work")};
    switch (kind) {
        case FacilityKind::FACTORY: return factory;
        case FacilityKind::MINE: return mine;
        // Leaves the switch for the final return, so a kind added without a case here would get
        // the research centre's texts.
        case FacilityKind::RESEARCH_CENTRE: break;
    }
    return research;
}

using helper::appString;

using helper::optionalText;

// The dialogs take their arguments by position, so the order al, cu, fe, ti must stay and a
// missing amount must still fill its place. A cost with only fe = 50 gives 0, 0, 50, 0, and no
// cost at all gives four zeros.
QVariantList amounts(const std::optional<models::OreAmounts>& cost) {
    const models::OreAmounts c = cost.value_or(models::OreAmounts{});
    return {QVariant::fromValue<qint64>(c.al.value_or(0)), QVariant::fromValue<qint64>(c.cu.value_or(0)),
            QVariant::fromValue<qint64>(c.fe.value_or(0)), QVariant::fromValue<qint64>(c.ti.value_or(0))};
}

QLabel* panelLabel(const QString& text, int points, const QString& objectName) {
    QLabel* label = cw::plainLabel(text, cw::dialogFont(points, true), Qt::AlignCenter, objectName);
    // Without wrapping, the size hint is the width of the whole line, which the shrinking loop in
    // panelWidget measures.
    label->setWordWrap(false);
    common_widgets::setOwnStyle(label, QStringLiteral("color: %1;").arg(cw::GamePanel::kText.name()));
    return label;
}

// The width of the ring's middle that a long title shrinks to.
constexpr int kPanelWidth = 140;

// What the panel shows, read from the world when the panel is written.
struct PanelFacts {
    QString text;
    std::optional<std::int64_t> level;
    // A working factory or research centre.
    std::optional<wl::Work> work;
    // A mine's produce icon and rate.
    QString produceIcon;
    std::optional<std::int64_t> rate;
};

// Picks one of three layouts: work in progress comes first, then a mine's produce, recognised by a
// non-empty icon path, then the plain title with an optional level. The widget is returned without
// a parent, so the caller has to take it over.
QWidget* panelWidget(const PanelFacts& facts) {
    auto* panel = new QWidget;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setAlignment(Qt::AlignCenter);
    auto picture = [column](const QString& path, int width, const char* name) {
        auto* view = new cw::PictureView(path, name);
        view->setFixedSize(width, width);
        column->addWidget(view, 0, Qt::AlignHCenter);
    };
    if (facts.work) {
        // Work without a product still gets a panel, with an empty name and picture path, and its
        // percentage.
        const wl::Base product = facts.work->product.value_or(wl::Base{});
        QLabel* name = panelLabel(optionalText(product.label), 16, "product");
        // At the top of the round middle a long name reaches past it, over
        // the dimmed screen: it stands on a plate of its own.
        common_widgets::setOwnStyle(name, QStringLiteral("color: %1; background: rgba(255, 255, 255, 210);"
                                                         " border-radius: 8px; padding: 0 6px;")
                                              .arg(cw::GamePanel::kText.name()));
        column->addWidget(name, 0, Qt::AlignHCenter);
        picture(optionalText(product.image), 70, "productImage");
        column->addWidget(
            panelLabel(QString::number(facts.work->workCompletness.value_or(0)) + "%", 16, "completeness"), 0,
            Qt::AlignHCenter);
    } else if (!facts.produceIcon.isEmpty()) {
        column->setSpacing(4);
        column->addWidget(panelLabel("Produces:", 16, "produces"), 0, Qt::AlignHCenter);
        picture(facts.produceIcon, 32, "produceIcon");
        column->addWidget(panelLabel("Level: " + QString::number(facts.level.value_or(0)), 16, "level"), 0,
                          Qt::AlignHCenter);
        column->addWidget(panelLabel("Rate: " + QString::number(facts.rate.value_or(0)), 16, "rate"), 0,
                          Qt::AlignHCenter);
    } else {
        // Starts at 24 points and tries 22, 20 and so on down to 12 until the hint is at most
        // kPanelWidth. A title still too wide at 12 stays at 12.
        QLabel* title = panelLabel(facts.text, 24, "infoPanelText");
        // A long title such as "AL research centre" shrinks to fit the ring.
        for (int points = 22; points >= 12 && title->sizeHint().width() > kPanelWidth; points -= 2)
            title->setFont(cw::dialogFont(points, true));
        column->addWidget(title, 0, Qt::AlignHCenter);
        if (facts.level)
            column->addWidget(panelLabel("Level " + QString::number(*facts.level), 16, "level"), 0, Qt::AlignHCenter);
    }
    return panel;
}

}  // namespace

// Reads the type table backwards, from kind to text. The backend calls and the picture paths use
// this same text, so a change in the table reaches both.
QString facilityKindText(FacilityKind kind) {
    return QString::fromStdString(wl::typeValues().reverse().at(kind));
}

QString facilityPicture(FacilityKind kind, std::int64_t level) {
    return "assets/constructs/" + facilityKindText(kind) + "-lvl-" + QString::number(level) + ".png";
}

QString facilityNameSuffix(FacilityKind kind) { return texts(kind).suffix; }

// A mine goes by the city code alone: for "AL" the titles are "AL" for the mine and "AL factory"
// for the factory.
QString facilityTitle(FacilityKind kind, const QString& cityCode) {
    return kind == FacilityKind::MINE ? cityCode : cityCode + facilityNameSuffix(kind);
}

// Returns a copy, so the result stays valid when the world is replaced. No world, no city list, an
// unknown code and a city without this kind all give nullopt.
std::optional<wl::Facility> findFacility(const QString& cityCode, FacilityKind kind) {
    const auto& world =
        frontend::globalStateContainer().read(models::providers::view_providers::worldLoopProvider).value();
    if (!world || !world->cities) return std::nullopt;
    const std::string code = cityCode.toStdString();
    for (const wl::City& city : *world->cities) {
        if (!city.base || city.base->code != code) continue;
        // value_or makes a copy that lives until the loop ends; a city without a list is treated
        // as having an empty one.
        for (const wl::Facility& facility : city.facilities.value_or(std::vector<wl::Facility>{}))
            if (facility.type == kind) return facility;
        // The code has matched, so the remaining cities are not searched.
        return std::nullopt;
    }
    return std::nullopt;
}

FacilityActions::FacilityActions(QString cityCode, QString cityLabel, FacilityKind kind)
    : cityCode_(std::move(cityCode)), cityLabel_(std::move(cityLabel)), kind_(kind) {}

QWidget* FacilityActions::context() const { return dialogContext(hostWidget()); }

// Icons, hover texts and the enabled state are fixed when the list is made, so changed options
// show only in a new list. A row that was enabled still has its flag checked again by the action
// itself.
std::vector<rm::RadialMenuItem> FacilityActions::menuItems() {
    const bool autoSet = options.isAutoWorkSet.value_or(false);
    const bool autoCan = options.canSetAutoWork.value_or(false);
    struct Item {
        QString icon;
        QString disabledIcon;
        QString hover;
        bool enabled;
        void (FacilityActions::*action)();
    };
    std::vector<Item> table{
        {"assets/icons/CanDismantle.png", "assets/icons/CanDismantle-non-active.png", "Dismantle",
         options.canDismantle.value_or(false), &FacilityActions::dismantle},
        {"assets/icons/CanUpgrade.png", "assets/icons/CanUpgrade-non-active.png", "Upgrade",
         options.canUpgrade.value_or(false), &FacilityActions::upgrade},
    };
    // A mine has no work to assign or cancel, so its ring keeps two items; a research centre gets
    // four and a factory five.
    if (kind_ != FacilityKind::MINE) {
        table.push_back({"assets/icons/CanAssignNewWork.png", "assets/icons/CanAssignNewWork-non-active.png",
                         "Assign\nwork", options.canAssignNewWork.value_or(false), &FacilityActions::assignWork});
        table.push_back({"assets/icons/CanCancelWork.png", "assets/icons/CanCancelWork-non-active.png",
                         "Cancel\nwork", options.canCancelWork.value_or(false), &FacilityActions::cancelWork});
    }
    // Auto work that is already on keeps the item enabled even when canSetAutoWork is false, so
    // that it can be switched off. With neither flag set the item reads "unavailable" and a click
    // ends in disabled().
    if (kind_ == FacilityKind::FACTORY) {
        table.push_back({autoSet ? "assets/icons/IsAutoWorkSet.png" : "assets/icons/CanSetAutoWork.png",
                         "assets/icons/CanSetAutoWork-non-active.png",
                         autoSet   ? "Auto work:\nON"
                         : autoCan ? "Auto work:\nOFF"
                                   : "Auto work:\nunavailable",
                         autoSet || autoCan, &FacilityActions::callAutoWork});
    }

    // The items keep the actions alive: a map menu is all that holds them.
    std::shared_ptr<FacilityActions> self = shared_from_this();
    std::vector<rm::RadialMenuItem> items;
    for (const Item& row : table) {
        rm::RadialMenuItem item;
        item.icon = row.enabled ? row.icon : row.disabledIcon;
        // The text is copied into the lambda because the table is gone by the time the pointer
        // enters the item.
        item.onEnter = [self, hover = row.hover] { self->buildInfoWidget(hover, false); };
        item.onExit = [self] { self->buildInfoWidget(self->title(), true); };
        // A null member pointer stands for a disabled row. The call goes through self.get()
        // because shared_ptr has no ->* operator.
        item.action = [self, act = row.enabled ? row.action : nullptr] {
            if (act) (self.get()->*act)();
            else self->disabled();
        };
        items.push_back(std::move(item));
    }
    return items;
}

void FacilityActions::buildInfoWidget(const QString& text, bool showInfo) const {
    PanelFacts facts;
    facts.text = text;
    // A hover label shows alone; only the title panel looks the facility up.
    if (showInfo) {
        // When the facility is not in the world, the panel falls back to the title without a
        // level.
        if (const std::optional<wl::Facility> facility = findFacility(cityCode_, kind_)) {
            const std::int64_t level = facility->base ? facility->base->level.value_or(0) : 0;
            if (kind_ == FacilityKind::MINE) {
                // This path is never empty, which makes panelWidget choose the mine layout; the
                // title text is then not shown.
                facts.produceIcon = "assets/icons/" + cityCode_ + ".png";
                facts.rate = facility->rate.value_or(0);
                facts.level = level;
            } else if (facility->work) {
                // The level stays unset because the work layout has no place for it.
                facts.work = facility->work;
            } else {
                facts.level = level;
            }
        }
    }
    // The panel is passed on as a function that builds a new widget at each call from the facts
    // copied here. A later change of the world shows only once buildInfoWidget has run again.
    writePanel(std::make_shared<const rm::InfoPanel>(rm::InfoPanel{[facts] { return panelWidget(facts); }}));
}

// The common end of the calls that change a facility, except auto work. Only the exact text "OK"
// counts as success; any other answer is raised as the error message and leads to failed, with no
// success hook run.
void FacilityActions::answered(Action action, const QString& answer) {
    if (answer != "OK") {
        raiseError(answer);
        failed();
        return;
    }
    // Build alone reports its success in a dialog. Its hook runs before that dialog and succeeded
    // after the call that shows it; the picture is that of level 1, where a new facility starts.
    if (action == Action::Build) {
        beforeBuildComplete();
        cw::showEventDialog(context(), "Facility build complete", "Your facility has been built",
                            facilityPicture(kind_, 1));
    }
    succeeded(action);
}

// Queued on the application object, so the call does not depend on a widget that may be gone,
// while the captured self keeps the actions alive until it runs.
void FacilityActions::closedLater() {
    // A yes closes its dialog first and then does its work, which the step
    // after the dialog must see (a card reads its options again).
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [self = shared_from_this()] { self->dialogClosed(); }, Qt::QueuedConnection);
}

void FacilityActions::open(const char* dialog, const QVariantList& args) {
    openRegisteredDialog(dialog, context(), args, [self = shared_from_this()] { self->closedLater(); });
}

// Makes the yes handler shared by build, upgrade and dismantle, with the method to run given as a
// member pointer. It captures self because the answer comes after the action itself has returned.
LaterScreens::FacilityConfirm FacilityActions::confirm(void (FacilityActions::*call)()) {
    // The value the dialog hands back (the kind, a level) is known here.
    return [self = shared_from_this(), call](QWidget*, cw::OverlayDialog* dialog, const QVariant&) {
        if (dialog) dialog->close();
        (self.get()->*call)();
    };
}

// A facility without a base counts as level 0. For a missing one, disabled() has already run when
// nullopt comes back, so callers just return and must not call it again.
std::optional<std::int64_t> FacilityActions::currentLevel() {
    if (const std::optional<wl::Facility> facility = findFacility(cityCode_, kind_))
        return facility->base ? facility->base->level.value_or(0) : 0;
    // Logged once per object, so repeated clicks do not fill the log.
    if (!missingLogged_) {
        missingLogged_ = true;
        qCWarning(lcFacility).noquote() << "the" << facilityKindText(kind_) << "of" << cityCode_
                                        << "is not in the world record";
    }
    disabled();
    return std::nullopt;
}

// Checks cityOptions, not options: before the facility exists, the permission and the price belong
// to the city.
void FacilityActions::build() {
    using CO = models::game::city_options::CityOptions;
    // Choosing both member pointers in one place keeps the flag and the cost on the same kind; for
    // a mine they are canAddMine and costOfAddingMine.
    const auto [flag, cost] = [this]() -> std::pair<std::optional<bool> CO::*, std::optional<models::OreAmounts> CO::*> {
        switch (kind_) {
            case FacilityKind::FACTORY: return {&CO::canAddFactory, &CO::costOfAddingFactory};
            case FacilityKind::MINE: return {&CO::canAddMine, &CO::costOfAddingMine};
            case FacilityKind::RESEARCH_CENTRE: break;
        }
        return {&CO::canAddResearchCentre, &CO::costOfAddingResearchCentre};
    }();
    if (!(cityOptions.*flag).value_or(false)) return disabled();
    QVariantList args{appString(texts(kind_).buildQuestion), facilityPicture(kind_, 1),
                      cityLabel_ + facilityNameSuffix(kind_)};
    // Adding a list with += appends its four amounts as separate arguments, not as one nested
    // list, so the kind's text and the handler follow as the eighth and ninth.
    args += amounts(cityOptions.*cost);
    args << facilityKindText(kind_) << QVariant::fromValue(confirm(&FacilityActions::callBuild));
    open(LaterScreens::kAddFacilityDialog, args);
}

void FacilityActions::callBuild() {
    answered(Action::Build,
             answerText(api::Backend::instance().game().gAddFacility(cityCode_, facilityKindText(kind_))));
}

void FacilityActions::upgrade() {
    if (!options.canUpgrade.value_or(false)) return disabled();
    // The options allow the upgrade but do not give the level; that comes from the world, which
    // may lack the facility even when the flag is set.
    const std::optional<std::int64_t> level = currentLevel();
    if (!level) return;
    // Shows the present picture beside the next: level 2 gives the paths ending in "-lvl-2.png"
    // and "-lvl-3.png".
    QVariantList args{appString(texts(kind_).upgradeQuestion), QVariant::fromValue<qint64>(*level),
                      facilityPicture(kind_, *level), facilityPicture(kind_, *level + 1)};
    args += amounts(options.costOfUpgrade);
    args << QVariant::fromValue(confirm(&FacilityActions::callUpgrade));
    open(LaterScreens::kUpgradeFacilityDialog, args);
}

void FacilityActions::callUpgrade() {
    answered(Action::Upgrade,
             answerText(api::Backend::instance().game().gUpgradeFacility(cityCode_, facilityKindText(kind_))));
}

void FacilityActions::dismantle() {
    if (!options.canDismantle.value_or(false)) return disabled();
    const std::optional<std::int64_t> level = currentLevel();
    if (!level) return;
    QVariantList args{appString(texts(kind_).dismantleQuestion), QVariant::fromValue<qint64>(*level),
                      facilityPicture(kind_, *level), cityCode_ + facilityNameSuffix(kind_)};
    // These four amounts are what the player gets back, where build and upgrade pass a cost in the
    // same places.
    args += amounts(options.dismantleGain);
    args << QVariant::fromValue(confirm(&FacilityActions::callDismantle));
    open(LaterScreens::kDismantleFacilityDialog, args);
}

void FacilityActions::callDismantle() {
    answered(Action::Dismantle,
             answerText(api::Backend::instance().game().gDismantleFacility(cityCode_, facilityKindText(kind_))));
}

// Unlike the other actions, this one asks the backend before its dialog opens, because the dialog
// needs the list of items to choose from. An answer that does not decode is raised as an error and
// no dialog opens.
void FacilityActions::assignWork() {
    if (kind_ == FacilityKind::MINE || !options.canAssignNewWork.value_or(false)) return disabled();
    auto& game = api::Backend::instance().game();
    const bool factory = kind_ == FacilityKind::FACTORY;
    const QString answer =
        answerText(factory ? game.gGetAvailabeFactoryItems(cityCode_) : game.gGetAvailableResearchItems(cityCode_));
    // "null" is a city without that facility's list: nothing to choose.
    std::optional<FacilityWorkItems> items;
    if (answer.trimmed() != "null") {
        auto decoded = factory ? models::game::factory_items::factoryItemsFromJson(answer.toStdString())
                               : models::game::research_items::researchItemsFromJson(answer.toStdString());
        if (!decoded) {
            raiseError(answer);
            return disabled();
        }
        items = std::move(*decoded);
    }
    // Both copies must be taken before `items` is moved into the dialog below. keepWorkItems gets
    // an empty list when there is none; the research dialog receives the optional itself and can
    // still tell the two apart.
    workItems = items;
    keepWorkItems(items.value_or(FacilityWorkItems{}));
    namespace aw = common_widgets::assign_work;
    auto* dialog = aw::showAssignWorkDialog(
        context(),
        [self = shared_from_this()](QWidget*, cw::OverlayDialog* dialog, const QString& code) {
            self->callAssignWork(dialog, code);
        },
        factory ? aw::WorkLists::factory(std::move(items).value_or(FacilityWorkItems{}))
                : aw::WorkLists::research(std::move(items)));
    // This dialog does not go through open(), so its close is connected by hand. The single-shot
    // connection goes away after the first signal and releases the actions it holds.
    QObject::connect(dialog, &cw::OverlayDialog::closed, QCoreApplication::instance(),
                     [self = shared_from_this()] { self->closedLater(); }, Qt::SingleShotConnection);
}

void FacilityActions::callAssignWork(cw::OverlayDialog* dialog, const QString& item) {
    if (dialog) dialog->close();
    // The call names the city and the item but no kind, so the item code has to be enough to tell
    // where the work goes.
    answered(Action::AssignWork, answerText(api::Backend::instance().game().gSetFacilityWorkItem(cityCode_, item)));
}

void FacilityActions::cancelWork() {
    const char* question = texts(kind_).cancelQuestion;
    // A mine has a null question and is refused here, before appString would read it.
    if (!question || !options.canCancelWork.value_or(false)) return disabled();
    auto* dialog = cw::showConfirmDialog(context(), appString(question), [self = shared_from_this()](cw::OverlayDialog* d) {
        // Closing comes first, as in confirm, so that the dialog is gone before the answer raises
        // an error or refreshes the host.
        d->close();
        self->callCancelWork();
    });
    QObject::connect(dialog, &cw::OverlayDialog::closed, QCoreApplication::instance(),
                     [self = shared_from_this()] { self->closedLater(); }, Qt::SingleShotConnection);
}

void FacilityActions::callCancelWork() {
    answered(Action::CancelWork,
             answerText(api::Backend::instance().game().gCancelFacilityWork(cityCode_, facilityKindText(kind_))));
}

void FacilityActions::callAutoWork() {
    // The answer is always "OK"; the hook shows the backend's state.
    auto& game = api::Backend::instance().game();
    // The set flag is tested first, so with both flags true a click switches auto work off. With
    // neither set nothing is sent, yet the hook still runs.
    if (options.isAutoWorkSet.value_or(false)) (void)game.gUnSetAutoWork(cityCode_);
    else if (options.canSetAutoWork.value_or(false)) (void)game.gSetAutoWork(cityCode_);
    autoWorkSwitched();
}

CardFacilityActions::CardFacilityActions(QString cityCode, QString cityLabel, FacilityKind kind, QWidget* card,
                                         std::function<void()> updateWorldData)
    : FacilityActions(std::move(cityCode), std::move(cityLabel), kind),
      card_(card),
      updateWorldData_(std::move(updateWorldData)) {}

// Refreshes the card after a dialog has closed, whether or not the player agreed; a card that is
// gone or a missing callback makes it do nothing.
void CardFacilityActions::dialogClosed() {
    if (card_ && updateWorldData_) updateWorldData_();
}

// Auto work opens no dialog, so no close would bring the refresh; it is run directly instead.
void CardFacilityActions::autoWorkSwitched() { dialogClosed(); }

// Called ahead of the event dialog, so the sound is requested before the message shows; a mine or
// research centre is built without it.
void CardFacilityActions::beforeBuildComplete() {
    if (kind() == FacilityKind::FACTORY) frontend::NotificationAudio::instance().playSound("facility_built.mp3");
}

// Build and dismantle change which set of options matters: a new facility has options of its own,
// while after a dismantle the city's options decide whether it can be built again. The other
// actions read nothing here and rely on the refresh in dialogClosed.
void CardFacilityActions::succeeded(Action action) {
    auto& game = api::Backend::instance().game();
    // Options that do not decode keep the ones the card had; its refresh
    // after the dialog reads them again.
    if (action == Action::Build) {
        const QString answer = answerText(game.gGetFacilityOptions(cityCode(), facilityKindText(kind())));
        if (auto read = models::game::facility_options::facilityOptionsFromJson(answer.toStdString()))
            options = std::move(*read);
    } else if (action == Action::Dismantle) {
        const QString answer = answerText(game.gGetCityOptions(cityCode()));
        if (auto read = models::game::city_options::cityOptionsFromJson(answer.toStdString()))
            cityOptions = std::move(*read);
    }
}

// Writes to a provider in the global container, so a later panel replaces this one, whichever card
// wrote it.
void CardFacilityActions::writePanel(rm::InfoPanelPtr panel) const {
    frontend::globalStateContainer().read(rm::providers::controlInfoWidgetProvider).set(std::move(panel));
}

}  // namespace tlk::widgets::game
