// Seeded mutations of real answers through every record decoder: each call
// returns a record or an error, and nothing crashes, throws or hangs.
#include "models/backend/a_loop.h"
#include "models/backend/achievement_data.h"
#include "models/backend/autorelease_data.h"
#include "models/backend/combat_spoils.h"
#include "models/backend/fishing_content_data.h"
#include "models/backend/inventory_content_data.h"
#include "models/backend/inventory_item_options.h"
#include "models/backend/market_items.h"
#include "models/backend/market_view_data.h"
#include "models/backend/meld_content_data.h"
#include "models/backend/meld_info_data.h"
#include "models/backend/message_strings.h"
#include "models/backend/settings_wallet_data.h"
#include "models/backend/shop_cart_data.h"
#include "models/backend/shop_content_data.h"
#include "models/backend/shop_market_items.h"
#include "models/backend/token_balance.h"
#include "models/backend/token_sale_accept_tx.h"
#include "models/backend/veh_price_to_repair.h"
#include "models/backend/wallet_data.h"
#include "models/game/available_equipment.h"
#include "models/game/battle_log.h"
#include "models/game/city_options.h"
#include "models/game/facility_options.h"
#include "models/game/factory_items.h"
#include "models/game/inventory_capacity.h"
#include "models/game/news_feed.h"
#include "models/game/research_items.h"
#include "models/game/vehicle_options.h"
#include "models/game/world_loop.h"
#include "support/paths.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace tlk::models {
namespace {

// Damages sample answers at random and hands each damaged text to a fixed series of decoders,
// looking only for exceptions, crashes and hangs. seeds supplies the starting texts, mutate makes
// an altered copy of one, and decodeWithEveryDecoder passes that copy to one decoder after
// another. The test takes the seeds in turn and keeps a single random generator running through
// all rounds, so each text depends on the draws made before it. Whether a decoder accepts or
// refuses a text is not judged.
std::vector<std::string> seeds() {
    std::vector<std::string> out;
    for (const char* name :
         {"events_before_eleventh_tick.json", "events_after_eleventh_tick.json", "events_real_database.json",
          "fight_container.json", "achievement_view.json"})
        out.push_back(test::readSourceFile(std::filesystem::path("backend/tests/game/golden") / name));
    auto strings = test::readSourceFile("backend/assets/strings/app_strings.json");
    // Keeps at most the first 4000 bytes, which bounds the work per round. A longer file is cut
    // wherever that falls, so this seed may be broken JSON even before it is mutated.
    out.push_back(strings.substr(0, 4000));
    out.push_back(R"({"winnerVehicleCode": "V1", "youAre": "WINNER", "fightAtTime": 1, "log": {"rounds": [)"
                  R"({"actor": "F", "fired": true, "damageDone": 10}], "pirateAtEnd": {"isSunken": true},)"
                  R"( "fishermanAtEnd": {"crewCount": 5}, "spoils": [{"code": "c", "quantity": 2}]}})");
    out.push_back(R"({"LocationCode": "HOME", "MaxCapacity": 40, "CurrentCapacity": 2.5, "Items": [)"
                  R"({"ID": 1, "Code": "fish", "Type": "FISH", "Volume": 0.5, "Quantity": 3}]})");
    out.push_back(R"([{"asset": {"ID": 1, "volume": 0, "obtained": "meld"}, "hasMeld": true,)"
                  R"( "missingItems": [{"code": "c", "missingQuantity": 2}]}])");
    // The volume 2e-7 brings a number in exponent form into the seeds.
    out.push_back(R"([{"eventId": 3, "eventSource": "assettype", "EventLabel": "Carp", "eventVolume": 2e-7}])");
    out.push_back(R"({"proffesion": {"code": "PIRATE"}, "cities": [{"base": {"code": "AL", "level": 1}, "facilities": [)"
                  R"({"type": "mine", "work": {"cost": {"fe": 5}}}]}], "vechicles": [{"engine": {"speedModifier": 1.5},)"
                  R"( "weapons": [{"accuracy": 0.75}], "route": {"distanceDone": 40}}]})");
    // Keys of several records share one object: a market view, shop content, a wallet and a news
    // feed. Decoders pass over keys they do not know, so one seed can lead several of them into
    // their nested lists.
    out.push_back(R"({"locationCode": "AL", "items": [{"volume": 0.5, "isNew": true}], "MonetaryItems": [{"ShopID": 1}],)"
                  R"( "CurrentBalanceMonetary": 0.5, "Transactions": [{"Value": 546}], "routeInfo": [{"inventoryInfo": []}]})");
    out.push_back(R"({"id": 5, "Items": [{"price": 100, "code": "a"}], "embarkableRoutes": [{"distance": 3}],)"
                  R"( "costOfUpgrade": {"fe": 1}, "costOfAddingMine": {"ti": 2}, "MaxCapacity": 77, "CurrentCapacity": 3.5})");
    // The same idea for decoders that expect a list: a single entry carries keys of items with a
    // cost, of a token balance and of a settings wallet row.
    out.push_back(R"([{"code": "radar", "cost": {"fe": 5}, "balance": 3, "BCH_ADDR": "q", "BIP_39_SEED": "w"}])");
    return out;
}

// A given text suits few of these decoders, so the others are exercised on refusing it. The casts
// to void mark the results as deliberately unused. The calls run in sequence, so an exception from
// one skips those after it for that text.
void decodeWithEveryDecoder(const std::string& text) {
    using namespace backend;
    (void)a_loop::aLoopFromJson(text);
    (void)a_loop::aLoopContentFromJson(text);
    (void)game::battle_log::fightLogEntryFromJson(text);
    (void)combat_spoils::assetLookupFromJson(text);
    (void)inventory_content_data::inventoryContentFromJson(text);
    (void)inventory_item_options::inventoryItemOptionsFromJson(text);
    (void)meld_content_data::meldContentFromJson(text);
    (void)meld_info_data::meldInfoDataFromJson(text);
    (void)achievement_data::achievementDataFromJson(text);
    (void)autorelease_data::autoReleaseDataFromJson(text);
    (void)fishing_content_data::fishingContentFromJson(text);
    (void)message_strings::messageStringsFromJson(text);
    (void)veh_price_to_repair::vehicleRepairPriceFromJson(text);
    (void)market_view_data::marketViewFromJson(text);
    (void)market_items::marketItemsFromJson(text);
    (void)shop_market_items::shopMarketItemsFromJson(text);
    (void)shop_content_data::shopContentFromJson(text);
    (void)shop_cart_data::shopCartFromJson(text);
    (void)token_balance::tokenBalanceFromJson(text);
    (void)token_sale_accept_tx::tokenSaleAcceptTxFromJson(text);
    (void)wallet_data::walletDataFromJson(text);
    (void)settings_wallet_data::walletDataFromJson(text);
    (void)game::world_loop::worldLoopFromJson(text);
    (void)game::world_loop::vehicleFromJson(text);
    (void)game::news_feed::newsFeedFromJson(text);
    (void)game::vehicle_options::vehicleOptionsFromJson(text);
    (void)game::facility_options::facilityOptionsFromJson(text);
    (void)game::city_options::cityOptionsFromJson(text);
    (void)game::factory_items::factoryItemsFromJson(text);
    (void)game::research_items::researchItemsFromJson(text);
    (void)game::available_equipment::availableEquipmentFromJson(text);
    (void)game::inventory_capacity::inventoryCapacityFromJson(text);
}

// The text is taken by value, so the seed stays intact for later rounds, while the generator is
// taken by reference so that its state moves on from call to call.
std::string mutate(std::string text, std::mt19937_64& rng) {
    // Fragments that are legal in some places and wrong in others: bare brackets and separators
    // upset the structure, and the values upset types. 18446744073709551615 is the largest
    // unsigned 64-bit number and too large for a signed one.
    static const std::array<const char*, 14> tokens = {
        "null", "1.5", "-1", "1e3", "18446744073709551615", "\"\"", "[", "]", "{", "}", ",", ":", "\"x\"", "true"};
    // The remainder is 0 to 3, so a text gets one to four edits.
    const int edits = 1 + static_cast<int>(rng() % 4);
    // A dropped run can remove the last byte, and the position below is a remainder by the text's
    // size, which must not be zero.
    for (int i = 0; i < edits && !text.empty(); ++i) {
        const std::size_t at = rng() % text.size();
        switch (rng() % 5) {
        case 0:  // flip a byte
            // Only the low eight bits are kept, so the new byte can be a control character, a
            // piece of invalid UTF-8 or, by chance, the old byte.
            text[at] = static_cast<char>(rng());
            break;
        case 1:  // drop a run
            // erase stops at the end of the text, so a run of 16 that starts 5 bytes before the
            // end removes just those 5.
            text.erase(at, 1 + rng() % 16);
            break;
        case 2:  // insert a token
            text.insert(at, tokens[rng() % tokens.size()]);
            break;
        case 3:  // duplicate a run
            // substr makes a separate copy of 1 to 64 bytes, or fewer near the end, so inserting
            // it into the same text is well defined.
            text.insert(at, text.substr(rng() % text.size(), 1 + rng() % 64));
            break;
        default:  // nest deeply
            // Adds 1 to 80 opening brackets of one kind and no closing ones, which drives nested
            // parsing deep. It is also the largest insertion, so four edits lengthen a text by at
            // most 320 bytes.
            text.insert(at, std::string(1 + rng() % 80, rng() % 2 ? '[' : '{'));
            break;
        }
    }
    return text;
}

TEST(RecordsFuzz, MutatedAnswersNeverCrashOrThrow) {
    const auto inputs = seeds();
    // mutate returns an empty text unchanged, so an empty seed would waste its share of the rounds
    // unnoticed. ASSERT stops the test before that.
    for (const auto& s : inputs) ASSERT_FALSE(s.empty());
    // The constant seed makes repeated runs of the same build try the same texts, so a failure can
    // be reproduced.
    std::mt19937_64 rng(0x71de1u);
    constexpr int kMutations = 100'000;
    for (int i = 0; i < kMutations; ++i) {
        // Seeds are used in rotation. With 14 of them, 100000 rounds give the first 12 seeds 7143
        // turns and the last two 7142.
        const auto text = mutate(inputs[static_cast<std::size_t>(i) % inputs.size()], rng);
        // On an exception the text is printed and the loop goes on to the next. A crash or a hang
        // gives no such message, as control does not come back to this line.
        EXPECT_NO_THROW(decodeWithEveryDecoder(text)) << text;
    }
}

}  // namespace
}  // namespace tlk::models
