// Two players' games on one local chain, each a process of its own with its
// own folder, pass phrase, wallet and light client, started as the frontend
// starts the game (M90, M13, M14) and seen only through the answers of the
// exports: they sync to the chain, meet on the players' network through a
// bootstrap node, chat, pay each other, and come back as they were after a
// stop. Every process runs on 127.0.0.1 and ends with the test; their logs
// stay in the run's folder under build/two_players when the test fails.
#include "chainmote/slp/slp.h"
#include "chainmote/slpdb_client.h"
#include "platform/bch/script.h"
#include "platform/crypto/hash.h"
#include "support/export_calls.h"
#include "support/loopback_network.h"
#include "support/program_process.h"
#include "support/regtest_tokens.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tlk::test {
namespace {
namespace two_players_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

// Mature coinbases for the chain program's funding.
constexpr int kChainBlocks = 200;

// Both players' home city, as their preparation sets it: their items,
// their market and their boats are there.
constexpr const char* kHome = "AL";

// Asks again every quarter second until ask() holds, within limit: for
// answers that change with time (a sync, a block, a message on its way).
bool poll(const std::function<bool()>& ask, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ask()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(250ms);
    }
    return true;
}

// A player's game as the frontend runs it: the test node program in its
// player form, in its own folder, answering export calls one at a time.
class Player {
public:
    Player(fs::path dir, std::string name, std::string passphrase, const std::string& config)
        : dir_(std::move(dir)), name_(std::move(name)), passphrase_(std::move(passphrase)) {
        fs::create_directories(dir_);
        std::ofstream(dir_ / "player.json") << config;
    }

    const std::string& name() const { return name_; }
    const std::string& passphrase() const { return passphrase_; }
    // The boat its preparation gave it; empty when none.
    const std::string& boat() const { return boat_; }
    bool prepared() const { return prepared_; }

    // Prepares the folder before the first start (tlk_prepare_player with
    // these options). Empty when it did; else what went wrong.
    std::string prepare(const std::vector<std::string>& options) {
        std::vector<std::string> args{"player.json", name_};
        args.insert(args.end(), options.begin(), options.end());
        ProgramProcess tool(dir_, "tlk_prepare_player", args, "tlk_prepare_player.txt");
        tool.say(passphrase_);
        tool.closeInput();
        if (tool.waitForExit(60s) != 0) return "tlk_prepare_player failed: see " + tool.logFile().string();
        const std::string out = tool.output();
        if (auto at = out.find("\nboat "); at != std::string::npos) boat_ = out.substr(at + 6, 40);
        prepared_ = true;
        return "";
    }
    fs::path logFile() const { return dir_ / "tlk_test_node.txt"; }

    // Runs the program (again): its answers so far stay in the log.
    void launch() {
        const std::vector<std::string> args{"player.json", "-player"};
        process_ = std::make_unique<ProgramProcess>(dir_, "tlk_test_node", args, "tlk_test_node.txt");
    }

    // The answer of one export call, or none when it did not come in time.
    std::optional<std::string> call(const std::string& name, const std::vector<std::string>& args = {},
                                    std::chrono::seconds limit = 60s) {
        if (lost_ || !process_ || !process_->say(callLine(name, args))) return std::nullopt;
        const std::size_t want = answers_.size() + 1;
        waitFor([&] { return readAnswers() >= want; }, limit);
        // A late answer would be taken for the next call's: the run ends here.
        if (answers_.size() < want || answers_[want - 1].first != name) {
            lost_ = true;
            lastFailure_ = name + " was not answered within " + std::to_string(limit.count()) + " s";
            return std::nullopt;
        }
        last_ = answers_[want - 1].second;
        return last_;
    }

    // The envelope of an envelope export, or none (the reason in lastFailure()).
    std::optional<json> envelope(const std::string& name, const std::vector<std::string>& args = {},
                                 std::chrono::seconds limit = 60s) {
        auto text = call(name, args, limit);
        if (!text) return std::nullopt;
        auto doc = json::parse(*text, nullptr, false);
        if (!doc.is_object() || !doc.contains("errorId")) {
            lastFailure_ = name + " answered: " + *text;
            return std::nullopt;
        }
        return doc;
    }

    // The Content of a successful envelope, parsed when it is JSON.
    std::optional<json> content(const std::string& name, const std::vector<std::string>& args = {},
                                std::chrono::seconds limit = 60s) {
        auto doc = envelope(name, args, limit);
        if (!doc) return std::nullopt;
        if ((*doc)["errorId"] != 0) {
            lastFailure_ = name + " answered: " + doc->dump();
            return std::nullopt;
        }
        const std::string text = (*doc)["Content"].get<std::string>();
        auto parsed = json::parse(text, nullptr, false);
        return parsed.is_discarded() ? json(text) : parsed;
    }

    // Asks `name` again until its answer satisfies done, within limit.
    bool until(const std::string& name, const std::function<bool(const std::string&)>& done,
               std::chrono::seconds limit) {
        return poll(
                   [&] {
                       auto answer = call(name, {}, limit);
                       return !answer || done(*answer);
                   },
                   limit) &&
               !lost_;
    }

    const std::string& lastAnswer() const { return last_; }
    const std::string& lastFailure() const { return lastFailure_; }

    // Ends the program at once, as a machine that dies: a call under way
    // stays unanswered, and the next launch starts afresh.
    void kill() {
        if (process_) process_->kill();
        lost_ = false;
    }
    const fs::path& dir() const { return dir_; }

    // Makes a call that must end the program instead of answering: its exit
    // code (-1: a signal) once it ended within limit, none otherwise.
    std::optional<int> diesOn(const std::string& name, const std::vector<std::string>& args,
                              std::chrono::seconds limit) {
        if (lost_ || !process_ || !process_->say(callLine(name, args))) return std::nullopt;
        return process_->waitForExit(limit);
    }

    std::optional<int> stop() {
        if (!process_) return 0;
        process_->closeInput();
        return process_->waitForExit(60s);
    }

private:
    // Takes the answer lines ("export NAME ANSWER") the log gained since the
    // last look; how many there are in all.
    std::size_t readAnswers() {
        std::ifstream in(logFile(), std::ios::binary);
        in.seekg(static_cast<std::streamoff>(scanned_));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t at = 0;
        for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string_view line(text.data() + at, end - at);
            if (!line.starts_with("export ")) continue;
            const auto blank = line.find(' ', 7);
            if (blank == std::string_view::npos) continue;
            answers_.emplace_back(std::string(line.substr(7, blank - 7)),
                                  decodeLineText(std::string(line.substr(blank + 1))));
        }
        scanned_ += at;  // a line still being written is read again next time
        return answers_.size();
    }

    fs::path dir_;
    std::string name_;
    std::string passphrase_;
    std::string boat_;
    bool prepared_ = false;
    std::unique_ptr<ProgramProcess> process_;
    std::size_t scanned_ = 0;
    std::vector<std::pair<std::string, std::string>> answers_;
    bool lost_ = false;
    std::string last_;
    std::string lastFailure_;
};

// The local chain: the chain program, one command at a time, each
// answered on one line after its first two ("port N", "tip N").
class Chain {
public:
    explicit Chain(const fs::path& dir)
        : process_(dir, "tlk_regtest_peer", {"-listen", "127.0.0.1:0", "-blocks", std::to_string(kChainBlocks)},
                   "tlk_regtest_peer.txt") {}

    std::optional<std::string> port() { return process_.waitForMatch(R"(port (\d+)\n)", 60s); }

    // The answer to one command, or none when it did not come in time.
    std::optional<std::string> command(const std::string& line, std::chrono::seconds limit = 30s) {
        if (!process_.say(line)) return std::nullopt;
        const std::size_t want = 2 + ++asked_;
        std::optional<std::string> answer;
        waitFor(
            [&] {
                const std::string text = process_.output();
                std::size_t lines = 0;
                for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
                    if (++lines == want) answer = text.substr(at, end - at);
                return answer.has_value();
            },
            limit);
        return answer;
    }

    std::string output() const { return process_.output(); }
    std::optional<int> stop() {
        process_.closeInput();
        return process_.waitForExit(60s);
    }

private:
    ProgramProcess process_;
    std::size_t asked_ = 0;
};

// How long each step of the story took, for the run's summary.
class StepTimes {
public:
    void begin(std::string name) {
        end();
        name_ = std::move(name);
        start_ = std::chrono::steady_clock::now();
    }
    void end() {
        if (name_.empty()) return;
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
        summary_ += name_ + ": " + std::to_string(ms.count() / 1000.0).substr(0, 5) + " s\n";
        name_.clear();
    }
    const std::string& summary() const { return summary_; }

private:
    std::string name_;
    std::chrono::steady_clock::time_point start_;
    std::string summary_;
};

