/*
 * Runs the player's actions on one boat, along with the helpers they share. The menu turns the
 * boat's options into buttons whose callbacks hold the object by shared pointer; a click leads to
 * an open method, which either finishes at once or goes on to a dialog or page. For repairs and
 * journeys a yes leads to a call method, which closes the question, asks the backend and reports
 * to the host through the hooks. Those answers travel as text: "OK" is success, and other text is
 * raised as an error.
 */
#include "widgets/game/boat_actions.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/compute_helper.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/backend/veh_price_to_repair.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::game {

namespace rm = common_widgets::radial_menu;
namespace vo = models::game::vehicle_options;
namespace cw = common_widgets;

namespace {

constexpr const char* kFishingBoatImage = "assets/constructs/13-fishing-boat.png";
constexpr const char* kPirateBoatImage = "assets/constructs/13-pirate-boat.png";
// The bar's range is int while health is 64-bit, so the bar shows a fraction in thousandths
// instead of the raw numbers.
constexpr int kHealthBarSteps = 1000;

using helper::appString;

using helper::optionalText;

// Replaces just the first match, where QString::replace on a string would replace them all. A text
// without the placeholder comes back unchanged.
QString replaceFirst(QString text, const QString& what, const QString& with) {
    if (const auto at = text.indexOf(what); at >= 0) text.replace(at, what.size(), with);
    return text;
}

}  // namespace

double healthFraction(std::int64_t health, std::int64_t maxHealth) {
    if (maxHealth <= 0) return 0;
    // The casts come before the division, since integers would give 0 for any health below the
    // maximum: 75 of 300 must give 0.25.
    return std::clamp(static_cast<double>(health) / static_cast<double>(maxHealth), 0.0, 1.0);
}

// A failed call and a refusal worded by the backend come out as the same kind of text, so callers
// have a single value to compare with "OK".
QString answerText(const Result<QString>& answer) {
    return answer ? *answer : QString::fromStdString(answer.error().message());
}

void raiseError(const QString& text) {
    frontend::globalStateContainer().read(models::providers::error_provider::errorProvider).raiseErrorWithParams(text);
}

void openInventoryPage(const QString& location) {
    auto& store = frontend::globalStateContainer();
    if (Status loaded = api::FetchDataApi(store).getInventoryData(location); !loaded) {
        raiseError(QString::fromStdString(loaded.error().message()));
        return;
    }
    namespace ev = models::providers::event_provider;
    namespace nav = navigation_bloc;
    // The navigation event is set last, so the city, the menu and the chat state are already in
    // the store when the page is asked for.
    store.read(models::providers::city_providers::cityProvider).set(location);
    store.read(nav::activeMenuProvider).set(3);
    store.read(ev::canHideChatProvider).set(true);
    store.read(ev::chatHiddenProvider).set(true);
    store.read(ev::eventCountProvider).resetInventoryCount();
    store.read(nav::navigationProvider).set(nav::NavigationEvents::InventoryPageClickEvent);
}

QWidget* dialogContext(QWidget* host) {
    if (QWidget* window = cw::DialogHost::applicationContext()) return window;
    return host ? host->window() : nullptr;
}

// The callback is called without a test, so it must not be empty. It may run before this function
// returns, when there is no context or no dialog appears, so callers should have nothing left to
// do after the call.
void openRegisteredDialog(const QString& name, QWidget* context, const QVariantList& args,
                          std::function<void()> closed) {
    if (!context) {
        closed();
        return;
    }
    // The registry's openers answer nothing: the dialog an opener opened is
    // the overlay that was not there before.
    auto& host = cw::DialogHost::of(context);
    // A copy taken before the opener runs, to compare with the host's list afterwards. Should an
    // opener add several dialogs, the last new one in the list is the one waited for.
    const QList<cw::OverlayDialog*> before = host.dialogs();
    frontend::LaterScreens::instance().openDialog(name, context, args);
    cw::OverlayDialog* opened = nullptr;
    for (cw::OverlayDialog* dialog : host.dialogs())
        if (!before.contains(dialog)) opened = dialog;
    if (!opened) {
        closed();
        return;
    }
    // The application object is the receiver, so the callback still runs when the widget that
    // asked for the dialog has gone. The single shot drops it, and whatever it holds, after the
    // first close.
    QObject::connect(opened, &cw::OverlayDialog::closed, qApp, [closed = std::move(closed)] { closed(); },
                     Qt::SingleShotConnection);
}

