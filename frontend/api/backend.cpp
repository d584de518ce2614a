/*
 * Turns each facade call into a call on an export and its byte answer into a typed Result. A group
 * method picks an Export value and lists its arguments; BackendCaller::raw passes them on as C
 * strings, and text, boolean, base64 or integer converts what comes back. A failed call skips the
 * conversion and passes its error on. The groups hold no state but their caller, and all six
 * callers of a Backend refer to its one library_, so that object has to outlive every use of its
 * groups.
 */
#include "api/backend.h"

#include <QStringDecoder>

#include <charconv>
#include <cstdlib>
#include <vector>

namespace tlk::api {

namespace {

// Strict UTF-8: malformed bytes are an error, not replacement characters.
Result<QString> fromUtf8(Export e, const std::string& bytes) {
    // Stateless makes a sequence cut off at the end an error. Without it the decoder would keep
    // the partial bytes for a next call that never comes, and an answer ending in the first byte
    // of a two-byte character would pass as valid.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder's call operator returns a lazy object; the conversion to QString is what runs
    // the decoding. The type must stay spelled out, since with auto nothing would be decoded
    // before hasError() is asked.
    QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError()) return fail(std::string(exportInfo(e).name) + ": the answer is not valid UTF-8");
    return text;
}

}  // namespace

// The pointers are borrowed from the Args, not copied. The Args live in the array behind the
// caller's braced list, which lasts until the full expression with the call ends, so they are
// valid throughout library_.call and must not be kept after it. An absent optional travels as a
// null pointer in its own position, so later arguments do not shift.
Result<std::string> BackendCaller::raw(Export e, std::initializer_list<Arg> args) const {
    std::vector<const char*> pointers;
    pointers.reserve(args.size());
    for (const Arg& a : args) pointers.push_back(a.get());
    return library_.call(e, pointers);
}

// Success means only that the export answered and the bytes are valid UTF-8. An error text written
// by the backend also arrives as a successful value, so callers have to look at the content.
Result<QString> BackendCaller::text(Export e, std::initializer_list<Arg> args) const {
    auto bytes = raw(e, args);
    if (!bytes) return fail(bytes.error());
    return fromUtf8(e, *bytes);
}

// The comparison is on the exact bytes: "FALSE", "true", an empty answer and a backend error text
// all give false. Only a call that fails in raw gives an error, so false does not prove that the
// backend said no.
Result<bool> BackendCaller::boolean(Export e, std::initializer_list<Arg> args) const {
    auto bytes = raw(e, args);
    if (!bytes) return fail(bytes.error());
    return *bytes == "TRUE";
}

// The backend answers its error text in place of the value, so an answer that
// does not convert is reported as that text.
Result<QByteArray> BackendCaller::base64(Export e, std::initializer_list<Arg> args) const {
    auto bytes = raw(e, args);
    if (!bytes) return fail(bytes.error());
    // fromBase64 alone would skip the invalid characters of an error text and
    // return garbage bytes.
    auto decoded =
        QByteArray::fromBase64Encoding(QByteArray::fromStdString(*bytes), QByteArray::AbortOnBase64DecodingErrors);
    // "TWFu" decodes to the three bytes "Man", while "no such file" stops at its first space and
    // ends up here. An empty answer is valid Base64 and gives empty bytes, not an error.
    if (!decoded) {
        // The error text goes through the strict decoder too; if it is not UTF-8 itself, the
        // caller gets fromUtf8's message naming the export instead of raw bytes.
        auto text = fromUtf8(e, *bytes);
        return fail(text ? text->toStdString() : text.error().message());
    }
    return *decoded;
}

Result<qint64> BackendCaller::integer(Export e, std::initializer_list<Arg> args) const {
    auto bytes = raw(e, args);
    if (!bytes) return fail(bytes.error());
    qint64 value = 0;
    const char* end = bytes->data() + bytes->size();
    // from_chars stops at the first character that does not fit and reports overflow through ec.
    // Comparing ptr with end rejects trailing characters: "42" and "-5" pass, while "12abc" stops
    // after 12 and fails. A leading space or plus sign is not accepted either, nor is a number
    // beyond the 64-bit range.
    auto [ptr, ec] = std::from_chars(bytes->data(), end, value);
    if (bytes->empty() || ec != std::errc() || ptr != end) {
        // The rejected answer is quoted in the message, since it may be the backend's error text.
        // If it is not valid UTF-8, the quotes stay empty and the failure is still reported.
        auto text = fromUtf8(e, *bytes);
        return fail(std::string(exportInfo(e).name) + ": not a decimal integer: \"" +
                    (text ? text->toStdString() : std::string()) + "\"");
    }
    return value;
}

