// Backend: the one facade through which the frontend reaches tlk_1_0.so. Its
// six groups hold one method per export the frontend calls; each method turns
// its arguments into UTF-8 texts (integers into decimal text), calls the
// export and converts the answer. Reading the answer (envelope, "OK", JSON
// view) is the caller's business; the few fixed conversions (booleans, Base64
// bytes, the player id) happen here.
//
// One facade serves the whole process, from every thread at once: exports are
// bound once, on first use (BackendLibrary). Every failure is a Result: the
// loader's text for a missing library or export, or a text saying what was
// wrong with the answer. Nothing throws.
#pragma once

#include "api/backend_library.h"
#include "base/result.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <concepts>
#include <initializer_list>
#include <optional>

namespace tlk::api {

// One argument of an export call: a UTF-8 copy of a text, the decimal text of
// an integer, or absent (a null pointer, which the backend reads as "").
class Arg {
public:
    Arg(const QString& text) : bytes_(text.toUtf8()) {}
    Arg(const char* text) : bytes_(text) {}
    template <std::integral T>
    Arg(T number) : bytes_(QByteArray::number(static_cast<qlonglong>(number))) {}
    Arg(const std::optional<QString>& text) : bytes_(text ? text->toUtf8() : QByteArray()), null_(!text) {}
    // An argument may be a pass phrase: its copy is wiped once the call is done.
    ~Arg() { std::fill(bytes_.begin(), bytes_.end(), '\0'); }
    Arg(const Arg&) = default;
    Arg& operator=(const Arg&) = default;

    const char* get() const { return null_ ? nullptr : bytes_.constData(); }

private:
    QByteArray bytes_;
    bool null_ = false;
};

// Converts arguments and answers for the groups.
class BackendCaller {
public:
    explicit BackendCaller(BackendLibrary& library) : library_(library) {}

    // The answer as text (strict UTF-8).
    Result<QString> text(Export e, std::initializer_list<Arg> args = {}) const;
    // True exactly when the answer is "TRUE".
    Result<bool> boolean(Export e, std::initializer_list<Arg> args = {}) const;
    // The answer's Base64 decoded; an answer that is not Base64 (the
    // backend's error text) is the error.
    Result<QByteArray> base64(Export e, std::initializer_list<Arg> args = {}) const;
    // The answer as a decimal integer; anything else is the error.
    Result<qint64> integer(Export e, std::initializer_list<Arg> args = {}) const;

private:
    Result<std::string> raw(Export e, std::initializer_list<Arg> args) const;

    BackendLibrary& library_;
};

// Start-up, loop, assets, sounds, the game world, fishing sessions, fights,
// chat, achievements and player tokens.
class BackendGame {
public:
    explicit BackendGame(BackendCaller call) : call_(call) {}

    Result<bool> isFirstRun();
    Result<QString> aTestConnectionToDb(const QString& passphrase);
    Result<QString> aInitialize(const QString& passphrase, const QString& userName);
    Result<QString> aLoop();
    Result<QString> getAppVersionString();
    Result<bool> testPassphrase(const QString& passphrase);
    // Whether the player setting named `first` "_" `second` is set (M79).
    Result<bool> isPlayerSettingSet(const QString& first, const QString& second);

    Result<QByteArray> getImageResource(const QString& path);
    // The asset's bytes as strict UTF-8 text (the tree's JSON files).
    Result<QString> getJsonResource(const QString& path);
    Result<QString> playSound(const QString& path);
    Result<QString> stopSound();
    Result<QString> setVolume(int level);

    Result<QString> gGetWorld();
    Result<bool> gIsWorldDirty();
    Result<QString> gGetHomeCity();
    Result<QString> gSetHomeCity(const QString& city);
    Result<QString> gSetEcoSystem(int ecoSystem);
    Result<QString> gGetCityOptions(const QString& city);
    Result<QString> gGetFacilityOptions(const QString& city, const QString& facilityType);
    Result<QString> gAddFacility(const QString& city, const QString& facilityType);
    Result<QString> gUpgradeFacility(const QString& city, const QString& facilityType);
    Result<QString> gDismantleFacility(const QString& city, const QString& facilityType);
    Result<QString> gCancelFacilityWork(const QString& city, const QString& facilityType);
    Result<QString> gGetAvailabeFactoryItems(const QString& city);
    Result<QString> gGetAvailableResearchItems(const QString& city);
    Result<QString> gSetFacilityWorkItem(const QString& city, const QString& workItem);
    Result<QString> gSetAutoWork(const QString& city);
    Result<QString> gUnSetAutoWork(const QString& city);
    Result<QString> gSwitchProfession(const QString& profession);
    Result<QString> gGetNewsFeed();
    Result<QString> gGetVehicleOptions(const QString& boat);
    Result<QString> gLoadVehicle(const QString& boat);
    Result<QString> gEquipVehicleSlot(const QString& boat, const QString& slotType, int slotIndex, const QString& item);
    Result<QString> gUnEquipVehicleSlot(const QString& boat, const QString& slotType, int slotIndex,
                                        const QString& item);
    Result<QString> gStartVehicleRepair(const QString& boat);
    Result<QString> getPriceForVehicleRepair(const QString& boat);
    Result<QString> gStartPaidVehicleRepair(const QString& boat);
    Result<QString> gBeginJourney(const QString& boat, const QString& destination);
    // No anchorage routes every boat.
    Result<QString> gAutoRouteShips(const std::optional<QString>& anchorage);
    Result<QString> gRandomRouteShips(const std::optional<QString>& anchorage);
    Result<QString> gSessionStart();
    Result<QString> gSessionRemoveItem(const QString& catchIndex, int quantity);
    Result<QString> gSessionEnd();
    Result<QString> getFightLogEntry(const QString& fightKey);
    Result<QString> gGetCombatSpoils(const QString& fightKey);
    Result<QString> gFinishCombat(const QString& fightKey);
    Result<QString> gGetPlayerAchivementView();
    Result<QString> aSendChatMessge(const QString& message, const QString& userName);
    Result<QString> aSetChatFilter(const QString& room);
    Result<qint64> aGetPlayerID();
    Result<QString> makeCustomToken(const QString& description, const QString& price, const QString& name,
                                    const QString& supply, const QString& ticker, const QString& documentUrl);
    Result<QString> confirmCustomToken();

private:
    BackendCaller call_;
};

class BackendWallet {
public:
    explicit BackendWallet(BackendCaller call) : call_(call) {}