QString embarkIcon(const QString& destination) {
    static const QHash<QString, QString> icons{{"AL", "Alderon"}, {"CU", "Cudworth"},  {"FE", "Fengxiang"},
                                               {"TI", "Tijuana"}, {"X", "BeachBar"},   {"Y", "Lighthouse"}};
    // "AL" gives assets/icons/CanEmbarkAlderon.png. The lookup is case-sensitive, and an empty or
    // unlisted code gives an empty path.
    const auto it = icons.find(destination);
    return it == icons.end() ? QString() : "assets/icons/CanEmbark" + *it + ".png";
}

// Objects must be owned by a std::shared_ptr before the menu is built or an action is run: both
// call shared_from_this, which throws std::bad_weak_ptr otherwise.
BoatActions::BoatActions(QString code, QString label, bool isPirate, bool isAnchored, QString anchoredAt)
    : code_(std::move(code)),
      label_(std::move(label)),
      isPirate_(isPirate),
      isAnchored_(isAnchored),
      anchoredAt_(std::move(anchoredAt)) {}

QWidget* BoatActions::context() const { return dialogContext(hostWidget()); }

rm::InfoPanelPtr BoatActions::buildInfoWidget(const QString& text, bool showHealth) const {
    // The health is read once, here, and captured by value. The panel is a builder that makes a
    // new parentless widget at each run, so it shows these numbers even if the boat's health
    // changes before then.
    const std::optional<Health> numbers = showHealth ? health() : std::nullopt;
    return std::make_shared<const rm::InfoPanel>(rm::InfoPanel{[text, numbers] {
        auto* panel = new QWidget;
        auto* column = new QVBoxLayout(panel);
        column->setContentsMargins(0, 0, 0, 0);
        column->setAlignment(Qt::AlignCenter);
        QLabel* label = cw::plainLabel(text, cw::dialogFont(24, true), Qt::AlignCenter, "infoPanelText");
        label->setWordWrap(false);
        column->addWidget(label, 0, Qt::AlignHCenter);
        if (numbers) {
            auto* bar = new QProgressBar;
            bar->setObjectName("healthBar");
            bar->setFixedSize(kHealthBarWidth, kHealthBarHeight);
            bar->setRange(0, kHealthBarSteps);
            // 250 of 400 is 0.625 and fills 625 of the 1000 steps, while the text below still
            // reads HP: 250/400.
            bar->setValue(static_cast<int>(std::lround(healthFraction(numbers->health, numbers->maxHealth) *
                                                       kHealthBarSteps)));
            bar->setFormat(QString("HP: %1/%2").arg(numbers->health).arg(numbers->maxHealth));
            bar->setAlignment(Qt::AlignCenter);
            bar->setStyleSheet(
                "QProgressBar { border: 1px solid #004A5B; border-radius: 4px; background: white; color: #004A5B; "
                "font-weight: bold; } QProgressBar::chunk { background: #8DC351; border-radius: 3px; }");
            column->addWidget(bar, 0, Qt::AlignHCenter);
        }
        return panel;
    }});
}

void BoatActions::writeDefaultPanel() const { writePanel(buildInfoWidget(label_, true)); }