// Members are built in the order the class declares them, not in the order of this list. library_
// has to stay declared first, because each group receives a caller that keeps a reference to it.
Backend::Backend(std::string path)
    : library_(std::move(path)),
      wallet_(BackendCaller(library_)),
      db_(BackendCaller(library_)),
      game_(BackendCaller(library_)),
      shop_(BackendCaller(library_)),
      market_(BackendCaller(library_)),
      inventory_(BackendCaller(library_)) {}

// The static is initialised once even when several threads arrive together, so the path is chosen
// on the first call and later changes to the environment have no effect on it.
Backend& Backend::instance() {
    // Never destroyed: workers may still call while the process exits.
    static Backend* backend = new Backend([] {
        // A variable that is set but empty counts as unset and falls back to the library beside
        // the executable.
        const char* overridden = std::getenv("TLK_BACKEND_LIB");
        return overridden && *overridden ? std::string(overridden) : besideExecutable("tlk_1_0.so");
    }());
    return *backend;
}

Result<QByteArray> BackendGame::getImageResource(const QString& path) { return call_.base64(Export::M91, {path}); }

// Uses the same export as getImageResource and adds a second conversion: Base64 to bytes, then
// bytes to text. Either step can fail; whether the text is well-formed JSON is not checked here.
Result<QString> BackendGame::getJsonResource(const QString& path) {
    auto bytes = call_.base64(Export::M91, {path});
    if (!bytes) return fail(bytes.error());
    return fromUtf8(Export::M91, bytes->toStdString());
}

