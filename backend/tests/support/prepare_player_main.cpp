// tlk_prepare_player CONFIG_FILE USER_NAME [-home CITY] [-tier N] [-boat]
//                    [-hold CODE=QUANTITY]... [-pirate]
//
// Prepares a player's folder (the working directory) before the game first
// starts in it, for tests whose story needs a player further on than the
// exports reach in the test's time. The pass phrase is the first line of
// standard input. The folder is made as the start-up makes it (its data
// folders, the database keyed by the pass phrase, the player, the wallet and
// the built-in catalogues, from the configuration document CONFIG_FILE), and
// the state is then reached through the game's own services, never by
// writing tables:
//   -home CITY   the home city (the lake's items move there) and the sea as
//                the player's ecosystem, as the home-city dialog chooses;
//   -tier N      as many melds as tier N begins with, made from ingredients
//                delivered to the home location;
//   -boat        one fishing boat at the home location, with the default
//                engine, as the shop delivers one;
//   -hold C=Q    Q of item C into that boat's hold;
//   -pirate      the pirate profession (once the boat is docked at home).
// Each step prints one line; the boat's line is "boat CODE". A failing step
// ends the program with 1 and says why. Nothing is started: no wallet sync,
// no players' network, no game clock.
#include "config/config.h"
#include "config/test_chain.h"
#include "game/boat_world.h"
#include "game/boats.h"
#include "game/game_env_services.h"
#include "game/pdb.h"
#include "game/world_service.h"
#include "inv/game_caches.h"
#include "inv/inventory_service.h"
#include "inv/melds.h"
#include "shop/shop_boats.h"
#include "startup/startup.h"
#include "tdb/store.h"
#include "tiers/tier_rules.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace tlk;

struct Options {
    std::string configFile;
    std::string userName;
    std::string home;
    int tier = 0;
    bool boat = false;
    std::vector<std::pair<std::string, int64_t>> hold;
    bool pirate = false;
};

std::optional<Options> parse(int argc, char** argv) {
    if (argc < 3) return std::nullopt;
    Options o;
    o.configFile = argv[1];
    o.userName = argv[2];
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "-home" && hasValue) {
            o.home = argv[++i];
        } else if (a == "-tier" && hasValue) {
            o.tier = std::atoi(argv[++i]);
            if (o.tier < 0 || o.tier > 6) return std::nullopt;
        } else if (a == "-boat") {
            o.boat = true;
        } else if (a == "-hold" && hasValue) {
            const std::string item = argv[++i];
            const auto eq = item.find('=');
            if (eq == std::string::npos || eq == 0) return std::nullopt;
            const int64_t quantity = std::atoll(item.c_str() + eq + 1);
            if (quantity <= 0) return std::nullopt;
            o.hold.emplace_back(item.substr(0, eq), quantity);
        } else if (a == "-pirate") {
            o.pirate = true;
        } else {
            return std::nullopt;
        }
    }
    if (!o.hold.empty() && !o.boat) return std::nullopt;
    return o;
}

int failed(const std::string& step, const std::string& why) {
    std::printf("failed: %s: %s\n", step.c_str(), why.c_str());
    return 1;
}

