/*
 * Keeps two tables from a name to a function, one for dialogs and one for widgets, and answers the
 * shell's requests from them. The first call of instance() builds the one object, and its
 * constructor fills both tables by passing itself to each view's register function. openDialog and
 * makeWidget then look the name up and fall back to a notice or a panel when the entry gives them
 * nothing to use.
 */
#include "later_screens.h"

#include "backgroundaudio.h"
#include "global_state_container.h"
#include "widgets/pages/chat.h"
#include "widgets/pages/settings_page.h"
#include "widgets/game/control_center/world_control_dialog.h"
#include "widgets/game/lake_map.h"
#include "widgets/game/news_feed/news_feed_dialog.h"
#include "widgets/game/sea_map.h"
#include "widgets/moduls/achievement/achievement_info_bar.h"
#include "widgets/moduls/achievement/achievement_list.h"
#include "widgets/moduls/fishing/fishing_dialog.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/moduls/inventory/meld_dialog.h"
#include "widgets/moduls/market/market_info_bar.h"
#include "widgets/moduls/market/market_list.h"
#include "widgets/moduls/shop/shop_info_bar.h"
#include "widgets/moduls/shop/shop_list.h"
#include "widgets/moduls/wallet/wallet_info_bar.h"
#include "widgets/moduls/wallet/wallet_list.h"
#include "widgets/common_widgets/boat_equipment/boat_equipment.h"
#include "widgets/common_widgets/boat_inventory_transfer/inventory_transfer.h"
#include "widgets/common_widgets/autorelease_dialog.h"
#include "widgets/common_widgets/battle_aftermath_dialog.h"
#include "widgets/common_widgets/common_dialogs.h"
#include "widgets/common_widgets/facility_dialog_parts.h"
#include "widgets/common_widgets/home_city_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::frontend {

namespace cw = widgets::common_widgets;

LaterScreens& LaterScreens::instance() {
    static LaterScreens screens;
    return screens;
}

// The static in instance() is still being built while this runs, so the register functions must
// use the reference they are given: calling instance() from one would re-enter that
// initialisation.
LaterScreens::LaterScreens() { registerStandIns(); }

// Runs from the constructor and again from clear(), so each call here must bear being repeated. If
// two of them used the same name, the later would win.
void LaterScreens::registerStandIns() {
    // The game views that are built register themselves over any placeholder.
    cw::registerBattleAftermathDialog(*this);
    cw::registerHomeCityDialog(*this);
    cw::registerAutoReleaseDialog(*this);
    cw::registerFacilityDialogs(*this);
    widgets::game::registerLakeMap(*this);
    widgets::game::registerSeaMap(*this);
    widgets::game::news_feed::registerNewsFeedDialog(*this);
    widgets::game::registerControlCenterDialog(*this);
    widgets::moduls::market::registerMarketInfoBar(*this);
    widgets::moduls::market::registerMarketList(*this);
    widgets::moduls::shop::registerShopInfoBar(*this);
    widgets::moduls::shop::registerShopList(*this);
    widgets::moduls::wallet::registerWalletInfoBar(*this);
    widgets::moduls::wallet::registerWalletList(*this);
    widgets::moduls::inventory::registerInventoryInfoBar(*this);
    widgets::moduls::inventory::registerInventoryList(*this);
    widgets::moduls::inventory::registerInventoryMeldFlow(*this);
    widgets::moduls::achievement::registerAchievementInfoBar(*this);
    widgets::moduls::achievement::registerAchievementList(*this);
    widgets::moduls::fishing::registerFishingDialog(*this);
    widgets::common_widgets::boat_equipment::registerBoatEquipDialog(*this);
    widgets::common_widgets::boat_inventory_transfer::registerInventoryTransferDialog(*this);
    // The side column's chat and the settings page work on the game's own
    // store and audio.
    registerWidget(kChat, [](const QVariantList&) { return new widgets::pages::Chat; });
    // The store and the audio are looked up when a page is made, not when the maker is registered.
    registerWidget(kSettingsPage, [](const QVariantList&) {
        return new widgets::pages::SettingsPage(globalStateContainer(), BackgroundAudio::instance());
    });
}

// The one wording for both fallbacks: "SeaMap" gives "SeaMap is not available in this build".
QString LaterScreens::notAvailable(const QString& name) { return name + " is not available in this build"; }

void LaterScreens::registerDialog(const QString& name, DialogOpener opener) { dialogs_.insert(name, std::move(opener)); }

void LaterScreens::registerWidget(const QString& name, WidgetMaker maker) { widgets_.insert(name, std::move(maker)); }

// Emptying the tables first also drops names that only a caller had added; registering again would
// merely overwrite the built-in ones.
void LaterScreens::clear() {
    dialogs_.clear();
    widgets_.clear();
    registerStandIns();
}

void LaterScreens::openDialog(const QString& name, QWidget* context, const QVariantList& args) const {
    // The second test is for an empty std::function, which would throw if called; such an entry
    // counts as not registered.
    if (auto it = dialogs_.find(name); it != dialogs_.end() && *it) {
        (*it)(context, args);
        return;
    }
    cw::showInfoDialog(context, "Notice", notAvailable(name));
}

QWidget* LaterScreens::makeWidget(const QString& name, const QVariantList& args) const {
    // A maker that returns null falls through to the panel as well, so the caller has a widget in
    // every case.
    if (auto it = widgets_.find(name); it != widgets_.end() && *it)
        if (QWidget* made = (*it)(args)) return made;
    // The panel gets no parent here, so it belongs to the caller.
    auto* panel = new cw::GamePanel;
    panel->setObjectName("placeholder");
    auto* layout = new QVBoxLayout(panel);
    layout->addWidget(cw::plainLabel(notAvailable(name), cw::dialogFont(18, true), Qt::AlignCenter, "message"));
    return panel;
}

}  // namespace tlk::frontend