// In the one-line methods below, the braces give the arguments by position. Nearly all are
// QString, so swapping two of them, or leaving one out, still compiles.
Result<bool> BackendGame::isFirstRun() { return call_.boolean(Export::M90); }
Result<QString> BackendGame::aTestConnectionToDb(const QString& passphrase) {
    return call_.text(Export::M13, {passphrase});
}
// The passphrase's UTF-8 copy lives in a temporary Arg and is overwritten when this return
// expression has been evaluated, after the answer was converted.
Result<QString> BackendGame::aInitialize(const QString& passphrase, const QString& userName) {
    return call_.text(Export::M14, {passphrase, userName});
}
Result<QString> BackendGame::aLoop() { return call_.text(Export::M15); }
Result<QString> BackendGame::getAppVersionString() { return call_.text(Export::M92); }
Result<bool> BackendGame::testPassphrase(const QString& passphrase) { return call_.boolean(Export::M94, {passphrase}); }
// The two parts of the name go as separate arguments; they are not joined here.
Result<bool> BackendGame::isPlayerSettingSet(const QString& first, const QString& second) {
    return call_.boolean(Export::M79, {first, second});
}
Result<QString> BackendGame::playSound(const QString& path) { return call_.text(Export::M99, {path}); }
Result<QString> BackendGame::stopSound() { return call_.text(Export::M100); }
// The level is sent as decimal text, 75 as "75", and is not clamped to a range here.
Result<QString> BackendGame::setVolume(int level) { return call_.text(Export::M101, {level}); }
Result<QString> BackendGame::gGetWorld() { return call_.text(Export::M58); }
// An error text from the backend reads as false here, the same as a world that is not dirty.
Result<bool> BackendGame::gIsWorldDirty() { return call_.boolean(Export::M57); }
Result<QString> BackendGame::gGetHomeCity() { return call_.text(Export::M56); }
Result<QString> BackendGame::gSetHomeCity(const QString& city) { return call_.text(Export::M55, {city}); }
Result<QString> BackendGame::gSetEcoSystem(int ecoSystem) { return call_.text(Export::M76, {ecoSystem}); }
Result<QString> BackendGame::gGetCityOptions(const QString& city) { return call_.text(Export::M59, {city}); }
Result<QString> BackendGame::gGetFacilityOptions(const QString& city, const QString& facilityType) {
    return call_.text(Export::M60, {city, facilityType});
}
Result<QString> BackendGame::gAddFacility(const QString& city, const QString& facilityType) {
    return call_.text(Export::M62, {city, facilityType});
}
Result<QString> BackendGame::gUpgradeFacility(const QString& city, const QString& facilityType) {
    return call_.text(Export::M63, {city, facilityType});
}
Result<QString> BackendGame::gDismantleFacility(const QString& city, const QString& facilityType) {
    return call_.text(Export::M64, {city, facilityType});
}
Result<QString> BackendGame::gCancelFacilityWork(const QString& city, const QString& facilityType) {
    return call_.text(Export::M70, {city, facilityType});
}
Result<QString> BackendGame::gGetAvailabeFactoryItems(const QString& city) { return call_.text(Export::M66, {city}); }
Result<QString> BackendGame::gGetAvailableResearchItems(const QString& city) { return call_.text(Export::M65, {city}); }
// Unlike the facility methods above, this one sends no facility type: only the city and the work
// item.
Result<QString> BackendGame::gSetFacilityWorkItem(const QString& city, const QString& workItem) {
    return call_.text(Export::M69, {city, workItem});
}
Result<QString> BackendGame::gSetAutoWork(const QString& city) { return call_.text(Export::M67, {city}); }
Result<QString> BackendGame::gUnSetAutoWork(const QString& city) { return call_.text(Export::M68, {city}); }
Result<QString> BackendGame::gSwitchProfession(const QString& profession) {
    return call_.text(Export::M80, {profession});
}
Result<QString> BackendGame::gGetNewsFeed() { return call_.text(Export::M81); }
Result<QString> BackendGame::gGetVehicleOptions(const QString& boat) { return call_.text(Export::M61, {boat}); }
Result<QString> BackendGame::gLoadVehicle(const QString& boat) { return call_.text(Export::M87, {boat}); }
// slotIndex becomes decimal text between the two names, so index 2 is sent as "2".
// gUnEquipVehicleSlot takes the same four arguments in the same order, including the item.
Result<QString> BackendGame::gEquipVehicleSlot(const QString& boat, const QString& slotType, int slotIndex,
                                               const QString& item) {
    return call_.text(Export::M71, {boat, slotType, slotIndex, item});
}
Result<QString> BackendGame::gUnEquipVehicleSlot(const QString& boat, const QString& slotType, int slotIndex,
                                                 const QString& item) {
    return call_.text(Export::M72, {boat, slotType, slotIndex, item});
}
Result<QString> BackendGame::gStartVehicleRepair(const QString& boat) { return call_.text(Export::M73, {boat}); }
Result<QString> BackendGame::getPriceForVehicleRepair(const QString& boat) { return call_.text(Export::M74, {boat}); }
// Sends only the boat; the price obtained from getPriceForVehicleRepair is not passed back.
Result<QString> BackendGame::gStartPaidVehicleRepair(const QString& boat) { return call_.text(Export::M75, {boat}); }
Result<QString> BackendGame::gBeginJourney(const QString& boat, const QString& destination) {
    return call_.text(Export::M78, {boat, destination});
}
// Shares export M98 with gRandomRouteShips; the first argument, "last" or "random", selects the
// mode. With no anchorage the second argument is a null pointer, not a missing one, so the export
// still gets two.
Result<QString> BackendGame::gAutoRouteShips(const std::optional<QString>& anchorage) {
    return call_.text(Export::M98, {"last", anchorage});
}
Result<QString> BackendGame::gRandomRouteShips(const std::optional<QString>& anchorage) {
    return call_.text(Export::M98, {"random", anchorage});
}
Result<QString> BackendGame::gSessionStart() { return call_.text(Export::M27); }
Result<QString> BackendGame::gSessionRemoveItem(const QString& catchIndex, int quantity) {
    return call_.text(Export::M39, {catchIndex, quantity});
}
Result<QString> BackendGame::gSessionEnd() { return call_.text(Export::M42); }
Result<QString> BackendGame::getFightLogEntry(const QString& fightKey) { return call_.text(Export::M16, {fightKey}); }
Result<QString> BackendGame::gGetCombatSpoils(const QString& fightKey) { return call_.text(Export::M97, {fightKey}); }
Result<QString> BackendGame::gFinishCombat(const QString& fightKey) { return call_.text(Export::M96, {fightKey}); }
Result<QString> BackendGame::gGetPlayerAchivementView() { return call_.text(Export::M88); }
Result<QString> BackendGame::aSendChatMessge(const QString& message, const QString& userName) {
    return call_.text(Export::M19, {message, userName});
}
Result<QString> BackendGame::aSetChatFilter(const QString& room) { return call_.text(Export::M20, {room}); }
// The only method here that uses integer(), so an answer that is not a number is an error and
// never an id of 0.
Result<qint64> BackendGame::aGetPlayerID() { return call_.integer(Export::M36); }
Result<QString> BackendGame::makeCustomToken(const QString& description, const QString& price, const QString& name,
                                             const QString& supply, const QString& ticker, const QString& documentUrl) {
    // The export's order differs from this method's parameters: ticker, name, documentUrl, supply,
    // description, price. All six are QString, so the compiler would not notice a mix-up.
    return call_.text(Export::M93, {ticker, name, documentUrl, supply, description, price});
}
Result<QString> BackendGame::confirmCustomToken() { return call_.text(Export::M93c); }