// The meld results whose ingredients are plain items (not melds), in code
// order, so that a run makes the same melds every time.
std::vector<std::string> plainMelds() {
    auto& caches = inv::Caches();
    std::vector<std::string> codes;
    for (const auto& code : caches.AssetCodes()) {
        auto rules = caches.GetMeldRules(code);
        if (rules.empty()) continue;
        const bool plain = std::all_of(rules.begin(), rules.end(), [&](const auto& rule) {
            auto ingredient = caches.GetAssetTypeByID(rule.RqAssetTypeID);
            return ingredient && caches.GetMeldRules(ingredient->Code).empty();
        });
        if (plain) codes.push_back(code);
    }
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Melds until the player has as many as `tier` begins with: the missing
// ingredients are delivered to the home location, then the meld is made.
Status reachTier(int tier) {
    if (tier == 0) return {};
    const int64_t want = tiers::kThresholds[static_cast<std::size_t>(tier - 1)];
    const std::string home = inv::Caches().GetDefaultLocation().Code;
    for (const auto& code : plainMelds()) {
        if (inv::Caches().GetMeldCount() >= want) break;
        if (inv::Caches().HasMeldItem(code)) continue;
        auto request = inv::MeldService().Meld(code, true);
        if (!request) return fail(request.error());
        inv::MoveRequest delivery{.Items = std::vector<inv::MoveRequestItem>{}, .LocationCode = home};
        for (const auto& item : request->InventoryItems)
            if (item.AvQuantity < item.RqQuantity)
                delivery.Items->push_back({.code = item.Line.AssetCode, .quantity = item.RqQuantity - item.AvQuantity});
        if (!delivery.Items->empty())
            if (auto s = inv::Service().MoveToInventory(delivery); !s) return fail(s.error().wrap("delivering " + code));
        if (auto s = inv::MeldService().ConfirmMeld(code, 1); !s) return fail(s.error().wrap("melding " + code));
        std::printf("meld %s\n", code.c_str());
    }
    if (tiers::TierLevel(inv::Caches().GetMeldCount()) != tier)
        return fail("tier " + std::to_string(tiers::TierLevel(inv::Caches().GetMeldCount())) + " after the melds");
    return {};
}

// One boat at the home location, made in one transaction as the shop makes it.
Result<std::string> addBoat() {
    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = *opened;
    db->BeginTran();
    auto made = shop::makeFishingBoat(*db);
    if (!made) {
        (void)db->RollbackTran();
        return fail(made.error());
    }
    if (auto s = db->CommitTran(); !s) return fail(s.error());
    return made;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "Usage: tlk_prepare_player CONFIG_FILE USER_NAME [-home CITY] [-tier N] [-boat] "
                     "[-hold CODE=QUANTITY]... [-pirate]\n(the pass phrase is the first line of standard input)\n";
        return 2;
    }
    std::ifstream in(options->configFile);
    if (!in) return failed("configuration", "cannot read " + options->configFile);
    std::stringstream text;
    text << in.rdbuf();
    config::overrideBuiltInTextForTesting(text.str());
    auto doc = nlohmann::json::parse(text.str(), nullptr, false);
    if (doc.is_object() && doc.value("chainNetworkType", "") == "regtest") config::allowRegtestForTesting();

    std::string passphrase;
    std::getline(std::cin, passphrase);
    if (passphrase.size() <= 5) return failed("pass phrase", "none, or 5 characters or fewer, on standard input");

    // The folder as the start-up makes it.
    startup::LogToStandardOutput();
    startup::LogLevelPending levelPending;
    config::LoadConfigFromAssets();
    if (auto s = startup::ValidateInstallation(); !s) return failed("folders", s.error().message());
    startup::SetLogLevelFromConfiguration();
    if (!config::IsFirstRun()) return failed("database", "the folder holds a game already");
    if (auto s = tdb::Initialize(passphrase); !s) return failed("database", s.error().message());
    if (auto s = startup::NewGameInternal(options->userName, ""); !s) return failed("player", s.error().message());
    if (auto s = startup::LoadConstructs(); !s) return failed("catalogues", s.error().message());
    std::printf("player %s\n", options->userName.c_str());

    auto env = game::installServiceGameEnv();
    if (!options->home.empty()) {
        if (auto s = game::SetHomeCity(options->home); !s) return failed("home city", s.error().message());
        if (auto s = game::SetEcoSystem(2); !s) return failed("ecosystem", s.error().message());
        std::printf("home %s\n", options->home.c_str());
    }
    if (auto s = reachTier(options->tier); !s) return failed("tier", s.error().message());
    if (options->tier > 0) std::printf("tier %d\n", options->tier);
    if (options->boat) {
        shop::installBoatMaker(game::makeBoatWorld(env, game::GameDb()));
        auto boat = addBoat();
        if (!boat) return failed("boat", boat.error().message());
        std::printf("boat %s\n", boat->c_str());
        if (!options->hold.empty()) {
            inv::MoveRequest cargo{.Items = std::vector<inv::MoveRequestItem>{}, .LocationCode = *boat};
            for (const auto& [code, quantity] : options->hold) cargo.Items->push_back({.code = code, .quantity = quantity});
            if (auto s = inv::Service().MoveToInventory(cargo); !s) return failed("hold", s.error().message());
            for (const auto& [code, quantity] : options->hold)
                std::printf("hold %s %lld\n", code.c_str(), static_cast<long long>(quantity));
        }
    }
    if (options->pirate) {
        if (auto s = game::PlayAsPirate(*env); !s) return failed("profession", s.error().message());
        std::printf("profession PIRATE\n");
    }
    shop::installBoatMaker(nullptr);
    std::printf("prepared\n");
    std::fflush(stdout);
    return 0;
}
