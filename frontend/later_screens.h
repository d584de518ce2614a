// LaterScreens: the seam through which the shell opens what the game's
// world views, trading screens and player screens provide: their dialogs
// (home city, battle aftermath, auto release, fishing, news feed) and their
// widgets (pages, lists, info bars, maps). Each area registers its openers
// and makers under fixed names; the shell asks by name with the caller's
// arguments.
//
// A dialog nobody registered opens an info dialog "<name> is not available
// in this build"; a widget nobody registered is a panel saying the same. The
// battle aftermath takes the BattleData, then the battle queue as a
// QObject*, then, from the sea map, a DialogClosed to run once the dialog
// has closed and the battle is finished.
//
// Threads: the GUI thread only.
#pragma once

#include <QHash>
#include <QMetaType>
#include <QString>
#include <QVariantList>
#include <QWidget>

#include <functional>

namespace tlk::widgets::common_widgets {
class OverlayDialog;
}

namespace tlk::frontend {

class LaterScreens {
public:
    // Opens a dialog over `context`'s window with the caller's arguments.
    using DialogOpener = std::function<void(QWidget* context, const QVariantList& args)>;
    // Makes a widget (the caller takes it) from the caller's arguments.
    using WidgetMaker = std::function<QWidget*(const QVariantList& args)>;
    // What the opener of a dialog runs once it has closed.
    using DialogClosed = std::function<void()>;

    static constexpr const char* kHomeCityDialog = "showHomeCityDialog";
    static constexpr const char* kBattleAftermathDialog = "showBattleAftermathDialog";
    static constexpr const char* kAutoReleaseDialog = "showAutoReleaseDialog";
    static constexpr const char* kFishingDialog = "showFishingDialog";
    static constexpr const char* kNewsFeedDialog = "showNewsFeedDialog";

    // The facility dialogs. Their arguments, in order (amounts AL, CU, FE,
    // TI; a FacilityConfirm last):
    // - build: title, picture, name, the four amounts, the kind's text;
    // - upgrade: title, level n, picture of n, picture of n + 1, amounts;
    // - dismantle: title, level n, picture of n, name, amounts.
    // Yes calls the confirm with the context the dialog was opened on, the
    // dialog (which the confirm closes) and the kind's text, n + 1 or n; No
    // and a click beside the dialog close it without calling it.
    static constexpr const char* kAddFacilityDialog = "showAddFacilityDialog";
    static constexpr const char* kUpgradeFacilityDialog = "showUpgradeFacilityDialog";
    static constexpr const char* kDismantleFacilityDialog = "showDismantleFacilityDialog";
    using FacilityConfirm = std::function<void(QWidget* context, widgets::common_widgets::OverlayDialog* dialog,
                                               const QVariant& value)>;

    // The game layout's widgets. The lists take the page's nested page
    // stack (a QObject*) where they open detail screens.
    static constexpr const char* kLakeMap = "LakeMap";
    static constexpr const char* kSeaMap = "SeaMap";
    static constexpr const char* kMarketList = "MarketList";
    static constexpr const char* kShopList = "ShopList";
    static constexpr const char* kWalletList = "WalletList";
    static constexpr const char* kInventoryList = "InventoryList";
    static constexpr const char* kAchievementList = "AchievementList";
    static constexpr const char* kInventoryInfoBar = "InventoryInfoBar";
    static constexpr const char* kShopInfoBar = "ShopInfoBar";
    static constexpr const char* kMarketInfoBar = "MarketInfoBar";
    static constexpr const char* kWalletInfoBar = "WalletInfoBar";
    static constexpr const char* kAchievementInfoBar = "AchievementInfoBar";
    static constexpr const char* kChat = "Chat";
    static constexpr const char* kSettingsPage = "SettingsPage";

    static LaterScreens& instance();

    // Replaces what was registered under `name`.
    void registerDialog(const QString& name, DialogOpener opener);
    void registerWidget(const QString& name, WidgetMaker maker);
    // Back to the placeholders and stand-ins (tests).
    void clear();

    void openDialog(const QString& name, QWidget* context, const QVariantList& args = {}) const;
    QWidget* makeWidget(const QString& name, const QVariantList& args = {}) const;

    static QString notAvailable(const QString& name);

private:
    LaterScreens();
    void registerStandIns();

    QHash<QString, DialogOpener> dialogs_;
    QHash<QString, WidgetMaker> widgets_;
};

}  // namespace tlk::frontend

Q_DECLARE_METATYPE(tlk::frontend::LaterScreens::DialogClosed)
Q_DECLARE_METATYPE(tlk::frontend::LaterScreens::FacilityConfirm)