Result<QString> BackendWallet::wReinitialize() { return call_.text(Export::M12); }
Result<QString> BackendWallet::wGetCoinReceiveAddress() { return call_.text(Export::M8); }
// The amount is passed on as the caller's text, without parsing or a range check.
Result<QString> BackendWallet::wCoinTransferTx(const QString& address, const QString& satoshis) {
    return call_.text(Export::M6, {address, satoshis});
}
Result<QString> BackendWallet::wGetWalletView() { return call_.text(Export::M11); }
Result<QString> BackendWallet::wTokenTransferTx(const QString& address, const QString& tokenId,
                                                const QString& quantity) {
    return call_.text(Export::M7, {address, tokenId, quantity});
}
Result<QString> BackendWallet::wGetTokenBalance() { return call_.text(Export::M10); }

// Takes the id as text, while aGetPlayerID returns a number, so the caller converts between them.
Result<QString> BackendDb::dQueryDatabase(const QString& playerId) { return call_.text(Export::M17, {playerId}); }

Result<QString> BackendDb::dRecoveryWordsSeen() { return call_.text(Export::M17c); }

Result<QString> BackendShop::sGetShopView() { return call_.text(Export::M21); }
Result<QString> BackendShop::sBuyItemWithOre(const QString& assetCode) { return call_.text(Export::M22, {assetCode}); }
Result<QString> BackendShop::sNewShopOrder() { return call_.text(Export::M23); }
Result<QString> BackendShop::sAddOrderItem(const QString& assetCode) {
    // The second argument is the fixed quantity, sent as text; sRemoveOrderItem sends the asset
    // code alone.
    return call_.text(Export::M24, {assetCode, "1"});
}
Result<QString> BackendShop::sRemoveOrderItem(const QString& assetCode) { return call_.text(Export::M25, {assetCode}); }
Result<QString> BackendShop::sConfirmOrder() { return call_.text(Export::M26); }

Result<QString> BackendMarket::mGetMarketView(const QString& location) { return call_.text(Export::M43, {location}); }
Result<QString> BackendMarket::mGetMarketItemsView(const QString& location, const QString& assetCode) {
    return call_.text(Export::M44, {location, assetCode});
}
Result<QString> BackendMarket::mGetGoldLotteryItemsView() { return call_.text(Export::M45); }
Result<QString> BackendMarket::mGetSilverLotteryItemsView() { return call_.text(Export::M46); }
Result<QString> BackendMarket::mGetStockItemsView() { return call_.text(Export::M47); }
Result<QString> BackendMarket::mGetInventoryItemOptions(const QString& location, const QString& assetCode) {
    return call_.text(Export::M30, {location, assetCode});
}
// Has the same argument shape as mSubmitTokenBuy; only the export, M48 or M50, tells a sale from a
// bid.
Result<QString> BackendMarket::mSubmitTokenSell(const QString& location, const QString& assetCode,
                                                const QString& quantity, const QString& askingPrice) {
    return call_.text(Export::M48, {location, assetCode, quantity, askingPrice});
}
Result<QString> BackendMarket::mSubmitTokenBuy(const QString& location, const QString& assetCode,
                                               const QString& quantity, const QString& offeredPrice) {
    return call_.text(Export::M50, {location, assetCode, quantity, offeredPrice});
}
// The numbers do not run in pairs: for listings accept is M52 and cancel M49, for bids M53 and
// M51. Listing and bid ids are both plain QString, so the types do not keep them apart.
Result<QString> BackendMarket::mSubmitTokenSellAccept(const QString& listingId) {
    return call_.text(Export::M52, {listingId});
}
Result<QString> BackendMarket::mSubmitTokenSellCancel(const QString& listingId) {
    return call_.text(Export::M49, {listingId});
}
Result<QString> BackendMarket::mSubmitTokenBuyAccept(const QString& bidId) { return call_.text(Export::M53, {bidId}); }
Result<QString> BackendMarket::mSubmitTokenBuyCancel(const QString& bidId) { return call_.text(Export::M51, {bidId}); }
// Names no listing, bid or amount, so nothing in this call says what is being confirmed.
Result<QString> BackendMarket::mConfirm() { return call_.text(Export::M54); }