// The Content of an envelope answer, parsed; none when it is not a success.
std::optional<json> contentOf(const std::string& answer) {
    auto doc = json::parse(answer, nullptr, false);
    if (!doc.is_object() || doc.value("errorId", -1) != 0 || !doc["Content"].is_string()) return std::nullopt;
    auto content = json::parse(doc["Content"].get<std::string>(), nullptr, false);
    if (content.is_discarded()) return std::nullopt;
    return content;
}

// The wallet's information (M3) shows the chain's height and a ready wallet.
std::function<bool(const std::string&)> walletReadyAt(int64_t height) {
    return [height](const std::string& answer) {
        auto info = contentOf(answer);
        return info && info->value("currentBlockHeight", int64_t{0}) == height &&
               info->value("walletStatus", std::string()).starts_with("READY");
    };
}

// The loop snapshot (M15) carries the chain's height, dated no later than now.
std::function<bool(const std::string&)> snapshotAt(int64_t height) {
    return [height](const std::string& answer) {
        auto events = contentOf(answer);
        if (!events || !(*events)["wallet"].is_object()) return false;
        const auto& wallet = (*events)["wallet"];
        const int64_t now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        return wallet.value("currentBlockHeight", int64_t{0}) == height &&
               wallet.value("currentBlockTimeStampUnix", int64_t{0}) <= now;
    };
}

// The wallet view (M11) shows exactly this balance in satoshis.
std::function<bool(const std::string&)> balanceIs(int64_t satoshis) {
    return [satoshis](const std::string& answer) {
        auto view = json::parse(answer, nullptr, false);
        return view.is_object() && view.value("CurrentBalance", int64_t{-1}) == satoshis;
    };
}

// The players' network status (M18): running, with this many players.
std::function<bool(const std::string&)> playersConnected(int64_t count) {
    return [count](const std::string& answer) {
        auto status = contentOf(answer);
        return status && status->value("status", std::string()) == "READY" &&
               status->value("noOfConnectedPeers", int64_t{-1}) == count;
    };
}

// A loop snapshot (M15) holds a chat line with this text from this player.
std::function<bool(const std::string&)> chatLine(const std::string& from, const std::string& text) {
    return [from, text](const std::string& answer) {
        auto events = contentOf(answer);
        if (!events || !(*events)["chat"].is_array()) return false;
        for (const auto& line : (*events)["chat"]) {
            bool hasText = false, hasName = false;
            for (const auto& [key, value] : line.items()) {
                hasText |= value == text;
                hasName |= value == from;
            }
            if (hasText && hasName) return true;
        }
        return false;
    };
}

// The token balances (M10) hold exactly these units of the token; 0: none.
std::function<bool(const std::string&)> tokenUnitsAre(const std::string& tokenId, int64_t units) {
    return [tokenId, units](const std::string& answer) {
        auto balances = json::parse(answer, nullptr, false);
        if (balances.is_null() && answer == "null") return units == 0;
        if (!balances.is_array()) return false;
        int64_t held = 0;
        for (const auto& b : balances)
            if (b.is_object() && b.value("tokenId", std::string()) == tokenId) held += b.value("balance", int64_t{0});
        return held == units;
    };
}

// The quantity of the asset in an inventory view (M28) of the home city; -1
// when the answer is no view.
int64_t heldQuantity(const std::string& answer, const std::string& assetCode) {
    auto view = json::parse(answer, nullptr, false);
    if (!view.is_object()) return -1;
    int64_t held = 0;
    if (view["Items"].is_array())
        for (const auto& item : view["Items"])
            if (item.is_object() && item.value("Code", std::string()) == assetCode)
                held += item.value("Quantity", int64_t{0});
    return held;
}

// The inventory view of the default location (M28 ""), the home city, holds exactly this
// quantity of the asset; 0: none.
std::function<bool(const std::string&)> inventoryHolds(const std::string& assetCode, int64_t quantity) {
    return [assetCode, quantity](const std::string& answer) { return heldQuantity(answer, assetCode) == quantity; };
}

// Sends tokens with M7 as a player would: tokens count in the balance as
// soon as the chain announces them, and may be spent once the wallet has
// seen their block; until then the transfer is refused for want of them.
// The transfer's record, or none (the reason in the player's lastFailure()).
std::optional<json> sendTokens(Player& from, const std::string& address, const std::string& tokenId, int64_t units) {
    std::optional<json> sent;
    poll(
        [&] {
            auto answer = from.envelope("M7", {address, tokenId, std::to_string(units)});
            if (!answer) return true;
            if ((*answer)["errorId"] == 0)
                sent = contentOf(answer->dump());
            else if (!(*answer)["errorDescription"].get<std::string>().starts_with("There is not enough quantity"))
                return true;
            return sent.has_value();
        },
        60s);
    return sent;
}

// The open listings or bids (type "TOKEN-SELL" or "TOKEN-BUY") of an asset
// in the home city's market (M44), as the market screen lists them.
std::vector<json> openMarketItems(Player& p, const std::string& assetCode, const std::string& type) {
    std::vector<json> found;
    auto answer = p.call("M44", {kHome, assetCode});
    auto items = json::parse(answer.value_or(""), nullptr, false);
    if (!items.is_array()) return found;
    for (const auto& item : items)
        if (item.is_object() && item.value("type", std::string()) == type) found.push_back(item);
    return found;
}

// The hash of the newest of the player's own transactions of this type
// (M11), waiting for it a while; empty when there is none.
std::string ownTxOfType(Player& p, const std::string& type) {
    std::string hash;
    p.until(
        "M11",
        [&](const std::string& answer) {
            auto view = json::parse(answer, nullptr, false);
            if (!view.is_object() || !view["Transactions"].is_array()) return false;
            // Newest first.
            for (const auto& t : view["Transactions"])
                if (t.value("TxType", std::string()) == type) {
                    hash = t.value("TxHash", std::string());
                    break;
                }
            return !hash.empty();
        },
        30s);
    return hash;
}

// What a sale listing or its withdrawal takes from the seller's coins: its
// cost, less the 546 satoshis of the token output it spends (the listed
// tokens' own, or the covenant's), which the coin balance never counted.
int64_t coinsTakenBy(const json& answer) { return answer.value("totalCostOfListing", int64_t{0}) - 546; }

// The regtest document of a player with the operator's address and the
// chain program's SLPDB stand-in in it.
std::string withOperatorAndSlpdb(const std::string& document, const std::string& operatorAddress,
                                 const std::string& slpdbEndpoint, const std::string& slpdbCaFile) {
    auto doc = nlohmann::ordered_json::parse(document);
    doc["operatorAddresses"] = {operatorAddress};
    doc["slpdbEndpoint"] = slpdbEndpoint;
    doc[kSlpdbCaFileKey] = slpdbCaFile;
    return doc.dump(4);
}

// The words of a chain program's answer after its first ("minted ID" -> ID).
std::vector<std::string> wordsAfterFirst(const std::optional<std::string>& answer) {
    std::vector<std::string> words;
    if (!answer) return words;
    std::istringstream in(*answer);
    std::string w;
    in >> w;
    while (in >> w) words.push_back(w);
    return words;
}

// The boat view (M87) of a boat, parsed; none when it is not a view.
std::optional<json> boatView(Player& p, const std::string& boat) {
    auto text = p.call("M87", {boat});
    if (!text) return std::nullopt;
    auto view = json::parse(*text, nullptr, false);
    if (!view.is_object()) return std::nullopt;
    return view;
}

// The boat is anchored at this point (M87).
std::function<bool(const std::string&)> anchoredAt(const std::string& point) {
    return [point](const std::string& answer) {
        auto view = json::parse(answer, nullptr, false);
        return view.is_object() && view.value("isAnchored", false) && view.value("anchoredAt", std::string()) == point;
    };
}

// How many of an item a boat view's hold has.
int64_t holdQuantity(const json& view, const std::string& code) {
    int64_t n = 0;
    if (view["inventory"].is_array())
        for (const auto& line : view["inventory"])
            if (line.value("assetCode", std::string()) == code) n += line.value("assetQuantity", int64_t{0});
    return n;
}

// What a fight left behind as both players see it.
struct FightSeen {
    std::string key;
    json record[2];  // M16 of the pirate's player, then the fisherman's
    json boats[2];   // M87 of both boats after they docked
};