std::vector<rm::RadialMenuItem> BoatActions::menuItems() {
    struct Button {
        const char* enabledIcon;
        const char* disabledIcon;
        const char* hover;
        void (BoatActions::*action)();
    };
    // Paired by index with the enabled flags below, so a button added, removed or moved here needs
    // the same change there.
    static const Button buttons[] = {
        {"assets/icons/CanEquip.png", "assets/icons/CanEquip-non-active.png", "Equipment",
         &BoatActions::openEquipment},
        {"assets/icons/inventory-non-active.png", "assets/icons/CanInventory-disabled.png", "Open\ninventory",
         &BoatActions::openInventory},
        {"assets/icons/CanRepair.png", "assets/icons/CanRepair-non-active.png", "Repair boat",
         &BoatActions::openRepair},
        {"assets/icons/CanPayForRepair.png", "assets/icons/CanPayForRepair-non-active.png", "Pay for\nrepair",
         &BoatActions::openRepairPay},
        {"assets/icons/transfer-inventory.png", "assets/icons/transfer-inventory-disabled.png", "Transfer inventory",
         &BoatActions::openInventoryTransfer},
    };
    // An option that has no value counts as off. The transfer has no option of its own: it needs
    // the boat anchored at a named point other than X and Y.
    const bool enabled[] = {
        options.canEquip.value_or(false),
        options.canOpenInventory.value_or(false),
        options.canRepair.value_or(false),
        options.canPayForRepair.value_or(false),
        isAnchored_ && !anchoredAt_.isEmpty() && anchoredAt_ != "X" && anchoredAt_ != "Y",
    };

    // The items keep the actions alive: a map menu is all that holds them.
    std::shared_ptr<BoatActions> self = shared_from_this();
    auto restore = [self] { self->writeDefaultPanel(); };
    std::vector<rm::RadialMenuItem> items;
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        rm::RadialMenuItem item;
        item.icon = enabled[i] ? buttons[i].enabledIcon : buttons[i].disabledIcon;
        const QString hover = buttons[i].hover;
        item.onEnter = [self, hover] { self->writePanel(self->buildInfoWidget(hover, false)); };
        item.onExit = restore;
        // A null action marks a disabled button, whose click goes to the host's disabledClicked.
        // This is settled when the menu is built; later changes to the options do not alter the
        // icon.
        const auto act = enabled[i] ? buttons[i].action : nullptr;
        item.action = [self, act] {
            if (act) (self.get()->*act)();
            else self->disabledClicked();
        };
        items.push_back(std::move(item));
    }
    if (!options.canEmbark.value_or(false)) return items;
    // Iterates over a copy of the list, empty when the option has no value. The callbacks below
    // therefore capture their route by value, as the copy is gone after the loop.
    for (const vo::EmbarkableRoute& route : options.embarkableRoutes.value_or(std::vector<vo::EmbarkableRoute>{})) {
        rm::RadialMenuItem item;
        item.icon = embarkIcon(optionalText(route.destinationPoint));
        const QString hover = "Embark " + optionalText(route.destinationName);
        item.onEnter = [self, hover] {
            self->writePanel(self->buildInfoWidget(hover, self->embarkShowsHealth()));
        };
        item.onExit = restore;
        item.action = [self, route] { self->openEmbark(route); };
        items.push_back(std::move(item));
    }
    return items;
}

