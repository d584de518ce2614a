/*
 * Settles a fishing session's catch in a dialog and wires up the ways out of it. Opening first
 * refreshes the inventory and the room count, then builds the panel around a FishingList that
 * works on the same catch vector. The keep handler weighs the loaded capacity against
 * fishCountProvider, which the list updates as units are released. The close button empties the
 * list through releaseAll, while roomCleared lets the list itself finish the dialog. Keeping, and
 * a cleared list that still holds something obtainable, both go through endSession.
 */
#include "widgets/moduls/fishing/fishing_dialog.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "helper/answer.h"
#include "helper/string_helper.h"
#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/moduls/fishing/fishing_list.h"

#include <QDebug>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tlk::widgets::moduls::fishing {
namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;

constexpr int kMargin = 20;
constexpr int kTop = 15;
constexpr int kListHeight = 270;
constexpr int kCloseSize = 35;
constexpr int kCloseAbove = 3;
constexpr int kCloseRight = 2;
constexpr int kKeepWidth = 110;

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

void showInventoryFull(QWidget* context) {
    cw::showInfoDialog(context, "Inventory full", appString("inventory_full"));
}

// Ends the session, which keeps what is left of the catch; closes the dialog
// once the backend has taken it.
void endSession(cw::OverlayDialog* dialog) {
    const Result<std::string> ended = helper::envelopeAnswer(api::Backend::instance().game().gSessionEnd());
    if (!ended) {
        qWarning().noquote() << "TideLurker: the catch was not kept:" << QString::fromStdString(ended.error().message());
        // The player sees the same inventory text whatever the cause; the backend's own message
        // goes to the log only.
        showInventoryFull(dialog);
        return;
    }
    dialog->close();
}

}  // namespace

cw::OverlayDialog* showFishingDialog(QWidget* context, std::shared_ptr<std::vector<FishingContent>> catches,
                                     frontend::GlobalStateContainer& container) {
    const Result<QString> home = api::Backend::instance().game().gGetHomeCity();
    // A failed lookup does not stop the opening: it is logged, and the load below gets a default
    // QString as its location.
    if (!home) qWarning().noquote() << "TideLurker: home location:" << QString::fromStdString(home.error().message());
    auto& data = container.read(vp::inventoryDataProvider);
    const auto& shown = data.value();
    // Recorded before the load below, which puts the home inventory in the place of the one now
    // shown.
    container.read(vp::prevInventoryLocationProvider)
        .set(shown ? QString::fromStdString(shown->locationCode.value_or("")) : QString());
    api::logLoadFailure("inventory", api::FetchDataApi(container).getInventoryData(home ? *home : QString()));
    // Set here because the keep handler reads this count, and the list writes it only when
    // something is released, not when it is built.
    container.read(fishCountProvider).set(requiredRoom(*catches));

    auto* panel = new cw::GamePanel;
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(kMargin, kTop, kMargin, 10);
    column->setSpacing(0);
    QLabel* title = cw::plainLabel(appString("fishing_dialog_line1"), cw::dialogFont(28, true), Qt::AlignCenter, "title");
    column->addWidget(title);
    column->addSpacing(10);
    auto* list = new FishingList(catches, container);
    list->setFixedHeight(kListHeight);
    column->addWidget(list);
    column->addStretch(1);
    QPushButton* keep = cw::imageButton("assets/buttons/close.png", kKeepWidth, "keepButton");
    column->addWidget(keep, 0, Qt::AlignHCenter);

    cw::OverlayDialog* dialog =
        cw::DialogHost::of(context).open(panel, {.size = kFishingDialogSize, .dismissible = false});
    dialog->setObjectName("fishingDialog");

    // Over the header's top right corner, which is the panel's inner edge.
    QPushButton* close = cw::imageButton("assets/buttons/close-x.png", kCloseSize, "closeButton", nullptr, kCloseSize);
    // With a width of 500, x is 500 - 20 + 2 - 35 = 447 and y is 15 - 3 = 12. The button thus ends
    // at 482, 2 past the column's right edge at 480, and starts 3 above its top.
    dialog->addDecoration(close, QRect(kFishingDialogSize.width() - kMargin + kCloseRight - kCloseSize,
                                       kTop - kCloseAbove, kCloseSize, kCloseSize));

    // releaseAllItems: the room is 0 once the list is empty.
    QObject::connect(close, &QPushButton::clicked, dialog, [dialog, list] {
        // releaseAll does not emit roomCleared, so this handler closes the dialog itself, without
        // a call to endSession.
        if (list->releaseAll()) dialog->close();
    });
    // The container has to outlive the dialog: the handler keeps its address and reads the current
    // values at each click.
    frontend::GlobalStateContainer* store = &container;
    QObject::connect(keep, &QPushButton::clicked, dialog, [dialog, store] {
        const auto& content = store->read(vp::inventoryDataProvider).value();
        const double current = content ? content->currentCapacity.value_or(0) : 0;
        const double maximum = content ? content->maxCapacity.value_or(0) : 0;
        // An exact fit passes: with 70 of 77 in use, a catch of 7 is accepted and one of 9 is
        // refused, as 77 < 79. Without inventory content both capacities are 0, so a catch that
        // takes any room is refused.
        if (maximum < current + store->read(fishCountProvider).value()) {
            showInventoryFull(dialog);
            return;
        }
        endSession(dialog);
    });
    // Room 0 does not mean an empty list: an entry without a volume above 0 counts as 0 and can
    // still be there, so the rest is searched before choosing how to close.
    QObject::connect(list, &FishingList::roomCleared, dialog, [dialog, list] {
        const auto& left = list->catches();
        const bool obtainable = std::any_of(left.begin(), left.end(), [](const FishingContent& entry) {
            return entry.isObtainable.value_or(false);
        });
        if (obtainable) endSession(dialog);
        else dialog->close();
    });
    return dialog;
}

void registerFishingDialog(frontend::LaterScreens& screens) {
    screens.registerDialog(frontend::LaterScreens::kFishingDialog, [](QWidget* context, const QVariantList& args) {
        // QVariantList::value gives an invalid variant for a missing argument, so the decoder then
        // gets empty text and nothing is read out of range.
        auto catches = models::backend::fishing_content_data::fishingContentFromJson(args.value(0).toString().toStdString());
        if (!catches) {
            qWarning().noquote() << "TideLurker: the catch does not decode:"
                                 << QString::fromStdString(catches.error().message());
            return;
        }
        showFishingDialog(context, std::make_shared<std::vector<FishingContent>>(std::move(*catches)));
    });
}

}  // namespace tlk::widgets::moduls::fishing