    Result<QString> wReinitialize();
    Result<QString> wGetCoinReceiveAddress();
    Result<QString> wCoinTransferTx(const QString& address, const QString& satoshis);
    Result<QString> wGetWalletView();
    Result<QString> wTokenTransferTx(const QString& address, const QString& tokenId, const QString& quantity);
    Result<QString> wGetTokenBalance();

private:
    BackendCaller call_;
};

class BackendDb {
public:
    explicit BackendDb(BackendCaller call) : call_(call) {}

    Result<QString> dQueryDatabase(const QString& playerId);
    // Marks the player's recovery words seen (M17c): "OK" or the error.
    Result<QString> dRecoveryWordsSeen();

private:
    BackendCaller call_;
};

class BackendShop {
public:
    explicit BackendShop(BackendCaller call) : call_(call) {}

    Result<QString> sGetShopView();
    Result<QString> sBuyItemWithOre(const QString& assetCode);
    Result<QString> sNewShopOrder();
    // Always one purchase unit.
    Result<QString> sAddOrderItem(const QString& assetCode);
    Result<QString> sRemoveOrderItem(const QString& assetCode);
    Result<QString> sConfirmOrder();

private:
    BackendCaller call_;
};

class BackendMarket {
public:
    explicit BackendMarket(BackendCaller call) : call_(call) {}

    Result<QString> mGetMarketView(const QString& location);
    Result<QString> mGetMarketItemsView(const QString& location, const QString& assetCode);
    Result<QString> mGetGoldLotteryItemsView();
    Result<QString> mGetSilverLotteryItemsView();
    Result<QString> mGetStockItemsView();
    Result<QString> mGetInventoryItemOptions(const QString& location, const QString& assetCode);
    Result<QString> mSubmitTokenSell(const QString& location, const QString& assetCode, const QString& quantity,
                                     const QString& askingPrice);
    Result<QString> mSubmitTokenBuy(const QString& location, const QString& assetCode, const QString& quantity,
                                    const QString& offeredPrice);
    Result<QString> mSubmitTokenSellAccept(const QString& listingId);
    Result<QString> mSubmitTokenSellCancel(const QString& listingId);
    Result<QString> mSubmitTokenBuyAccept(const QString& bidId);
    Result<QString> mSubmitTokenBuyCancel(const QString& bidId);
    Result<QString> mConfirm();

private:
    BackendCaller call_;
};

class BackendInventory {
public:
    explicit BackendInventory(BackendCaller call) : call_(call) {}

    Result<QString> iDropItem(const QString& location, const QString& assetCode, const QString& quantity);
    Result<QString> gGetInventoryView(const QString& location);
    // The answer is dropped: the caller refreshes the list instead.
    Status iSetAutoRelease(const QString& assetCode);
    Status iUnSetAutoRelease(const QString& assetCode);
    Result<QString> iMeld(const QString& meldAssetCode);
    Result<QString> gGetInventoryCapacity(const QString& location);
    Result<QString> iMeldConfirm(const QString& meldAssetCode, const QString& quantity);
    Result<QString> gRecycleInventoryItem(const QString& location, const QString& assetCode, const QString& quantity);
    Result<QString> gEquipCityInventoryBox(const QString& location, const QString& boxAssetCode);
    Result<QString> gTransferInventoryItem(const QString& fromLocation, const QString& toLocation,
                                           const QString& assetCode, const QString& quantity);
    Result<bool> iHasInventoryItem(const QString& assetCode);
    Result<QString> iGetMeldView();
    Result<QString> gGetInventoryOfWeaponEquipment(const QString& location);
    Result<QString> gGetInventoryOfHullEquipment(const QString& location);
    Result<QString> gGetInventoryOfCargoEquipment(const QString& location);
    Result<QString> gGetInventoryOfEngineEquipment(const QString& location);
    Result<QString> getAutoReleaseSettings();

private:
    BackendCaller call_;
};

class Backend {
public:
    // Opens the library at path (absolute) on first use.
    explicit Backend(std::string path);

    // The process's facade: the library named by TLK_BACKEND_LIB, else
    // tlk_1_0.so beside the executable.
    static Backend& instance();

    BackendWallet& wallet() { return wallet_; }
    BackendDb& db() { return db_; }
    BackendGame& game() { return game_; }
    BackendShop& shop() { return shop_; }
    BackendMarket& market() { return market_; }
    BackendInventory& inventory() { return inventory_; }

    BackendLibrary& library() { return library_; }

private:
    BackendLibrary library_;
    BackendWallet wallet_;
    BackendDb db_;
    BackendGame game_;
    BackendShop shop_;
    BackendMarket market_;
    BackendInventory inventory_;
};

}  // namespace tlk::api