// The fight of step 7: the pirate A (cannon in its hold, the pirate
// profession) and the fisherman B, each with one boat anchored at the same
// home city. A equips the cannon; B's boat leaves first and A's follows in
// the same block, so that A's hunt finds B's boat ahead of it on its route.
// The hunt fights it at A's node while the chain mines the journey's blocks,
// both nodes record the fight from the announced entries, the players see
// it, and once the chain reaches the journey's end both boats dock with what
// the fight left them (when the game's world clock next reads the chain: it
// reads every 30 seconds).
void fightOnTheRoute(Chain& chain, int64_t& tip, Player& a, Player& b, const std::string& home,
                     const std::string& destination, FightSeen& seen) {
    Player* const both[] = {&a, &b};
    ASSERT_FALSE(a.boat().empty() || b.boat().empty()) << "the preparation gave no boats";
    for (Player* p : both) {
        auto view = boatView(*p, p->boat());
        ASSERT_TRUE(view && anchoredAt(home)(view->dump())) << p->name() << "'s boat is not at " << home << ": "
                                                            << p->lastAnswer();
        ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
    }
    ASSERT_EQ(a.call("M71", {a.boat(), "weapon", "1", "cannon-lvl-1"}), "OK");
    auto armed = boatView(a, a.boat());
    ASSERT_TRUE(armed && (*armed)["weapons"].is_array() && (*armed)["weapons"].size() == 1) << a.lastAnswer();
    const int64_t ammo = holdQuantity(*armed, "armor-piercing-ammo");

    // Both leave in the block `tip`; the fisherman first.
    ASSERT_EQ(b.call("M78", {b.boat(), destination}), "OK");
    ASSERT_EQ(a.call("M78", {a.boat(), destination}), "OK");
    int64_t arrival = 0;
    for (Player* p : both) {
        auto view = boatView(*p, p->boat());
        ASSERT_TRUE(view && (*view)["route"].is_object()) << p->name() << ": " << p->lastAnswer();
        EXPECT_EQ((*view)["route"].value("departureTime", int64_t{-1}), tip) << view->dump();
        arrival = (*view)["route"].value("expectedArrivalTime", int64_t{0});
    }
    ASSERT_GT(arrival, tip + 1);

    // The chain mines the journey's blocks but its last while the hunt
    // waits for the peers to hear of A's boat, asks B's node for the fight
    // lock and fights; each player is then shown the fight.
    ASSERT_EQ(chain.command("mine " + std::to_string(arrival - 1 - tip), 120s), "tip " + std::to_string(arrival - 1))
        << chain.output();
    tip = arrival - 1;
    for (int i = 0; i < 2; ++i) {
        Player& p = *both[i];
        ASSERT_TRUE(p.until(
            "M15",
            [&](const std::string& answer) {
                auto events = contentOf(answer);
                if (!events || !(*events)["vehicleInBattleEvent"].is_object()) return false;
                seen.key = (*events)["vehicleInBattleEvent"].value("fightKey", std::string());
                return true;
            },
            90s))
            << p.name() << " was shown no fight; log: " << p.logFile();
        auto record = p.call("M16", {seen.key});
        ASSERT_TRUE(record && !record->empty()) << p.name() << " has no record of " << seen.key;
        seen.record[i] = json::parse(*record, nullptr, false);
        ASSERT_TRUE(seen.record[i].is_object()) << *record;
    }
    const json& fightA = seen.record[0];
    const json& fightB = seen.record[1];
    // The same fight on both sides: one log, one winner, one loser.
    EXPECT_EQ(fightA["log"], fightB["log"]);
    for (const char* field : {"winnerVehicleCode", "looserVehicleCode", "winnerPlayerName", "looserPlayerName",
                              "fightAtTime", "RouteFrom", "RouteTo"})
        EXPECT_EQ(fightA[field], fightB[field]) << field;
    EXPECT_EQ(fightA.value("OwnProfession", ""), "PIRATE");
    EXPECT_EQ(fightB.value("OwnProfession", ""), "FISHERMAN");
    const json& log = fightA["log"];
    EXPECT_EQ(log["pirateAtEnd"].value("vehicleCode", ""), a.boat());
    EXPECT_EQ(log["fishermanAtEnd"].value("vehicleCode", ""), b.boat());
    EXPECT_EQ(log.value("whoFiredFirst", ""), "P") << "B has no radar: A fires first";
    // One pop gun cannot sink B's hull, the crews are equal, so the second
    // shooter (the fisherman) wins and takes its spoils from A.
    EXPECT_EQ(log.value("winner", ""), "F") << log.dump();
    EXPECT_EQ(fightA.value("youAre", ""), "LOOSER");
    EXPECT_EQ(fightB.value("youAre", ""), "WINNER");
    EXPECT_EQ(fightA.value("VehicleCodeToDestroy", "x"), "");
    EXPECT_EQ(fightB.value("VehicleCodeToDestroy", "x"), "");
    ASSERT_TRUE(log["rounds"].is_array()) << log.dump();
    int64_t shots = 0;
    for (const auto& round : log["rounds"]) shots += round.value("actor", "") == "P";
    EXPECT_EQ(shots, 1) << "A's one cannon fires once, B has none: " << log.dump();
    // A winning fisherman takes up to 5 of the pirate's ammunition, as far
    // as its catch left room in its hold, and never the cannon.
    std::map<std::string, int64_t> spoils;
    if (!log["spoils"].is_null())
        for (const auto& spoil : log["spoils"]) spoils[spoil.value("code", "")] += spoil.value("quantity", int64_t{0});
    for (const auto& [code, quantity] : spoils) {
        EXPECT_EQ(code, "armor-piercing-ammo") << log.dump();
        EXPECT_TRUE(quantity >= 1 && quantity <= 5) << log.dump();
    }
    // The winner's spoils, as its player is shown them.
    auto shown = b.call("M97", {seen.key});
    ASSERT_TRUE(shown);
    auto shownSpoils = json::parse(*shown, nullptr, false);
    ASSERT_TRUE(shownSpoils.is_array() || (spoils.empty() && shownSpoils.is_null())) << *shown;
    std::map<std::string, int64_t> listed;
    if (shownSpoils.is_array())
        for (const auto& item : shownSpoils) listed[item.value("assetCode", "")] += item.value("quantity", int64_t{0});
    EXPECT_EQ(listed, spoils) << *shown;
    for (Player* p : both) EXPECT_EQ(p->call("M96", {seen.key}), "OK") << p->name();

    // The journey's last block: both boats dock with the cargo of their
    // last entries, the fight's spoils moved from A's hold to B's.
    ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(arrival)) << chain.output();
    tip = arrival;
    for (int i = 0; i < 2; ++i) {
        Player& p = *both[i];
        ASSERT_TRUE(p.until("M3", walletReadyAt(tip), 60s)) << p.lastAnswer();
        ASSERT_TRUE(poll(
            [&] {
                auto view = boatView(p, p.boat());
                if (!view) return true;
                seen.boats[i] = *view;
                return anchoredAt(destination)(view->dump());
            },
            90s) &&
                    anchoredAt(destination)(seen.boats[i].dump()))
            << p.name() << "'s boat did not dock at " << destination << ": " << p.lastAnswer() << p.lastFailure()
            << "\nlog: " << p.logFile();
    }
    EXPECT_EQ(holdQuantity(seen.boats[0], "cannon-lvl-1"), 1) << seen.boats[0].dump();
    EXPECT_EQ(holdQuantity(seen.boats[0], "armor-piercing-ammo"), ammo - shots - spoils["armor-piercing-ammo"])
        << seen.boats[0].dump();
    for (const auto& [code, quantity] : spoils)
        EXPECT_GE(holdQuantity(seen.boats[1], code), quantity) << code << " in " << seen.boats[1].dump();
}

// Starts the game as the frontend does: first-run question, pass-phrase
// test, start-up. Empty when it started; else what went wrong.
std::string startAsTheFrontendDoes(Player& p, bool firstRun) {
    p.launch();
    if (p.call("M90") != (firstRun ? "TRUE" : "FALSE"))
        return "M90 did not answer " + std::string(firstRun ? "TRUE" : "FALSE");
    auto tested = p.envelope("M13", {p.passphrase()});
    if (!tested || (*tested)["errorId"] != 0) return "M13: " + p.lastFailure() + (tested ? tested->dump() : "");
    auto started = p.envelope("M14", {p.passphrase(), p.name()}, 120s);
    if (!started || (*started)["errorId"] != 0) return "M14: " + p.lastFailure() + (started ? started->dump() : "");
    return "";
}

