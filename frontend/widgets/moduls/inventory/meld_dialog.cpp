/*
 * Takes the player from a ring entry through two dialogs to a confirmed meld. The options dialog
 * writes the chosen code into the screen's selection, its closing starts the check with the
 * backend, and the prepared meld is then shown for confirmation. All of it runs through `closed`
 * handlers, since neither dialog waits, so objects that may go meanwhile are held by guarded
 * pointers and the needed values are copied. The outcome travels back through a callback, which
 * refreshes the inventory after a meld.
 */
#include "widgets/moduls/inventory/meld_dialog.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "notification_audio.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/moduls/inventory/meld_option_list.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace tlk::widgets::moduls::inventory {
namespace {

namespace cw = common_widgets;
using Selection = frontend::Observable<std::optional<QString>>;

using helper::optionalText;

void raise(frontend::GlobalStateContainer& container, const Error& error) {
    container.read(models::providers::error_provider::errorProvider)
        .raiseErrorWithParams(QString::fromStdString(error.message()));
}

// The item's quantity in the inventory shown now (none when it has left).
std::optional<std::int64_t> shownQuantity(frontend::GlobalStateContainer& container, const std::string& code) {
    const auto& content = container.read(models::providers::view_providers::inventoryDataProvider).value();
    // Nothing is known until the content and its item list have loaded.
    if (!content || !content->items) return std::nullopt;
    // The first item with the code decides; an item without a code never matches, not even an
    // empty string.
    for (const Item& item : *content->items)
        if (item.code == code) return item.quantity;
    return std::nullopt;
}

}  // namespace

// Opens the list of possible melds and returns at once. The choice reaches the caller twice, as
// the value of selectedMeld and as the closing result.
cw::OverlayDialog* showMeldOptionsDialog(QWidget* context,
                                         const std::vector<models::backend::inventory_item_options::Meld>& melds,
                                         Selection& selectedMeld) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 10);
    layout->setSpacing(0);
    layout->addWidget(cw::plainLabel(helper::StringHelper::instance().getAppString("meld_options_dialog_header"),
                                     cw::dialogFont(28, true), Qt::AlignCenter, "meldOptionsHeader"));
    layout->addSpacing(10);

    // The dialog exists only once the panel is built; the list reaches it
    // through this pointer.
    auto dialogHandle = std::make_shared<cw::DialogHandle>();
    QPointer<Selection> selection(&selectedMeld);
    auto* list = new MeldOptionList(melds, [dialogHandle, selection](const QString& code) {
        // The selection is set before closing, because handlers of `closed` read it.
        if (selection) selection->set(code);
        if (*dialogHandle) (*dialogHandle)->close(code);
    });
    list->setFixedHeight(270);
    layout->addWidget(list);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    QPushButton* close = cw::imageButton("assets/buttons/close.png", 110, "closeButton");
    buttons->addWidget(close);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kMeldOptionsDialogSize});
    dialog->setObjectName("meldOptionsDialog");
    *dialogHandle = dialog;
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    // Closed by its button or by a click beside it, nothing is chosen; a
    // choice closes it with its code.
    QObject::connect(dialog, &cw::OverlayDialog::closed, dialog, [selection](const QVariant& result) {
        // Qt runs slots in the order they were connected, so this clears an earlier choice before
        // a caller's own `closed` handler looks at the selection.
        if (selection && !result.isValid()) selection->set(std::nullopt);
    });
    return dialog;
}

