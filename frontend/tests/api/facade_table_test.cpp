// Every facade method against the fake: the export it calls, the exact
// argument texts that reach it, and what it makes of the answer.
#include "api/backend.h"
#include "support/fake_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tlk::api {
namespace {
namespace facade_table_test {

using Args = std::vector<std::optional<std::string>>;

// The outcome of a method as one comparable text.
std::string shown(const Result<QString>& r) { return r ? r->toStdString() : "error: " + r.error().message(); }
// r asks whether there is a value and *r is the value itself, so an answer of false shows as
// "false" and cannot be mistaken for a failure.
std::string shown(const Result<bool>& r) { return r ? (*r ? "true" : "false") : "error: " + r.error().message(); }
// The bytes are copied by length and not re-encoded, so binary content compares exactly: the image
// row scripts the Base64 text "iVBORw0=" and wants the five bytes "\x89PNG\r".
std::string shown(const Result<QByteArray>& r) { return r ? r->toStdString() : "error: " + r.error().message(); }
// The number is written as plain decimal digits without separators, so it can be compared with the
// text a row wants.
std::string shown(const Result<qint64>& r) { return r ? std::to_string(*r) : "error: " + r.error().message(); }
// A Status has no value to show, so success becomes a fixed mark. The iSetAutoRelease row uses it
// to pin down that the answer's text is ignored: the export is scripted to say "no such asset" and
// the method still succeeds.
std::string shown(const Status& r) { return r ? "(dropped)" : "error: " + r.error().message(); }

// One case of the table. ROW fills the members by position, so their order is part of every row.
// answer and want have the same type, and swapping them would still compile.
struct Row {
    // Held as a function so that building the table calls nothing; the facade method runs only
    // when the loop invokes it, after its answer has been scripted.
    std::function<std::string(Backend&)> call;
    // Serves three times: as the key the answer is scripted under, as the name the recorded call
    // must have, and as the trace on a failure. It need not be unique: M91 stands in two rows and
    // M98 in four.
    std::string exportName;
    // An empty optional is an argument passed as absent, which differs from an empty text:
    // gAutoRouteShips(std::nullopt) wants std::nullopt, while aSetChatFilter("") wants "". Numbers
    // are listed in the text form that reaches the export, so setVolume(70) wants "70".
    Args args;
    std::string answer;  // scripted
    // A method that fails shows as "error: " and its message. No row wants that, so an unexpected
    // failure prints its reason in the mismatch.
    std::string want;    // the method's result, shown
};

// The members after the call come in as variadic arguments because the preprocessor also splits at
// commas inside braces, as in {"SAT-LAKE", "mine"}. Commas in expr are protected by the call's own
// parentheses. The method's return type picks the overload of shown. The lambda captures nothing,
// so expr can use literals and names of namespace scope but not the test's local env.
#define ROW(expr, ...)                                        \
    Row {                                                     \
        [](Backend& b) { return shown(b.expr); }, __VA_ARGS__ \
    }

// Lives at namespace scope so that the lambdas made by ROW can name it. The expected arguments
// spell the same text out, so a change here needs the same change in those rows.
const QString kCity = "SAT-LAKE";

// Most rows expect the parameters to go out as given, but some pin down a difference that is easy
// to lose. sAddOrderItem adds a fixed "1", the two route methods share M98 and put "last" or
// "random" in front, and makeCustomToken sends its six parameters in another order, starting with
// "TKR" and "Name" and ending with "desc" and "500".
TEST(FacadeTable, EveryMethodCallsItsExportWithItsArgumentsAndConvertsTheAnswer) {
    // Scripted with its line breaks and indentation and wanted back unchanged, so a method that
    // parsed the text and wrote it out again with other spacing or key order would fail its row.
    const std::string env = "{\n    \"errorId\": 0,\n    \"errorDescription\": \"\",\n    \"Content\": \"\"\n}";
    const std::vector<Row> rows = {
        // Start-up, loop, assets and sounds.
        ROW(game().isFirstRun(), "M90", {}, "TRUE", "true"),
        ROW(game().aTestConnectionToDb("pass phrase"), "M13", {"pass phrase"}, env, env),
        ROW(game().aInitialize("pass phrase", "Ann"), "M14", {"pass phrase", "Ann"}, env, env),
        ROW(game().aLoop(), "M15", {}, env, env),
        ROW(game().getAppVersionString(), "M92", {}, "v", "v"),
        ROW(game().testPassphrase("secret"), "M94", {"secret"}, "TRUE", "true"),
        ROW(game().isPlayerSettingSet("recovery-words", "shown"), "M79", {"recovery-words", "shown"}, "FALSE", "false"),
        ROW(game().getImageResource("icons/a.png"), "M91", {"icons/a.png"}, "iVBORw0=", "\x89PNG\r"),
        ROW(game().getJsonResource("maps/a.json"), "M91", {"maps/a.json"}, "eyJhIjoxfQ==", "{\"a\":1}"),
        ROW(game().playSound("audio/fish_it.mp3"), "M99", {"audio/fish_it.mp3"}, "OK", "OK"),
        ROW(game().stopSound(), "M100", {}, "OK", "OK"),
        ROW(game().setVolume(70), "M101", {"70"}, "OK", "OK"),
        // Game group.
        ROW(game().gGetWorld(), "M58", {}, "{}", "{}"),
        ROW(game().gIsWorldDirty(), "M57", {}, "TRUE", "true"),
        ROW(game().gGetHomeCity(), "M56", {}, "SAT-LAKE", "SAT-LAKE"),
        ROW(game().gSetHomeCity(kCity), "M55", {"SAT-LAKE"}, "OK", "OK"),
        ROW(game().gSetEcoSystem(2), "M76", {"2"}, "OK", "OK"),
        ROW(game().gGetCityOptions(kCity), "M59", {"SAT-LAKE"}, "{}", "{}"),
        ROW(game().gGetFacilityOptions(kCity, "mine"), "M60", {"SAT-LAKE", "mine"}, "{}", "{}"),
        ROW(game().gAddFacility(kCity, "factory"), "M62", {"SAT-LAKE", "factory"}, "OK", "OK"),
        ROW(game().gUpgradeFacility(kCity, "mine"), "M63", {"SAT-LAKE", "mine"}, "OK", "OK"),
        ROW(game().gDismantleFacility(kCity, "research-centre"), "M64", {"SAT-LAKE", "research-centre"}, "OK", "OK"),
        ROW(game().gCancelFacilityWork(kCity, "mine"), "M70", {"SAT-LAKE", "mine"}, "OK", "OK"),
        ROW(game().gGetAvailabeFactoryItems(kCity), "M66", {"SAT-LAKE"}, "[]", "[]"),
        ROW(game().gGetAvailableResearchItems(kCity), "M65", {"SAT-LAKE"}, "[]", "[]"),
        ROW(game().gSetFacilityWorkItem(kCity, "W1"), "M69", {"SAT-LAKE", "W1"}, "OK", "OK"),
        ROW(game().gSetAutoWork(kCity), "M67", {"SAT-LAKE"}, "OK", "OK"),
        ROW(game().gUnSetAutoWork(kCity), "M68", {"SAT-LAKE"}, "OK", "OK"),
        ROW(game().gSwitchProfession("PIRATE"), "M80", {"PIRATE"}, "OK", "OK"),
        ROW(game().gGetNewsFeed(), "M81", {}, "null", "null"),
        ROW(game().gGetVehicleOptions("B1"), "M61", {"B1"}, "{}", "{}"),
        ROW(game().gLoadVehicle("B1"), "M87", {"B1"}, "{}", "{}"),
        ROW(game().gEquipVehicleSlot("B1", "weapon", 2, "CANNON"), "M71", {"B1", "weapon", "2", "CANNON"}, "OK", "OK"),
        ROW(game().gUnEquipVehicleSlot("B1", "hull", 0, "PLATE"), "M72", {"B1", "hull", "0", "PLATE"}, "OK", "OK"),
        ROW(game().gStartVehicleRepair("B1"), "M73", {"B1"}, "OK", "OK"),
        ROW(game().getPriceForVehicleRepair("B1"), "M74", {"B1"}, "{\"x\":1}", "{\"x\":1}"),
        ROW(game().gStartPaidVehicleRepair("B1"), "M75", {"B1"}, "OK", "OK"),
        ROW(game().gBeginJourney("B1", "PORT-2"), "M78", {"B1", "PORT-2"}, "OK", "OK"),
        ROW(game().gAutoRouteShips(std::nullopt), "M98", {"last", std::nullopt}, "OK", "OK"),
        ROW(game().gAutoRouteShips(QString("PORT-2")), "M98", {"last", "PORT-2"}, "OK", "OK"),
        ROW(game().gRandomRouteShips(QString("PORT-3")), "M98", {"random", "PORT-3"}, "OK", "OK"),
        ROW(game().gRandomRouteShips(std::nullopt), "M98", {"random", std::nullopt}, "OK", "OK"),
        ROW(game().gSessionStart(), "M27", {}, "{}", "{}"),
        ROW(game().gSessionRemoveItem("3", 12), "M39", {"3", "12"}, env, env),
        ROW(game().gSessionEnd(), "M42", {}, env, env),
        ROW(game().getFightLogEntry("F1"), "M16", {"F1"}, "", ""),
        ROW(game().gGetCombatSpoils("F1"), "M97", {"F1"}, "{}", "{}"),
        ROW(game().gFinishCombat("F1"), "M96", {"F1"}, "OK", "OK"),
        ROW(game().gGetPlayerAchivementView(), "M88", {}, "{}", "{}"),
        ROW(game().aSendChatMessge("hi", "Ann"), "M19", {"hi", "Ann"}, env, env),
        ROW(game().aSetChatFilter(""), "M20", {""}, env, env),
        ROW(game().aGetPlayerID(), "M36", {}, "1234567890123", "1234567890123"),
        ROW(game().makeCustomToken("desc", "500", "Name", "1000", "TKR", "https://x.example"), "M93",
            {"TKR", "Name", "https://x.example", "1000", "desc", "500"}, "{}", "{}"),
        ROW(game().confirmCustomToken(), "M93c", {}, "OK", "OK"),
        // Wallet and database.
        ROW(wallet().wReinitialize(), "M12", {}, "OK", "OK"),
        ROW(wallet().wGetCoinReceiveAddress(), "M8", {}, "bitcoincash:q", "bitcoincash:q"),
        ROW(wallet().wCoinTransferTx("bitcoincash:q", "1500"), "M6", {"bitcoincash:q", "1500"}, env, env),
        ROW(wallet().wGetWalletView(), "M11", {}, "{}", "{}"),
        ROW(wallet().wTokenTransferTx("bitcoincash:q", "ab12", "3"), "M7", {"bitcoincash:q", "ab12", "3"}, env, env),
        ROW(wallet().wGetTokenBalance(), "M10", {}, "null", "null"),
        ROW(db().dQueryDatabase("42"), "M17", {"42"}, env, env),
        ROW(db().dRecoveryWordsSeen(), "M17c", {}, "OK", "OK"),
        // Shop.
        ROW(shop().sGetShopView(), "M21", {}, "{}", "{}"),
        ROW(shop().sBuyItemWithOre("ROD"), "M22", {"ROD"}, "OK", "OK"),
        ROW(shop().sNewShopOrder(), "M23", {}, env, env),
        ROW(shop().sAddOrderItem("ROD"), "M24", {"ROD", "1"}, env, env),
        ROW(shop().sRemoveOrderItem("ROD"), "M25", {"ROD"}, env, env),
        ROW(shop().sConfirmOrder(), "M26", {}, env, env),
        // Market.
        ROW(market().mGetMarketView(""), "M43", {""}, "{}", "{}"),
        ROW(market().mGetMarketItemsView("SAT-LAKE", "FISH"), "M44", {"SAT-LAKE", "FISH"}, "null", "null"),
        ROW(market().mGetGoldLotteryItemsView(), "M45", {}, "", ""),
        ROW(market().mGetSilverLotteryItemsView(), "M46", {}, "", ""),
        ROW(market().mGetStockItemsView(), "M47", {}, "", ""),
        ROW(market().mGetInventoryItemOptions("SAT-LAKE", "FISH"), "M30", {"SAT-LAKE", "FISH"}, "{}", "{}"),
        ROW(market().mSubmitTokenSell("SAT-LAKE", "FISH", "2", "700"), "M48", {"SAT-LAKE", "FISH", "2", "700"}, env,
            env),
        ROW(market().mSubmitTokenBuy("SAT-LAKE", "FISH", "5", "600"), "M50", {"SAT-LAKE", "FISH", "5", "600"}, env,
            env),
        ROW(market().mSubmitTokenSellAccept("11"), "M52", {"11"}, env, env),
        ROW(market().mSubmitTokenSellCancel("12"), "M49", {"12"}, env, env),
        ROW(market().mSubmitTokenBuyAccept("13"), "M53", {"13"}, env, env),
        ROW(market().mSubmitTokenBuyCancel("14"), "M51", {"14"}, env, env),
        ROW(market().mConfirm(), "M54", {}, env, env),
        // Inventory.
        ROW(inventory().iDropItem("SAT-LAKE", "FISH", "4"), "M29", {"SAT-LAKE", "FISH", "4"}, env, env),
        ROW(inventory().gGetInventoryView("SAT-LAKE"), "M28", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().iSetAutoRelease("FISH"), "M33", {"FISH"}, "no such asset", "(dropped)"),
        ROW(inventory().iUnSetAutoRelease("FISH"), "M34", {"FISH"}, "OK", "(dropped)"),
        ROW(inventory().iMeld("MELD"), "M37", {"MELD"}, env, env),
        ROW(inventory().gGetInventoryCapacity("SAT-LAKE"), "M82", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().iMeldConfirm("MELD", "2"), "M38", {"MELD", "2"}, env, env),
        ROW(inventory().gRecycleInventoryItem("SAT-LAKE", "FISH", "1"), "M40", {"SAT-LAKE", "FISH", "1"}, "OK", "OK"),
        ROW(inventory().gEquipCityInventoryBox("SAT-LAKE", "BOX"), "M31", {"SAT-LAKE", "BOX"}, "OK", "OK"),
        ROW(inventory().gTransferInventoryItem("SAT-LAKE", "PORT-2", "FISH", "6"), "M41",
            {"SAT-LAKE", "PORT-2", "FISH", "6"}, "OK", "OK"),
        ROW(inventory().iHasInventoryItem("BOAT"), "M35", {"BOAT"}, "TRUE", "true"),
        ROW(inventory().iGetMeldView(), "M89", {}, "[]", "[]"),
        ROW(inventory().gGetInventoryOfWeaponEquipment("SAT-LAKE"), "M83", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().gGetInventoryOfHullEquipment("SAT-LAKE"), "M84", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().gGetInventoryOfCargoEquipment("SAT-LAKE"), "M85", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().gGetInventoryOfEngineEquipment("SAT-LAKE"), "M86", {"SAT-LAKE"}, "{}", "{}"),
        ROW(inventory().getAutoReleaseSettings(), "M32", {}, "[]", "[]"),
    };
    test::FakeBackend fake;
    // The same Backend serves all the rows and is not renewed between them, while the fake is
    // reset for each.
    Backend& backend = Backend::instance();
    for (const Row& row : rows) {
        // All rows fail at the same source lines, so the export name is what tells them apart in
        // the output. For a name that several rows share, compare the arguments too.
        SCOPED_TRACE(row.exportName);
        fake.reset();
        // The answer has to be scripted before row.call, since the facade method asks for it
        // during that call.
        fake.push(row.exportName, row.answer);
        // A mismatch here does not stop the row, so the name and arguments are still checked and a
        // wrong result can be told from a wrong call.
        EXPECT_EQ(row.call(backend), row.want);
        auto calls = fake.calls();
        // Exactly one call is wanted, so an extra export call fails the row even when the result
        // is right. This one is an ASSERT because calls[0] must exist below; when it fails, the
        // test ends and the remaining rows do not run.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].name, row.exportName);
        // The whole lists are compared, so the number of arguments, their order and absent against
        // empty all count.
        EXPECT_EQ(calls[0].args, row.args);
    }
}

}  // namespace facade_table_test
}  // namespace
}  // namespace tlk::api