// What crosses the player's pipe comes back exactly: answers hold JSON
// with escaped quotes and line breaks, chat lines hold whatever a player
// typed, and an argument may be empty.
TEST(ExportLines, TextsAndArgumentsComeBackExactly) {
    const std::string texts[] = {"",
                                 "OK",
                                 "{\n    \"Content\": \"{\\n    \\\"chat\\\": null}\"\n}",
                                 "tab\there, \\n is not a line break, \\\\ two",
                                 "ends with a backslash \\",
                                 "\r\n\t\\"};
    for (const auto& text : texts) {
        const std::string line = answerLine("M15", text);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        EXPECT_EQ(decodeLineText(line.substr(std::string("export M15 ").size())), text) << line;
    }
    const std::vector<std::string> args[] = {{}, {""}, {"a", ""}, {"", "b"}, {"line\twith tab", "two\nlines", "\\"}};
    for (const auto& a : args) {
        const std::string line = callLine("M19", a);
        EXPECT_EQ(line.find_first_of("\n\r"), std::string::npos) << line;
        auto fields = splitCallLine(line);
        ASSERT_FALSE(fields.empty()) << line;
        EXPECT_EQ(fields.front(), "M19");
        EXPECT_EQ(std::vector<std::string>(fields.begin() + 1, fields.end()), a) << line;
    }
    EXPECT_FALSE(callExport("M200", {}));
    EXPECT_FALSE(callExport("M92", {"one too many"}));
    EXPECT_EQ(exportNames().size(), 103u);
}

// The chain program's SLPDB stand-in judges token messages from the chain's
// own transactions as the service would, and answers in the form the
// wallet's client reads: a send is valid only while its inputs carry the
// tokens it moves, a mint only when it spends the token's baton, and a
// token's details come from its genesis.
TEST(TokenLedger, JudgesMessagesByWhatTheirInputsCarry) {
    ManualClock clock(1'765'000'000);
    const auto op = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x6f)).value();
    const auto holder = crypto::PrivateKey::fromBytes(std::vector<uint8_t>(32, 0x5a)).value();
    RegtestChainOptions options;
    options.payments = {{2, payToKey(op), 1'000'000}};
    RegtestChain chain(10, clock, options);
    RegtestMempool pool;
    auto genesis = tokenGenesisTransaction(chain, pool, op, "GTF_PERCH", "Perch", 10, payToKey(holder));
    ASSERT_TRUE(genesis) << genesis.error().message();
    ASSERT_EQ(pool.accept(chain, *genesis), std::nullopt);
    const std::string tokenId = genesis->txid();
    Bytes idBytes;
    ASSERT_TRUE(crypto::fromHex(tokenId, idBytes));

    // Spends the genesis's token output into a send of these amounts.
    const auto sendOf = [&](const bch::OutPoint& from, const std::vector<uint64_t>& amounts) {
        bch::Transaction tx;
        tx.version = 2;
        tx.inputs.push_back(bch::TxIn{from, {0x51}, 0xFFFFFFFF});
        tx.outputs.push_back(bch::TxOut{0, chainmote::slp::CreateOpReturnSend(1, idBytes, amounts).value()});
        for (std::size_t i = 0; i < amounts.size(); ++i) tx.outputs.push_back(bch::TxOut{546, payToKey(holder)});
        return tx;
    };
    const auto fromGenesis = bch::OutPoint{genesis->hash(), 1};
    const auto exact = sendOf(fromGenesis, {7, 3});
    const auto over = sendOf(fromGenesis, {7, 4});
    const auto fromChange = sendOf(bch::OutPoint{genesis->hash(), 2}, {1});  // the coin change carries none
    const auto ofExact = sendOf(bch::OutPoint{exact.hash(), 2}, {3});
    bch::Transaction mint = sendOf(fromGenesis, {1});
    mint.outputs[0].script = {bch::OP_RETURN};
    for (const Bytes& chunk : std::vector<Bytes>{{'S', 'L', 'P', 0}, {0x01}, {'M', 'I', 'N', 'T'}, idBytes, {}, Bytes(8, 0x01)})
        ASSERT_TRUE(chainmote::slp::pushSlpData(mint.outputs[0].script, chunk));
    chain.extendWith({*genesis, exact, over, fromChange, ofExact, mint});
    pool.take();

    struct Case {
        const char* what;
        const bch::Transaction* tx;
        bool valid;
    };
    for (const Case c : {Case{"genesis", &*genesis, true}, Case{"send of exactly what it spends", &exact, true},
                         Case{"send of more than it spends", &over, false},
                         Case{"send from an output without tokens", &fromChange, false},
                         Case{"send of a valid send's output", &ofExact, true},
                         Case{"mint without the baton", &mint, false}}) {
        SCOPED_TRACE(c.what);
        const std::string answer =
            slpdbAnswer(chain, pool, toJson(chainmote::SlpTxValidityQuery{c.tx->txid()}).dump());
        EXPECT_EQ(chainmote::decodeSlpTxValidity(answer, tokenId),
                  c.valid ? chainmote::SlpValidity::Valid : chainmote::SlpValidity::Invalid)
            << answer;
    }
    // A transaction only held is listed as unconfirmed; one nobody knows, or
    // one without a token message, gets no verdict.
    auto held = tokenGenesisTransaction(chain, pool, op, "PEARL", "Pearl", 6, payToKey(holder));
    ASSERT_FALSE(held) << "the operator's one coin is spent";
    const std::string unknown(64, 'e');
    for (const std::string& tx : {unknown, chain.block(3).transactions[0].txid()})
        EXPECT_EQ(chainmote::decodeSlpTxValidity(
                      slpdbAnswer(chain, pool, toJson(chainmote::SlpTxValidityQuery{tx}).dump()), tokenId),
                  chainmote::SlpValidity::Unknown);

    auto details = chainmote::decodeTokenSlpInfo(
        slpdbAnswer(chain, pool, toJson(chainmote::SlpTokenQuery{tokenId}).dump()));
    ASSERT_TRUE(details && details->T.size() == 1u);
    EXPECT_EQ(details->T[0].TokenDetails.Symbol, "GTF_PERCH");
    EXPECT_EQ(details->T[0].TokenDetails.Name, "Perch");
    EXPECT_EQ(details->T[0].TokenStats.BlockCreated, chain.tipHeight());
    details = chainmote::decodeTokenSlpInfo(slpdbAnswer(chain, pool, toJson(chainmote::SlpTokenQuery{exact.txid()}).dump()));
    ASSERT_TRUE(details);
    EXPECT_TRUE(details->T.empty()) << "a send is no token";
}