// The hook is called through a member pointer, which still dispatches virtually, so the host's
// override runs. The captured shared pointer keeps this object alive until then, and the
// application object as receiver makes the call independent of the host widget.
void BoatActions::whenClosed(cw::OverlayDialog* dialog, void (BoatActions::*after)()) {
    // Queued: a yes closes its dialog first and then does its work, which
    // the step after the dialog must see (a card reads its options again).
    QObject::connect(
        dialog, &cw::OverlayDialog::closed, qApp, [self = shared_from_this(), after] { (self.get()->*after)(); },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

void BoatActions::openEquipment() {
    // The options are public and can change between building the menu and the click. A refused
    // action still calls finish, so that the host can clean up after its menu.
    if (!options.canEquip.value_or(false)) return finish();
    openRegisteredDialog(boat_dialogs::kBoatEquip, context(), {code_},
                         [self = shared_from_this()] { self->dialogClosed(); });
}

void BoatActions::openInventory() {
    if (!options.canOpenInventory.value_or(false)) return finish();
    // This path does not go on to finish, so the hook has to do the host's clean-up. It runs
    // before the load, hence also when the load then fails.
    leaveForInventory();
    openInventoryPage(code_);
}

void BoatActions::openInventoryTransfer() {
    // The same condition as the transfer's flag in menuItems; the two have to change together.
    if (!isAnchored_ || anchoredAt_.isEmpty() || anchoredAt_ == "X" || anchoredAt_ == "Y") return finish();
    openRegisteredDialog(boat_dialogs::kInventoryTransfer, context(), {code_, anchoredAt_},
                         [self = shared_from_this()] { self->dialogClosed(); });
}

void BoatActions::openRepair() {
    if (!options.canRepair.value_or(false)) return finish();
    auto* dialog = cw::showConfirmDialog(context(), appString("boat_repair_text"),
                                         [self = shared_from_this()](cw::OverlayDialog* d) { self->callRepair(d); });
    // After a yes the host gets both finish, from repairAnswered, and then dialogClosed, so its
    // hooks must bear following each other. After a no only dialogClosed comes.
    whenClosed(dialog, &BoatActions::dialogClosed);
}

void BoatActions::callRepair(cw::OverlayDialog* dialog) {
    // Closed before the backend call, so that the success or error message does not appear over a
    // question already answered.
    dialog->close();
    repairAnswered(answerText(api::Backend::instance().game().gStartVehicleRepair(code_)));
}

void BoatActions::repairAnswered(const QString& answer) {
    if (answer == "OK") {
        // The host reacts first, then the success dialog opens. As the host may drop its own
        // widgets in repaired, the context is looked up afresh afterwards.
        repaired();
        cw::showEventDialog(context(), appString("boat_repair_header"), appString("boat_repair_content"),
                            isPirate_ ? kPirateBoatImage : kFishingBoatImage);
    } else {
        raiseError(answer);
    }
    finish();
}

void BoatActions::openRepairPay() {
    if (!options.canPayForRepair.value_or(false)) return finish();
    // A price comes as a JSON object, so text that does not start with a brace is taken as the
    // refusal. In both failure cases the player sees the answer itself; "not a quote" only fills
    // the error slot and is not shown.
    const QString quote = answerText(api::Backend::instance().game().getPriceForVehicleRepair(code_));
    auto price = quote.startsWith('{')
                     ? models::backend::veh_price_to_repair::vehicleRepairPriceFromJson(quote.toStdString())
                     : Result<models::backend::veh_price_to_repair::VehicleRepairPrice>(fail("not a quote"));
    if (!price) {
        raiseError(quote);
        return finish();
    }
    // The damage is what is missing to full health: 400 at most and 250 now gives 150. Absent
    // numbers count as 0.
    const std::int64_t damage = price->maxHealth.value_or(0) - price->currentHealth.value_or(0);
    QString question = replaceFirst(appString("boat_repair_pay_text"), "#dmg", QString::number(damage));
    question = replaceFirst(question, "#price", QString::number(price->total.value_or(0)));
    auto* dialog = cw::showConfirmDialog(context(), question, [self = shared_from_this()](cw::OverlayDialog* d) {
        self->callRepairPay(d);
    });
    whenClosed(dialog, &BoatActions::dialogClosed);
}

void BoatActions::callRepairPay(cw::OverlayDialog* dialog) {
    dialog->close();
    repairAnswered(answerText(api::Backend::instance().game().gStartPaidVehicleRepair(code_)));
}

void BoatActions::openEmbark(const vo::EmbarkableRoute& route) {
    if (!options.canEmbark.value_or(false)) return finish();
    // Kept on the object because the yes callback receives only the dialog; callEmbark sends it on
    // and clears it once the answer is in.
    destinationPoint = optionalText(route.destinationPoint);
    const QString question =
        replaceFirst(appString("boat_embark_text"), "$location", optionalText(route.destinationName));
    auto* dialog = cw::showConfirmDialog(context(), question,
                                         [self = shared_from_this()](cw::OverlayDialog* d) { self->callEmbark(d); });
    whenClosed(dialog, &BoatActions::embarkDialogClosed);
}

// Unlike the repairs, the answer arrives in a callback. The queued embarkDialogClosed may run
// while the journey call is still pending, so a host must not take that hook as the end of the
// action.
void BoatActions::callEmbark(cw::OverlayDialog* dialog) {
    dialog->close();
    helper::ComputeHelper::computeOperation(
        context(), {code_, destinationPoint}, &helper::beginJourneyWorker,
        [self = shared_from_this()](Result<QString> answer) {
            // Cleared for success and failure alike, before the hooks run, so they already see no
            // embark in progress.
            self->destinationPoint.clear();
            const QString text = answerText(answer);
            if (text == "OK") self->journeyStarted();
            else raiseError(text);
            self->finish();
        });
}

}  // namespace tlk::widgets::game