Result<QString> BackendInventory::iDropItem(const QString& location, const QString& assetCode,
                                            const QString& quantity) {
    return call_.text(Export::M29, {location, assetCode, quantity});
}
Result<QString> BackendInventory::gGetInventoryView(const QString& location) {
    return call_.text(Export::M28, {location});
}
// The answer text is discarded, even when it is a backend error text. Only a failed call or an
// answer that is not valid UTF-8 becomes an error Status; iUnSetAutoRelease behaves the same.
Status BackendInventory::iSetAutoRelease(const QString& assetCode) {
    auto answer = call_.text(Export::M33, {assetCode});
    if (!answer) return fail(answer.error());
    return {};
}
Status BackendInventory::iUnSetAutoRelease(const QString& assetCode) {
    auto answer = call_.text(Export::M34, {assetCode});
    if (!answer) return fail(answer.error());
    return {};
}
Result<QString> BackendInventory::iMeld(const QString& meldAssetCode) {
    return call_.text(Export::M37, {meldAssetCode});
}
Result<QString> BackendInventory::gGetInventoryCapacity(const QString& location) {
    return call_.text(Export::M82, {location});
}
// Repeats the asset code given to iMeld and adds the quantity, so unlike mConfirm this call states
// what it confirms.
Result<QString> BackendInventory::iMeldConfirm(const QString& meldAssetCode, const QString& quantity) {
    return call_.text(Export::M38, {meldAssetCode, quantity});
}
// Takes the same three arguments as iDropItem; only the export number separates recycling from
// dropping.
Result<QString> BackendInventory::gRecycleInventoryItem(const QString& location, const QString& assetCode,
                                                        const QString& quantity) {
    return call_.text(Export::M40, {location, assetCode, quantity});
}
Result<QString> BackendInventory::gEquipCityInventoryBox(const QString& location, const QString& boxAssetCode) {
    return call_.text(Export::M31, {location, boxAssetCode});
}
// Source comes before destination; both are QString, so exchanging them compiles and reverses the
// transfer.
Result<QString> BackendInventory::gTransferInventoryItem(const QString& fromLocation, const QString& toLocation,
                                                         const QString& assetCode, const QString& quantity) {
    return call_.text(Export::M41, {fromLocation, toLocation, assetCode, quantity});
}
Result<bool> BackendInventory::iHasInventoryItem(const QString& assetCode) {
    return call_.boolean(Export::M35, {assetCode});
}
Result<QString> BackendInventory::iGetMeldView() { return call_.text(Export::M89); }
// This and the next three methods differ only in the export: M83 weapon, M84 hull, M85 cargo, M86
// engine.
Result<QString> BackendInventory::gGetInventoryOfWeaponEquipment(const QString& location) {
    return call_.text(Export::M83, {location});
}
Result<QString> BackendInventory::gGetInventoryOfHullEquipment(const QString& location) {
    return call_.text(Export::M84, {location});
}
Result<QString> BackendInventory::gGetInventoryOfCargoEquipment(const QString& location) {
    return call_.text(Export::M85, {location});
}
Result<QString> BackendInventory::gGetInventoryOfEngineEquipment(const QString& location) {
    return call_.text(Export::M86, {location});
}
Result<QString> BackendInventory::getAutoReleaseSettings() { return call_.text(Export::M32); }

}  // namespace tlk::api