// Chains the two dialogs for one item. Without any melds no dialog opens. The first handler
// belongs to the list and dies with it; the callback given to meldThroughDialog may outlive the
// screen, so it uses copies of the code and location and checks `screen` before touching it.
void meldFromInventory(InventoryList* list, const QString& location, const Item& item,
                       const models::backend::inventory_item_options::InventoryItemOptions& options) {
    if (!list || !options.melds || options.melds->empty()) return;
    frontend::GlobalStateContainer& container = frontend::globalStateContainer();
    QPointer<InventoryList> screen(list);
    const std::string itemCode = item.code.value_or("");
    cw::OverlayDialog* choice = showMeldOptionsDialog(list, *options.melds, list->selectedMeldProvider());
    QObject::connect(choice, &cw::OverlayDialog::closed, list, [&container, screen, itemCode, location] {
        if (!screen) return;
        const std::optional<QString> chosen = screen->selectedMeldProvider().value();
        // An empty selection means the options were dismissed, so the backend is not asked.
        if (!chosen) return;
        const std::int64_t quantity = container.read(meldQtyProvider).value();
        meldThroughDialog(screen, *chosen, container, [&container, screen, itemCode, quantity, location](
                                                          MeldOutcome outcome) {
            if (outcome == MeldOutcome::Melded) {
                // The content still dates from before the reload below, so holding exactly the
                // melded amount means the item is used up. With quantity 1, a shown 1 unpins the
                // info card and a shown 5 leaves it; an item no longer listed compares unequal and
                // leaves it too.
                if (shownQuantity(container, itemCode) == quantity)
                    container.read(infoInvItemsProvider).removeItemCode(QString::fromStdString(itemCode));
                const auto& city = container.read(models::providers::city_providers::cityProvider).value();
                const auto& content = container.read(models::providers::view_providers::inventoryDataProvider).value();
                const QString shown = content && content->locationCode ? optionalText(content->locationCode) : location;
                // The chosen city wins, then the location of the content shown now, and last the
                // location the ring was opened for.
                api::logLoadFailure("inventory", api::FetchDataApi(container).getInventoryData(city.value_or(shown)));
            }
            // Cleared after success and refusal alike, so the next meld starts without a choice.
            if (screen) screen->selectedMeldProvider().set(std::nullopt);
        });
    });
}

// Asks the backend to prepare the meld before any dialog opens. `finished` gets CheckRefused at
// once if that fails, or Melded or MeldRefused after a confirmation; dismissing the dialog does
// not call it. The container is held by reference and must outlive the dialog.
void meldThroughDialog(QWidget* context, const QString& code, frontend::GlobalStateContainer& container,
                       std::function<void(MeldOutcome)> finished) {
    auto meld = helper::envelopeRecord(api::Backend::instance().inventory().iMeld(code),
                                       &models::backend::meld_info_data::meldInfoDataFromJson);
    if (!meld) {
        raise(container, meld.error());
        if (finished) finished(MeldOutcome::CheckRefused);
        return;
    }
    // The application's own window is preferred, with `context` only as the fallback.
    QWidget* window = cw::DialogHost::applicationContext();
    cw::OverlayDialog* dialog = showMeldDialog(window ? window : context, *meld, container);
    // Tied to the dialog, not the screen: a confirmed meld is made even if
    // the screen went meanwhile.
    QObject::connect(dialog, &cw::OverlayDialog::closed, dialog,
                     [&container, code, finished = std::move(finished)](const QVariant& result) {
                         // Cancel and a click beside the dialog carry no "success" and end here,
                         // with nothing sent.
                         if (result.toString() != "success") return;
                         // The amount is the fixed text "1", not read from meldQtyProvider, whose
                         // starting value is also 1. The unpinning test in meldFromInventory
                         // relies on the two agreeing, so change them together.
                         const Result<std::string> done = helper::envelopeAnswer(
                             api::Backend::instance().inventory().iMeldConfirm(code, "1"));
                         if (done) {
                             frontend::NotificationAudio::instance().playSound("meld_done.mp3");
                             container.read(models::providers::event_provider::eventCountProvider)
                                 .setAchievementCount(1);
                         } else {
                             raise(container, done.error());
                         }
                         // Called last, after the sound or the error, and with the reload left to
                         // the callback.
                         if (finished) finished(done ? MeldOutcome::Melded : MeldOutcome::MeldRefused);
                     });
}

// Makes the flow reachable by name, so the ring needs no direct call to it. The arguments are
// taken by position: location, item, options.
void registerInventoryMeldFlow(frontend::LaterScreens& screens) {
    screens.registerDialog(kInventoryMeldFlow, [](QWidget* context, const QVariantList& args) {
        auto* list = qobject_cast<InventoryList*>(context);
        // The cast gives null for a context that is not an inventory screen; such a call is logged
        // and dropped.
        if (!list || args.size() < 3) {
            qWarning() << "TideLurker: the meld flow needs the inventory screen, a location, an item and its options";
            return;
        }
        // QVariant yields a default-constructed value when the stored type differs, so callers
        // must store exactly Item and InventoryItemOptions.
        meldFromInventory(list, args[0].toString(), args[1].value<Item>(),
                          args[2].value<models::backend::inventory_item_options::InventoryItemOptions>());
    });
}

}  // namespace tlk::widgets::moduls::inventory
