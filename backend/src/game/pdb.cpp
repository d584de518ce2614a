#include "game/pdb.h"

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "platform/crypto/hash.h"
#include "platform/json/writer.h"
#include "utils/utils.h"

namespace tlk::game {

namespace {

constexpr std::size_t kHashLength = 40;

// A deep copy: the caller's entries share nothing with the stored ones.
ChainEntry cloneChain(const ChainEntry& e) {
    ChainEntry out = e;
    if (e.Boat) out.Boat = std::make_shared<p2p::BoatEntry>(*e.Boat);
    if (e.NextEntry) out.NextEntry = std::make_shared<ChainEntry>(cloneChain(*e.NextEntry));
    return out;
}

}  // namespace

std::string boatHashInventoryJson(const p2p::BoatEntry& entry) {
    if (entry.Inventory.empty()) return "null";
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& line : entry.Inventory) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        if (!line.Code.empty()) item["Code"] = line.Code;
        if (line.Quantity != 0) item["Quantity"] = line.Quantity;
        if (line.Tier != 0) item["Tier"] = line.Tier;
        list.push_back(std::move(item));
    }
    return json::write(list, json::Layout::Compact).value_or("null");
}

GameDatabase::GameDatabase(std::function<std::shared_ptr<p2p::ApiLayer>()> api, std::shared_ptr<const Clock> clock)
    : api_(std::move(api)), clock_(std::move(clock)) {}

void GameDatabase::Start() {
    std::lock_guard g(pdbLock);
    if (isStarted_) return;
    chainMap.clear();
    allPdbEntries.clear();
    isStarted_ = true;
}

bool GameDatabase::isStarted() const {
    std::lock_guard g(pdbLock);
    return isStarted_;
}

Result<std::string> GameDatabase::CalculateBoatHash(const p2p::BoatEntry& entry) const {
    auto api = api_();
    if (!api) return fail("the peer network is not running");
    const int64_t now = clock_->unixSeconds();
    uint8_t time[8];
    for (int i = 0; i < 8; ++i) time[i] = static_cast<uint8_t>(static_cast<uint64_t>(now) >> (8 * i));
    utils::BinaryBuilder b;
    b.AddData(entry.VehicleCode);
    b.AddData(std::span<const uint8_t>(time, 8));
    b.AddData(entry.RouteStartPoint + "->" + entry.RouteDestinationPoint);
    b.AddData(api->GetPeerID());
    b.AddData(boatHashInventoryJson(entry));
    return crypto::toHex(crypto::hash160(b.ToBinary()));
}

std::shared_ptr<ChainEntry> GameDatabase::findFirstLocked(const std::string& hash) const {
    if (auto it = chainMap.find(hash); it != chainMap.end()) return it->second;
    if (auto it = allPdbEntries.find(hash); it != allPdbEntries.end()) return it->second;
    return nullptr;
}

bool GameDatabase::processBoatOnRoute(const p2p::BoatEntry& entry, bool own) {
    if (entry.TransactionHash.size() != kHashLength) {
        log::Error("boatEntry should have transaction hash at this point");
        return false;
    }
    std::lock_guard g(pdbLock);
    if (!own) hasOtherThanOwnShips_ = true;
    if (entry.PrevTransactionHash.size() == kHashLength) {
        auto first = findFirstLocked(entry.PrevTransactionHash);
        if (!first) {
            log::Info("Unable to find tip of the entries in pdb");
            return false;
        }
        auto next = std::make_shared<ChainEntry>();
        next->EntryID = first->EntryID + 1;
        next->Boat = std::make_shared<p2p::BoatEntry>(entry);
        first->NextEntry = std::move(next);
        return true;
    }
    if (chainMap.contains(entry.TransactionHash)) return false;
    auto first = std::make_shared<ChainEntry>();
    first->EntryTime = clock_->unixSeconds();
    first->Boat = std::make_shared<p2p::BoatEntry>(entry);
    chainMap[entry.TransactionHash] = first;
    allPdbEntries[entry.TransactionHash] = first;
    return true;
}

Status GameDatabase::ensureHash(p2p::BoatEntry& entry) const {
    if (!entry.TransactionHash.empty()) return {};
    auto hash = CalculateBoatHash(entry);
    if (!hash) {
        log::Error("failed to compute the boat hash", hash.error());
        return fail(hash.error());
    }
    entry.TransactionHash = *hash;
    return {};
}

Status GameDatabase::ProcessOwnBoatOnRoute(p2p::BoatEntry& entry, bool own) {
    auto api = api_();
    if (!api) return fail("the peer network is not running");
    if (auto s = ensureHash(entry); !s) return s;
    processBoatOnRoute(entry, own);
    api->Queues().BoatOnRouteOutChannel.put(entry);
    return {};
}

Status GameDatabase::AddBoatEntryAfterRestart(p2p::BoatEntry entry) {
    if (auto s = ensureHash(entry); !s) return s;
    processBoatOnRoute(entry, true);
    return {};
}

std::optional<ChainEntry> GameDatabase::getLastChainEntry(const std::string& hash) const {
    std::lock_guard g(pdbLock);
    auto it = chainMap.find(hash);
    if (it == chainMap.end()) return std::nullopt;
    const ChainEntry* last = it->second.get();
    while (last->NextEntry) last = last->NextEntry.get();
    return cloneChain(*last);
}

Result<ChainEntry> GameDatabase::GetChainEntryViaTransactionHash(const std::string& hash) const {
    std::lock_guard g(pdbLock);
    auto it = chainMap.find(hash);
    if (it == chainMap.end()) return fail("no such entry in pdb:" + hash);
    ChainEntry out = cloneChain(*it->second);
    out.FirstEntryHash = hash;
    return out;
}

void GameDatabase::RemoveBoatEntry(const std::string& hash) {
    std::lock_guard g(pdbLock);
    chainMap.erase(hash);
}

bool GameDatabase::hasOtherThanOwnShipsInDb() const {
    std::lock_guard g(pdbLock);
    return hasOtherThanOwnShips_;
}

std::size_t GameDatabase::chainCount() const {
    std::lock_guard g(pdbLock);
    return chainMap.size();
}

GameDatabase& GameDb() {
    static GameDatabase db([] { return p2p::CurrentApiLayer(); }, systemClock());
    return db;
}

}  // namespace tlk::game
