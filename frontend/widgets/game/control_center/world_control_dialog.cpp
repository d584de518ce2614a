/*
 * Frames the cities and ships pages with a common header and opens them as a dialog. The page
 * number lives in the global state: the header buttons only write it, and showPage() reacts by
 * swapping the body. The filter belongs to the dialog and is passed by reference to the ships
 * page, so the drop-down and the boat list follow one value. Opening first refreshes the world,
 * then builds the pages, and hands over the dialog handle last, since it exists only after
 * opening.
 */
#include "widgets/game/control_center/world_control_dialog.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/control_center/vehicle_control.h"
#include "widgets/game/control_center/world_control.h"
#include "widgets/game/sea_map.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::game {

namespace cw = common_widgets;
namespace sp = sea_map_providers;
namespace vp = models::providers::view_providers;
namespace wl = models::game::world_loop;

namespace {

Q_LOGGING_CATEGORY(lcControlCentre, "tlk.controlcentre")

QPushButton* headerButton(const QString& label, const QString& icon, const QString& objectName, bool iconFirst) {
    auto* button = new QPushButton;
    button->setObjectName(objectName);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // rgb() carries the alpha in its top byte, which the mask removes, and the rest is padded to
    // six hex digits. For example 0xFF00A0FF becomes "#00a0ff"; without the padding it would be
    // "#a0ff", which is another colour format.
    button->setStyleSheet(QString("QPushButton { border: none; background: transparent; color: #%1; }")
                              .arg(cw::GamePanel::kText.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    auto* layout = new QHBoxLayout(button);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(6);
    auto* picture = new cw::PictureView(icon, objectName + "Icon");
    picture->setFixedSize(32, 32);
    QLabel* text = cw::plainLabel(label, cw::dialogFont(18, true), Qt::AlignVCenter, objectName + "Text");
    text->setWordWrap(false);
    // The label and the picture lie on top of the button, so they let mouse events through for the
    // click to reach it.
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (iconFirst) layout->addWidget(picture);
    layout->addWidget(text);
    if (!iconFirst) layout->addWidget(picture);
    button->setFixedSize(140, 40);
    return button;
}

}  // namespace

// Builds the header, subscribes to the shared values and then shows the first page.
WorldControlDialog::WorldControlDialog() {
    setObjectName("controlCentre");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 12, 20, 16);
    layout->setSpacing(8);
    auto* header = new QHBoxLayout;
    auto& store = frontend::globalStateContainer();
    citiesButton_ = headerButton("Cities", "assets/buttons/back.png", "citiesButton", true);
    shipsButton_ = headerButton("Ships", "assets/buttons/forward.png", "shipsButton", false);
    filterDropDown_ = new QComboBox;
    filterDropDown_->setObjectName("filterDropDown");
    filterDropDown_->setFont(cw::dialogFont(14));
    filterDropDown_->setFixedWidth(140);
    // The entries come from the list filterBoats() understands, so each choice is a filter it
    // knows.
    for (const QString& filter : VehicleControl::filters) filterDropDown_->addItem(filter);
    // Both ends keep their room, so the title stays centred.
    auto* left = new QWidget;
    left->setFixedSize(140, 40);
    auto* leftLayout = new QHBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(citiesButton_);
    auto* right = new QWidget;
    right->setFixedSize(140, 40);
    auto* rightLayout = new QHBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    // The ships button and the drop-down share this corner; refreshHeader() never shows both at
    // once.
    rightLayout->addWidget(shipsButton_);
    rightLayout->addWidget(filterDropDown_);
    header->addWidget(left);
    header->addWidget(cw::plainLabel("Control center", cw::dialogFont(24, true), Qt::AlignCenter, "title"), 1);
    header->addWidget(right);
    layout->addLayout(header);

    // The buttons change only the provider, with 1 for cities and 2 for ships. The page therefore
    // follows in the same way when other code sets the value.
    connect(citiesButton_, &QPushButton::clicked, this,
            [] { frontend::globalStateContainer().read(sp::selectedControlMenuProvider).set(1); });
    connect(shipsButton_, &QPushButton::clicked, this,
            [] { frontend::globalStateContainer().read(sp::selectedControlMenuProvider).set(2); });
    // `activated` fires only when the user picks an entry, so the setCurrentText() in
    // refreshHeader() does not come back here as a new choice.
    connect(filterDropDown_, &QComboBox::activated, this,
            [this](int index) { selectedFilterProvider.set(filterDropDown_->itemText(index)); });

    connect(&store.read(sp::selectedControlMenuProvider), &frontend::ObservableBase::changed, this,
            [this] { showPage(); });
    connect(&store.read(sp::selectedBoatGroupProvider), &frontend::ObservableBase::changed, this,
            [this] { refreshHeader(); });
    connect(&store.read(vp::worldLoopProvider), &frontend::ObservableBase::changed, this, [this] { refreshHeader(); });
    connect(&selectedFilterProvider, &frontend::ObservableBase::changed, this, [this] { refreshHeader(); });
    // The connections report later changes only, so the first page has to be asked for directly.
    showPage();
}

// Does nothing while no handle is held, as before setHandle() is called.
void WorldControlDialog::close() {
    if (dialog_) dialog_->close();
}

void WorldControlDialog::showPage() {
    // Every value other than 1 leads to the ships page, so an unexpected number still shows
    // something.
    const int page = frontend::globalStateContainer().read(sp::selectedControlMenuProvider).value() == 1 ? 1 : 2;
    // The body is rebuilt only for a different page or when there is none yet; otherwise the
    // existing page keeps its state.
    if (page != page_ || !body_) {
        page_ = page;
        if (body_) {
            layout()->removeWidget(body_);
            // Hidden at once, since the actual deletion waits for the event loop and the new page
            // is added right away.
            body_->hide();
            body_->deleteLater();
        }
        // The ships page copies this callback into its routing handlers, which can run after the
        // dialog has gone, hence the weak pointer.
        QPointer<WorldControlDialog> self(this);
        if (page == 1) body_ = new WorldControl;
        else
            body_ = new VehicleControl(selectedFilterProvider, [self] {
                if (self) self->close();
            });
        // The cast gives access to the stretch argument, which QLayout::addWidget() lacks. It
        // holds because the constructor installed a QVBoxLayout.
        static_cast<QVBoxLayout*>(layout())->addWidget(body_, 1);
    }
    refreshHeader();
}

// Each page offers the button to the other one. The filter appears only on the ships page, with no
// group chosen and a boat list present: choosing a group on the map hides it.
void WorldControlDialog::refreshHeader() {
    auto& store = frontend::globalStateContainer();
    const auto& world = store.read(vp::worldLoopProvider).value();
    const bool ships = page_ == 2;
    citiesButton_->setVisible(ships);
    shipsButton_->setVisible(!ships);
    filterDropDown_->setVisible(ships && store.read(sp::selectedBoatGroupProvider).value().isEmpty() && world &&
                                world->vechicles);
    // Brings the drop-down in line with the filter's value, also after a change that did not come
    // from the user.
    filterDropDown_->setCurrentText(selectedFilterProvider.value());
}

// The world is read before the dialog is built, so its pages start from the new state and need no
// second drawing.
cw::OverlayDialog* showControlCenterDialog(QWidget* context) {
    auto& store = frontend::globalStateContainer();
    const auto answer = api::Backend::instance().game().gGetWorld();
    auto world = answer ? wl::worldLoopFromJson(answer->toStdString()) : Result<wl::WorldLoop>(fail(answer.error()));
    // The dialog still opens, on the world the map last read.
    if (world) store.read(vp::worldLoopProvider).set(std::make_shared<wl::WorldLoop>(std::move(*world)));
    else qCWarning(lcControlCentre).noquote() << "the world could not be read:" << answerText(answer).left(200);
    // The panel's layout makes the centre its child, so the two live and die together.
    auto* panel = new cw::GamePanel;
    auto* centre = new WorldControlDialog;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(centre);
    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, cw::DialogOptions{.size = WorldControlDialog::kSize});
    // Only now can close() work, and with it the callback given to the ships page.
    centre->setHandle(dialog);
    return dialog;
}

// Lets other screens open the dialog by name; the argument list is ignored and the returned handle
// dropped.
void registerControlCenterDialog(frontend::LaterScreens& screens) {
    screens.registerDialog("showControlCenterDialog",
                           [](QWidget* context, const QVariantList&) { showControlCenterDialog(context); });
}

}  // namespace tlk::widgets::game