TEST(TwoPlayers, MeetPayAndComeBackOnALocalChain) {
    const fs::path root = binaryDir() / "two_players" / ("run-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    std::printf("two_players: every process logs into %s\n", root.c_str());
    StepTimes steps;

    // The world: the local chain, a bootstrap node of the players' network
    // (no player), and two players joined to both.
    steps.begin("the world (chain program, bootstrap node)");
    Chain chain(root / "chain");
    const auto chainPort = chain.port();
    ASSERT_TRUE(chainPort) << "the chain program did not listen: " << chain.output();
    int64_t tip = kChainBlocks;

    const int64_t bootPort = freeLoopbackPort();
    fs::create_directories(root / "boot");
    std::ofstream(root / "boot" / "node.json") << testNodeConfigText(
        {.runType = "bootstrap", .logLevel = "INFO", .listenPort = bootPort, .bootstrap = {}, .regtestPeers = {}});
    std::string bootId;
    {
        ProgramProcess peerId(root / "boot", "tlk_test_node", {"node.json", "-peerid"}, "peerid.txt");
        ASSERT_EQ(peerId.waitForExit(60s), 0) << "the bootstrap node's id: " << peerId.output();
        auto out = peerId.output();
        while (!out.empty() && out.back() == '\n') out.pop_back();
        bootId = out.substr(out.rfind('\n') + 1);
    }
    ProgramProcess boot(root / "boot", "tlk_test_node", {"node.json"}, "tlk_test_node.txt");
    ASSERT_TRUE(boot.waitForOutput("This peer id is", 60s)) << "the bootstrap node did not start: " << boot.output();

    // The game's operator is the chain program's key; token names and
    // verdicts come from its SLPDB stand-in.
    const auto operatorAddress = wordsAfterFirst(chain.command("operator"));
    ASSERT_EQ(operatorAddress.size(), 1u) << chain.output();
    const auto slpdb = wordsAfterFirst(chain.command("slpdb"));
    ASSERT_EQ(slpdb.size(), 2u) << chain.output();
    const std::string playerConfig = withOperatorAndSlpdb(
        testNodeConfigText({.runType = "regular",
                            .logLevel = "INFO",
                            .listenPort = 0,
                            .bootstrap = {{bootId, bootPort}},
                            .regtestPeers = {"127.0.0.1:" + *chainPort}}),
        operatorAddress[0], slpdb[0], slpdb[1]);
    Player a(root / "A", "alice", "alice's pass phrase", playerConfig);
    Player b(root / "B", "bobby", "bobby's pass phrase", playerConfig);
    Player* const both[] = {&a, &b};

    // The fight of step 7 needs a pirate and a fisherman at tier 2, each
    // with a sea boat at the same home city, and the pirate's boat with a
    // cannon and ammunition in its hold: their folders are prepared before
    // the first start, so that each start opens a stored game.
    constexpr const char* kFightRoute = "X";
    {
        steps.begin("0. prepare the players' folders");
        ASSERT_EQ(a.prepare({"-home", kHome, "-tier", "2", "-boat", "-hold", "cannon-lvl-1=1", "-hold",
                             "armor-piercing-ammo=10", "-pirate"}),
                  "");
        ASSERT_EQ(b.prepare({"-home", kHome, "-tier", "2", "-boat"}), "");
    }

    {
        steps.begin("1. start, sync, the clock follows the chain");
        SCOPED_TRACE("step 1: both start on the real light client and sync; the game clock follows the chain");
        for (Player* p : both)
            ASSERT_EQ(startAsTheFrontendDoes(*p, !p->prepared()), "") << p->name() << ": see " << p->logFile();
        for (Player* p : both)
            ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 120s))
                << p->name() << "'s wallet did not sync: " << p->lastAnswer() << "\nlog: " << p->logFile();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both)
            EXPECT_TRUE(p->until("M15", snapshotAt(tip), 60s))
                << p->name() << "'s loop snapshot did not follow the block: " << p->lastAnswer();
    }
    {
        steps.begin("2. see each other, chat");
        SCOPED_TRACE("step 2: each sees the other player (the bootstrap node is none), a chat line from A reaches B");
        for (Player* p : both)
            ASSERT_TRUE(p->until("M18", playersConnected(1), 60s))
                << p->name() << " does not see exactly one player: " << p->lastAnswer() << "\nlog: " << p->logFile();
        const std::string line = "ahoy from alice, nets are full";
        auto sent = a.content("M19", {line, ""});
        ASSERT_TRUE(sent) << a.lastFailure();
        EXPECT_TRUE(b.until("M15", chatLine("alice", line), 60s)) << "the line did not reach B: " << b.lastAnswer();
    }
    int64_t aBalance = 0;
    int64_t bBalance = 0;
    {
        steps.begin("3. A pays B coins");
        SCOPED_TRACE("step 3: A pays B coins; after a block both balances are right to the satoshi");
        const auto aAddress = a.call("M8");
        const auto bAddress = b.call("M8");
        ASSERT_TRUE(aAddress && bAddress);
        constexpr int64_t kFunds = 500'000;
        constexpr int64_t kPayment = 123'456;
        const auto funded = chain.command("fund " + *aAddress + " " + std::to_string(kFunds));
        ASSERT_TRUE(funded && funded->starts_with("funded ")) << funded.value_or("(no answer)") << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        ASSERT_TRUE(a.until("M11", balanceIs(kFunds), 60s)) << "A's funds did not arrive: " << a.lastAnswer();

        // The funds count in the balance as soon as the chain announces them,
        // and may be spent once the wallet has seen their block: until then
        // the payment is refused for want of funds, as a player would see.
        std::optional<json> paid;
        ASSERT_TRUE(poll(
            [&] {
                auto answer = a.envelope("M6", {*bAddress, std::to_string(kPayment)});
                if (!answer) return true;
                if ((*answer)["errorId"] == 0)
                    paid = contentOf(answer->dump());
                else if (!(*answer)["errorDescription"].get<std::string>().starts_with("There is not enough satoshi"))
                    return true;
                return paid.has_value();
            },
            60s));
        ASSERT_TRUE(paid) << "A could not pay: " << a.lastFailure() << a.lastAnswer();
        const int64_t fee = paid->value("networkFee", int64_t{0});
        EXPECT_GT(fee, 0) << paid->dump();
        EXPECT_LT(fee, 1'000) << paid->dump();
        EXPECT_EQ(paid->value("totalCostOfListing", int64_t{0}), kPayment + fee) << paid->dump();
        // The address as the wallet decoded it, written without its prefix.
        EXPECT_EQ("bchreg:" + paid->value("address", std::string()), *bAddress) << paid->dump();
        const std::string txid = paid->value("txHash", std::string());
        ASSERT_TRUE(poll([&] { return chain.command("held " + txid) == "held " + txid; }, 30s))
            << "the chain never received the payment " << txid << "\n"
            << chain.output() << "\nlog: " << a.logFile();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();

        aBalance = kFunds - kPayment - fee;
        bBalance = kPayment;
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 60s)) << "B's balance: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
        for (Player* p : both) EXPECT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
    }
    // The item tokens the players trade: the operator mints them to A.
    std::string fishToken, plainToken;
    int64_t aFish = 10, bFish = 0;
    const int64_t aPlain = 6;
    std::string krakenToken;
    int64_t aKraken = 0, bKraken = 0;
    {
        steps.begin("3. the operator mints item tokens to A");
        SCOPED_TRACE("step 3: the operator mints a fish token and a plain token to A");
        const auto aAddress = a.call("M8");
        ASSERT_TRUE(aAddress);
        const auto fish = wordsAfterFirst(chain.command("mint GTF_PERCH Perch " + std::to_string(aFish) + " " + *aAddress));
        const auto plain = wordsAfterFirst(chain.command("mint PEARL Pearl " + std::to_string(aPlain) + " " + *aAddress));
        ASSERT_TRUE(fish.size() == 1 && plain.size() == 1) << chain.output();
        fishToken = fish[0];
        plainToken = plain[0];
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(fishToken, aFish), 60s)) << "A's fish tokens: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlain), 60s)) << "A's plain tokens: " << a.lastAnswer();
        // A new token's first units become items at once.
        EXPECT_TRUE(a.until("M28", inventoryHolds("GTF_PERCH", aFish), 30s)) << "A's inventory: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlain), 30s)) << "A's inventory: " << a.lastAnswer();
        // Coins are not touched by tokens sent to the wallet: their 546
        // satoshis stay with the tokens.
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 10s)) << "A's balance: " << a.lastAnswer();
    }
    {
        steps.begin("3. A pays B tokens");
        SCOPED_TRACE("step 3: A pays B tokens; after a block both token balances are right to the unit");
        const auto bAddress = b.call("M8");
        ASSERT_TRUE(bAddress);
        constexpr int64_t kSent = 3;
        auto sent = sendTokens(a, *bAddress, fishToken, kSent);
        ASSERT_TRUE(sent) << "A could not send tokens: " << a.lastFailure() << a.lastAnswer();
        const std::string txid = sent->value("txHash", std::string());
        ASSERT_TRUE(poll([&] { return chain.command("held " + txid) == "held " + txid; }, 30s))
            << "the chain never received the token transfer " << txid << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        aFish -= kSent;
        bFish += kSent;
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(fishToken, bFish), 60s)) << "B's fish tokens: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(fishToken, aFish), 60s)) << "A's fish tokens: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlain), 10s)) << "A's plain tokens: " << a.lastAnswer();
        // A pays the fee and the 546 satoshis that carry B's tokens; its
        // own token change keeps the 546 satoshis of the tokens it spent.
        const int64_t fee = sent->value("networkFee", int64_t{0});
        EXPECT_EQ(sent->value("totalCostOfListing", int64_t{0}), fee + 2 * 546) << sent->dump();
        aBalance -= fee + 546;
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer() << sent->dump();
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
    }
    constexpr int64_t kAsking = 100'000;
    constexpr int64_t kListed = 2;
    int64_t aPlainHeld = aPlain;  // A's plain tokens in wallet and inventory
    int64_t bPlain = 0;
    {
        steps.begin("4. A lists an item, B takes it");
        SCOPED_TRACE("step 4: A lists an item; B takes it; after a block the item, the price, the commission and the "
                     "fee are where they belong and the listing is gone");
        // B's funds for the market.
        const auto bAddress = b.call("M8");
        ASSERT_TRUE(bAddress);
        constexpr int64_t kBFunds = 400'000;
        const auto funded = chain.command("fund " + *bAddress + " " + std::to_string(kBFunds));
        ASSERT_TRUE(funded && funded->starts_with("funded ")) << funded.value_or("(no answer)") << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        bBalance += kBFunds;
        ASSERT_TRUE(b.until("M11", balanceIs(bBalance), 60s)) << "B's funds did not arrive: " << b.lastAnswer();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();

        auto listing = a.content("M48", {kHome, "PEARL", std::to_string(kListed), std::to_string(kAsking)});
        ASSERT_TRUE(listing) << "A could not list: " << a.lastFailure();
        EXPECT_EQ(listing->value("quantity", int64_t{0}), kListed) << listing->dump();
        EXPECT_EQ(listing->value("askingPrice", int64_t{0}), kAsking) << listing->dump();
        EXPECT_EQ(listing->value("tokenId", std::string()), plainToken) << listing->dump();
        // Killed between storing the listing and sending it: the next start
        // sends it and its announcement, and the listing goes on as if
        // nothing had happened.
        {
            const fs::path killFile = a.dir() / "kill-before-send";
            std::ofstream(killFile).put('\n');
            ASSERT_EQ(a.diesOn("M54", {}, 60s), -1) << "A was not killed at the send: see " << a.logFile();
            fs::remove(killFile);
            a.kill();  // reaps it
            ASSERT_EQ(startAsTheFrontendDoes(a, false), "") << "A did not start again: see " << a.logFile();
            ASSERT_TRUE(a.until("M3", walletReadyAt(tip), 120s)) << a.lastAnswer();
        }
        aPlainHeld -= kListed;
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlainHeld), 10s)) << "A's inventory: " << a.lastAnswer();

        // B sees the listing in the market view once it is on the chain.
        for (const char* type : {"TOKEN SELL", "MARKET BROADCAST TX"}) {
            const std::string tx = ownTxOfType(a, type);
            ASSERT_FALSE(tx.empty()) << "A's " << type << " is not among its transactions: " << a.lastAnswer();
            ASSERT_TRUE(poll([&] { return chain.command("held " + tx) == "held " + tx; }, 30s))
                << "the chain never received A's " << type << " " << tx << "\n" << chain.output();
        }
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        std::vector<json> seen;
        ASSERT_TRUE(poll([&] { return (seen = openMarketItems(b, "PEARL", "TOKEN-SELL")).size() == 1; }, 30s))
            << "B does not see the listing: " << b.lastAnswer();
        EXPECT_EQ(seen[0].value("price", int64_t{0}), kAsking) << seen[0].dump();
        EXPECT_EQ(seen[0].value("tokenQuantity", int64_t{0}), kListed) << seen[0].dump();
        aBalance -= coinsTakenBy(*listing);
        ASSERT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer() << listing->dump();
        ASSERT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
        const int64_t aBefore = aBalance;
        const int64_t bBefore = bBalance;

        std::optional<json> taking;
        ASSERT_TRUE(poll(
            [&] {
                auto answer = b.envelope("M52", {std::to_string(seen[0].value("ID", 0))});
                if (!answer) return true;
                if ((*answer)["errorId"] == 0) taking = contentOf(answer->dump());
                return true;
            },
            30s));
        ASSERT_TRUE(taking) << "B could not take the listing: " << b.lastFailure() << b.lastAnswer();
        const int64_t takingFee = taking->value("networkFee", int64_t{0});
        EXPECT_EQ(taking->value("askingPrice", int64_t{0}), kAsking) << taking->dump();
        auto confirmed = b.envelope("M54");
        ASSERT_TRUE(confirmed && (*confirmed)["errorId"] == 0) << "B could not confirm the taking: " << b.lastAnswer();
        // The chain takes it (the covenant's script passes) before its block.
        const std::string takingTx = ownTxOfType(b, "TOKEN SELL CONFIRM");
        ASSERT_FALSE(takingTx.empty()) << "B's taking is not among its transactions: " << b.lastAnswer();
        ASSERT_TRUE(poll([&] { return chain.command("held " + takingTx) == "held " + takingTx; }, 30s))
            << "the chain never received the taking " << takingTx << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();

        const int64_t commission = std::max<int64_t>(546, kAsking / 100);
        bPlain += kListed;
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(plainToken, bPlain), 60s)) << "B's tokens: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("PEARL", bPlain), 60s)) << "B's inventory: " << b.lastAnswer();
        aBalance = aBefore + kAsking;
        bBalance = bBefore - kAsking - commission - takingFee;
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 60s))
            << "B's balance (before " << bBefore << ", fee " << takingFee << "): " << b.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlainHeld), 10s)) << "A's tokens: " << a.lastAnswer();
        for (Player* p : both)
            EXPECT_TRUE(poll([&] { return openMarketItems(*p, "PEARL", "TOKEN-SELL").empty(); }, 30s))
                << p->name() << " still sees the listing: " << p->lastAnswer();
    }
    {
        steps.begin("5. B bids, A fills the bid; A lists and withdraws");
        SCOPED_TRACE("step 5: B bids for an item and A fills the bid; A lists a second item and withdraws it");
        constexpr int64_t kOffer = 30'000;
        // All the fish tokens A holds: a part would leave token change, whose
        // own 546 satoshis A's coins would pay as well.
        const int64_t kWanted = aFish;
        ASSERT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
        const int64_t bBefore = bBalance;
        auto bid = b.content("M50", {kHome, "GTF_PERCH", std::to_string(kWanted), std::to_string(kOffer)});
        ASSERT_TRUE(bid) << "B could not bid: " << b.lastFailure();
        EXPECT_EQ(bid->value("askingPrice", int64_t{0}), kOffer) << bid->dump();
        EXPECT_EQ(bid->value("quantity", int64_t{0}), kWanted) << bid->dump();
        // Killed between storing the bid and sending it: the next start
        // sends it and its announcement.
        {
            const fs::path killFile = b.dir() / "kill-before-send";
            std::ofstream(killFile).put('\n');
            ASSERT_EQ(b.diesOn("M54", {}, 60s), -1) << "B was not killed at the send: see " << b.logFile();
            fs::remove(killFile);
            b.kill();  // reaps it
            ASSERT_EQ(startAsTheFrontendDoes(b, false), "") << "B did not start again: see " << b.logFile();
            ASSERT_TRUE(b.until("M3", walletReadyAt(tip), 120s)) << b.lastAnswer();
        }
        std::optional<json> confirmed;
        for (const char* type : {"TOKEN BUY", "MARKET BROADCAST TX"}) {
            const std::string tx = ownTxOfType(b, type);
            ASSERT_FALSE(tx.empty()) << "B's " << type << " is not among its transactions: " << b.lastAnswer();
            ASSERT_TRUE(poll([&] { return chain.command("held " + tx) == "held " + tx; }, 30s))
                << "the chain never received B's " << type << " " << tx << "\n" << chain.output();
        }
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        // The offer waits in the bid's covenant: B's coins pay it and the fees.
        bBalance = bBefore - bid->value("totalCostOfListing", int64_t{0});
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 60s))
            << "B's balance (before " << bBefore << "): " << b.lastAnswer() << "\nbid: " << bid->dump();

        std::vector<json> seen;
        ASSERT_TRUE(poll([&] { return (seen = openMarketItems(a, "GTF_PERCH", "TOKEN-BUY")).size() == 1; }, 30s))
            << "A does not see the bid: " << a.lastAnswer();
        EXPECT_EQ(seen[0].value("price", int64_t{0}), kOffer) << seen[0].dump();
        ASSERT_TRUE(a.until("M11", balanceIs(aBalance), 10s)) << "A's balance: " << a.lastAnswer();
        const int64_t aBefore = aBalance;
        const std::string lastTransfer = ownTxOfType(a, "TOKEN SEND");
        auto fill = a.content("M53", {std::to_string(seen[0].value("ID", 0))});
        ASSERT_TRUE(fill) << "A could not fill the bid: " << a.lastFailure();
        const int64_t fillFee = fill->value("networkFee", int64_t{0});
        confirmed = a.envelope("M54");
        ASSERT_TRUE(confirmed && (*confirmed)["errorId"] == 0) << "A could not confirm the fill: " << a.lastAnswer();
        const std::string fillTx = ownTxOfType(a, "TOKEN BUY CONFIRM");
        ASSERT_FALSE(fillTx.empty()) << "A's fill is not among its transactions: " << a.lastAnswer();
        ASSERT_TRUE(poll([&] { return chain.command("held " + fillTx) == "held " + fillTx; }, 30s))
            << "the chain never received the fill " << fillTx << "\n" << chain.output();
        EXPECT_EQ(chain.command("fee " + fillTx), "fee " + std::to_string(fillFee)) << fill->dump();
        // Unless the bid wants the token's whole supply, the units first go
        // to an output of their own, in a transfer with its own fee.
        int64_t helperFee = 0;
        if (const std::string helper = ownTxOfType(a, "TOKEN SEND"); helper != lastTransfer) {
            const auto answer = wordsAfterFirst(chain.command("fee " + helper));
            ASSERT_EQ(answer.size(), 1u) << chain.output();
            helperFee = std::stoll(answer[0]);
        }
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();

        aFish -= kWanted;
        bFish += kWanted;
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(fishToken, bFish), 60s)) << "B's tokens: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("GTF_PERCH", bFish), 60s)) << "B's inventory: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(fishToken, aFish), 60s)) << "A's tokens: " << a.lastAnswer();
        aBalance = aBefore + kOffer - 546 - fillFee - helperFee;
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance (before " << aBefore << ", fees "
                                                              << fillFee << " and " << helperFee << "): " << a.lastAnswer();
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
        for (Player* p : both)
            EXPECT_TRUE(poll([&] { return openMarketItems(*p, "GTF_PERCH", "TOKEN-BUY").empty(); }, 30s))
                << p->name() << " still sees the bid: " << p->lastAnswer();

        // A second listing, withdrawn: the item comes back.
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        auto listing = a.content("M48", {kHome, "PEARL", "1", std::to_string(kAsking)});
        ASSERT_TRUE(listing) << "A could not list: " << a.lastFailure();
        confirmed = a.envelope("M54");
        ASSERT_TRUE(confirmed && (*confirmed)["errorId"] == 0) << "A could not confirm the listing: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlainHeld - 1), 10s)) << "A's inventory: " << a.lastAnswer();
        const std::string listingTx = ownTxOfType(a, "TOKEN SELL");
        ASSERT_TRUE(poll([&] { return chain.command("held " + listingTx) == "held " + listingTx; }, 30s))
            << "the chain never received the listing " << listingTx << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        ASSERT_TRUE(poll([&] { return (seen = openMarketItems(a, "PEARL", "TOKEN-SELL")).size() == 1; }, 30s))
            << "A does not see its listing: " << a.lastAnswer();
        EXPECT_TRUE(seen[0].value("canCancel", false)) << seen[0].dump();
        auto withdrawal = a.content("M49", {std::to_string(seen[0].value("ID", 0))});
        ASSERT_TRUE(withdrawal) << "A could not withdraw: " << a.lastFailure();
        confirmed = a.envelope("M54");
        ASSERT_TRUE(confirmed && (*confirmed)["errorId"] == 0) << "A could not confirm the withdrawal: " << a.lastAnswer();
        const std::string withdrawalTx = withdrawal->value("txHash", std::string());
        ASSERT_TRUE(poll([&] { return chain.command("held " + withdrawalTx) == "held " + withdrawalTx; }, 30s))
            << "the chain never received the withdrawal " << withdrawalTx << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlainHeld), 60s)) << "A's inventory: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlainHeld), 60s)) << "A's tokens: " << a.lastAnswer();
        for (Player* p : both)
            EXPECT_TRUE(poll([&] { return openMarketItems(*p, "PEARL", "TOKEN-SELL").empty(); }, 30s))
                << p->name() << " still sees the withdrawn listing: " << p->lastAnswer();
        aBalance -= coinsTakenBy(*listing) + coinsTakenBy(*withdrawal);
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s))
            << "A's balance: " << a.lastAnswer() << "\nlisting: " << listing->dump()
            << "\nwithdrawal: " << withdrawal->dump();
    }
    {
        steps.begin("6. A orders a token, the operator mints it, A sends B a unit");
        SCOPED_TRACE("step 6: A orders a token; its ticker is taken; the operator mints it to A; B receives a unit");
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        constexpr int64_t kSupply = 3;
        constexpr int64_t kAward = 5'000;
        const std::vector<std::string> order{"kraken", "Kraken", "https://example.org/kraken", std::to_string(kSupply),
                                             "a sea monster", std::to_string(kAward)};
        auto offer = a.call("M93", order);
        auto offered = json::parse(offer.value_or(""), nullptr, false);
        ASSERT_TRUE(offered.is_object()) << "M93: " << offer.value_or(a.lastFailure());
        const int64_t cost = offered.value("TotalCost", int64_t{0});
        EXPECT_GT(cost, kSupply * 546 + kAward) << *offer;
        EXPECT_LT(cost, kSupply * 546 + kAward + 1'000) << *offer;
        ASSERT_EQ(a.call("M93c"), "OK") << a.lastFailure();
        // The operator sees the paid order on the chain: A's wallet lists
        // its payment, and the chain holds it.
        const std::string orderTx = ownTxOfType(a, "CUSTOM TOKEN BUY");
        ASSERT_FALSE(orderTx.empty()) << "A's order is not among its transactions: " << a.lastAnswer();
        ASSERT_TRUE(poll([&] { return chain.command("held " + orderTx) == "held " + orderTx; }, 30s))
            << "the chain never received the order " << orderTx << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        aBalance -= cost;
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
        // Once its block is in, the ticker is taken.
        EXPECT_TRUE(poll(
            [&] {
                auto again = a.call("M93", order);
                return !again || *again == "the token with requested ticker already exists";
            },
            30s))
            << "a second order of the ticker: " << a.lastAnswer();

        const auto aAddress = a.call("M8");
        ASSERT_TRUE(aAddress);
        const auto minted = wordsAfterFirst(chain.command("mint GTF_KRAKEN Kraken " + std::to_string(kSupply) + " " + *aAddress));
        ASSERT_EQ(minted.size(), 1u) << chain.output();
        krakenToken = minted[0];
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(krakenToken, kSupply), 60s)) << "A's tokens: " << a.lastAnswer();

        const auto bAddress = b.call("M8");
        ASSERT_TRUE(bAddress);
        auto sent = sendTokens(a, *bAddress, krakenToken, 1);
        ASSERT_TRUE(sent) << "A could not send the token: " << a.lastFailure() << a.lastAnswer();
        const std::string txid = sent->value("txHash", std::string());
        ASSERT_TRUE(poll([&] { return chain.command("held " + txid) == "held " + txid; }, 30s))
            << "the chain never received the token transfer " << txid << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        aBalance -= sent->value("networkFee", int64_t{0}) + 546;
        aKraken = kSupply - 1;
        bKraken = 1;
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(krakenToken, bKraken), 60s)) << "B's tokens: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(krakenToken, aKraken), 60s)) << "A's tokens: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("GTF_KRAKEN", bKraken), 60s)) << "B's inventory: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
    }
    FightSeen fight;
    {
        steps.begin("7. the pirate's hunt finds the fisherman, they fight");
        SCOPED_TRACE("step 7: A equips its cannon, both sail the same route, A's hunt fights B's boat; both see the "
                     "same fight, and both boats dock with what it left them");
        fightOnTheRoute(chain, tip, a, b, kHome, kFightRoute, fight);
        ASSERT_FALSE(HasFatalFailure());
    }
    {
        steps.begin("8. stop and start again");
        SCOPED_TRACE("step 8: both stop and start again; coin and token balances are as before");
        for (Player* p : both) ASSERT_EQ(p->stop(), 0) << p->name() << " did not stop: see " << p->logFile();
        for (Player* p : both)
            ASSERT_EQ(startAsTheFrontendDoes(*p, false), "") << p->name() << ": see " << p->logFile();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 120s)) << p->lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 60s)) << "B's balance: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(fishToken, aFish), 10s)) << "A's fish tokens: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlainHeld), 10s)) << "A's plain tokens: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(fishToken, bFish), 10s)) << "B's fish tokens: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(plainToken, bPlain), 10s)) << "B's plain tokens: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("PEARL", bPlain), 10s)) << "B's inventory: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlainHeld), 10s)) << "A's inventory: " << a.lastAnswer();
        for (Player* p : both)
            EXPECT_TRUE(openMarketItems(*p, "PEARL", "TOKEN-SELL").empty()) << p->name() << ": " << p->lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(krakenToken, aKraken), 10s)) << "A's tokens: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(krakenToken, bKraken), 10s)) << "B's tokens: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("GTF_KRAKEN", bKraken), 10s)) << "B's inventory: " << b.lastAnswer();
        EXPECT_TRUE(b.until("M28", inventoryHolds("GTF_PERCH", bFish), 10s)) << "B's inventory: " << b.lastAnswer();
        for (Player* p : both) EXPECT_TRUE(p->until("M18", playersConnected(1), 60s)) << p->lastAnswer();
        // A block after the restart: both follow it, and nothing counts twice.
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both)
            EXPECT_TRUE(p->until("M15", snapshotAt(tip), 60s)) << p->name() << ": " << p->lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 10s)) << "A's balance: " << a.lastAnswer();
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
        // The fight's outcome stays: each boat where it docked, with the hold
        // the fight left it, and the finished fight is not shown again.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(boatView(*both[i], both[i]->boat()).value_or(json()), fight.boats[i]) << both[i]->name();
            auto events = contentOf(both[i]->call("M15").value_or(""));
            EXPECT_TRUE(events && (*events)["vehicleInBattleEvent"].is_null()) << both[i]->lastAnswer();
        }
    }

    {
        steps.begin("8. A dies paying a shop order");
        SCOPED_TRACE("step 8: A is killed between storing its shop payment and sending it; started again, it sends "
                     "it, and after its block the order is delivered once and paid once");
        ASSERT_TRUE(a.until("M3", walletReadyAt(tip), 60s)) << a.lastAnswer();
        int64_t ironBefore = -1;
        ASSERT_TRUE(a.until(
            "M28", [&](const std::string& answer) { return (ironBefore = heldQuantity(answer, "FE")) >= 0; }, 10s))
            << "A's inventory: " << a.lastAnswer();
        ASSERT_TRUE(a.content("M23")) << "A could not open an order: " << a.lastFailure();
        auto order = a.content("M24", {"FE_100", "1"});
        ASSERT_TRUE(order) << "A could not fill its cart: " << a.lastFailure();
        const int64_t cost = order->value("AmountToPay", int64_t{0}) + order->value("TxFee", int64_t{0});
        EXPECT_GT(cost, order->value("AmountToPay", int64_t{0})) << order->dump();
        const fs::path killFile = a.dir() / "kill-before-send";
        std::ofstream(killFile).put('\n');
        ASSERT_EQ(a.diesOn("M26", {}, 60s), -1) << "A was not killed at the send: see " << a.logFile();
        fs::remove(killFile);
        a.kill();  // reaps it
        ASSERT_EQ(startAsTheFrontendDoes(a, false), "") << "A did not start again: see " << a.logFile();
        ASSERT_TRUE(a.until("M3", walletReadyAt(tip), 120s)) << a.lastAnswer();
        const std::string paymentTx = ownTxOfType(a, "BUY FROM SHOP");
        ASSERT_FALSE(paymentTx.empty()) << "A forgot its shop payment: " << a.lastAnswer() << "\nlog: " << a.logFile();
        ASSERT_TRUE(poll([&] { return chain.command("held " + paymentTx) == "held " + paymentTx; }, 30s))
            << "A never sent its shop payment " << paymentTx << "\n" << chain.output() << "\nlog: " << a.logFile();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        aBalance -= cost;
        EXPECT_TRUE(a.until("M28", inventoryHolds("FE", ironBefore + 100), 60s)) << "A's inventory: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer() << order->dump();
        EXPECT_TRUE(a.until(
            "M11",
            [&](const std::string& answer) {
                auto view = json::parse(answer, nullptr, false);
                if (!view.is_object() || !view["Transactions"].is_array()) return false;
                int n = 0;
                for (const auto& t : view["Transactions"]) n += t.value("TxType", std::string()) == "BUY FROM SHOP";
                return n == 1;
            },
            10s))
            << "A's shop payments: " << a.lastAnswer();
    }
    {
        steps.begin("9. B dies while taking a listing");
        SCOPED_TRACE("step 9: B is killed while taking a listing, as it sends it; started again, it sends it and is "
                     "killed again before its block");
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        auto listing = a.content("M48", {kHome, "PEARL", "1", std::to_string(kAsking)});
        ASSERT_TRUE(listing) << "A could not list: " << a.lastFailure();
        auto confirmed = a.envelope("M54");
        ASSERT_TRUE(confirmed && (*confirmed)["errorId"] == 0) << "A could not confirm the listing: " << a.lastAnswer();
        aPlainHeld -= 1;
        const std::string listingTx = ownTxOfType(a, "TOKEN SELL");
        ASSERT_TRUE(poll([&] { return chain.command("held " + listingTx) == "held " + listingTx; }, 30s))
            << "the chain never received the listing " << listingTx << "\n" << chain.output();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        for (Player* p : both) ASSERT_TRUE(p->until("M3", walletReadyAt(tip), 60s)) << p->lastAnswer();
        std::vector<json> seen;
        ASSERT_TRUE(poll([&] { return (seen = openMarketItems(b, "PEARL", "TOKEN-SELL")).size() == 1; }, 30s))
            << "B does not see the listing: " << b.lastAnswer();
        const std::string listingId = std::to_string(seen[0].value("ID", 0));
        aBalance -= coinsTakenBy(*listing);
        ASSERT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer() << listing->dump();
        ASSERT_TRUE(b.until("M11", balanceIs(bBalance), 10s)) << "B's balance: " << b.lastAnswer();
        const int64_t aBefore = aBalance;
        const int64_t bBefore = bBalance;

        // Killed as it sends the taking: the chain never hears of it, yet
        // it may be out, so the next start keeps it and announces it again.
        auto taking = b.content("M52", {listingId});
        ASSERT_TRUE(taking) << "B could not take the listing: " << b.lastFailure();
        const int64_t takingFee = taking->value("networkFee", int64_t{0});
        const fs::path killFile = b.dir() / "kill-before-send";
        std::ofstream(killFile).put('\n');
        ASSERT_EQ(b.diesOn("M54", {}, 60s), -1) << "B was not killed at the send: see " << b.logFile();
        fs::remove(killFile);
        b.kill();  // reaps it
        const std::string covenant = listingTx + " 1";
        EXPECT_EQ(chain.command("unspent " + covenant), "unspent " + covenant)
            << "the chain received the taking\n" << chain.output();
        ASSERT_EQ(startAsTheFrontendDoes(b, false), "") << "B did not start again: see " << b.logFile();
        ASSERT_TRUE(b.until("M3", walletReadyAt(tip), 120s)) << b.lastAnswer();
        const std::string takingTx = ownTxOfType(b, "TOKEN SELL CONFIRM");
        ASSERT_FALSE(takingTx.empty()) << "B forgot the taking: " << b.lastAnswer() << "\nlog: " << b.logFile();
        ASSERT_TRUE(poll([&] { return chain.command("held " + takingTx) == "held " + takingTx; }, 30s))
            << "B never sent the kept taking " << takingTx << "\n" << chain.output() << "\nlog: " << b.logFile();

        // Killed again after the taking went out, before its block: it
        // completes with the block, counted once.
        ASSERT_TRUE(b.until("M10", tokenUnitsAre(plainToken, bPlain + 1), 30s))
            << "B's wallet never saw the taking: " << b.lastAnswer();
        b.kill();
        ASSERT_EQ(chain.command("mine 1"), "tip " + std::to_string(++tip)) << chain.output();
        ASSERT_EQ(startAsTheFrontendDoes(b, false), "") << "B did not start again: see " << b.logFile();
        ASSERT_TRUE(b.until("M3", walletReadyAt(tip), 120s)) << b.lastAnswer();
        bPlain += 1;
        EXPECT_TRUE(b.until("M10", tokenUnitsAre(plainToken, bPlain), 60s)) << "B's tokens: " << b.lastAnswer();
        const int64_t commission = std::max<int64_t>(546, kAsking / 100);
        bBalance = bBefore - kAsking - commission - takingFee;
        aBalance = aBefore + kAsking;
        EXPECT_TRUE(b.until("M11", balanceIs(bBalance), 60s)) << "B's balance: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M11", balanceIs(aBalance), 60s)) << "A's balance: " << a.lastAnswer();
        EXPECT_TRUE(a.until("M10", tokenUnitsAre(plainToken, aPlainHeld), 10s)) << "A's tokens: " << a.lastAnswer();
        for (Player* p : both)
            EXPECT_TRUE(poll([&] { return openMarketItems(*p, "PEARL", "TOKEN-SELL").empty(); }, 30s))
                << p->name() << " still sees the listing: " << p->lastAnswer();
        // B closes the listing only after delivering the taken unit: from here
        // the inventories are final, and a unit counted twice shows.
        EXPECT_TRUE(b.until("M28", inventoryHolds("PEARL", bPlain), 10s)) << "B's inventory: " << b.lastAnswer();
        EXPECT_TRUE(a.until("M28", inventoryHolds("PEARL", aPlainHeld), 10s)) << "A's inventory: " << a.lastAnswer();
    }

    steps.begin("stop");
    for (Player* p : both) EXPECT_EQ(p->stop(), 0) << p->name() << " did not stop: see " << p->logFile();
    EXPECT_EQ(boot.terminate(), 0) << boot.output();
    EXPECT_EQ(chain.stop(), 0) << chain.output();
    steps.end();
    std::printf("two_players, time per step:\n%s", steps.summary().c_str());
    std::ofstream(root / "steps.txt") << steps.summary();
    // A passing run leaves nothing behind; a failing one keeps every log.
    if (!testing::Test::HasFailure()) fs::remove_all(root);
}

}  // namespace two_players_test
}  // namespace
}  // namespace tlk::test
