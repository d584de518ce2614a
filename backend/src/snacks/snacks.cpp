/*
 * Queues short messages for the player and hands them out one at a time, oldest first. Posting
 * methods render a text, in most cases through AsString, and pass it to AddSnack or
 * AddSnackWithSound, which drop it if the same text is still waiting. The waiting snacks live in a
 * map keyed by text and a queue of those texts; both change together under one mutex and must hold
 * the same entries. GetSnacks removes what it returns, after which the same text can be posted
 * again.
 */
#include "snacks/snacks.h"

#include <cstdio>

#include "log/log.h"
#include "tdb/maps/app_string_map.h"

namespace tlk::snacks {

using tdb::maps::AsString;

// A snack without a sound still carries the soundFile key, with an empty string.
nlohmann::ordered_json toJson(const Snack& snack) {
    nlohmann::ordered_json j;
    j["message"] = snack.Message;
    j["soundFile"] = snack.SoundFile;
    return j;
}

// Duplicates are judged by the finished text alone, so two events that render to the same words
// while the first is waiting show once.
void SnackService::AddSnack(const std::string& message) {
    std::lock_guard lock(mu_);
    if (byMessage_.contains(message)) return;
    log::Fine("Adding", message, "to snack store");
    byMessage_.emplace(message, Snack{message, ""});
    order_.push_back(message);
}

// If the text is already waiting without a sound, it stays silent; this call does not add one.
void SnackService::AddSnackWithSound(const std::string& message, const std::string& soundFile) {
    std::lock_guard lock(mu_);
    if (byMessage_.contains(message)) return;  // the first posting's sound stays
    log::Fine("Adding", message, "to snack store with sound", soundFile);
    byMessage_.emplace(message, Snack{message, soundFile});
    order_.push_back(message);
}

// Answers a list of at most one snack, so a caller must call repeatedly to drain the queue.
std::optional<std::vector<Snack>> SnackService::GetSnacks() {
    std::lock_guard lock(mu_);
    if (order_.empty()) return std::nullopt;
    // The text has to be taken out before pop_front destroys the string it lives in.
    auto key = std::move(order_.front());
    order_.pop_front();
    // Extracting unlinks the map entry and lets its strings be moved out rather than copied. It
    // also ends the duplicate check for this text.
    auto node = byMessage_.extract(key);
    // An entry with an empty text is used up too, but answered as nothing.
    if (node.empty() || node.mapped().Message.empty()) return std::nullopt;
    return std::vector<Snack>{std::move(node.mapped())};
}

// Both containers are emptied under one lock; a text left only in the map would block later
// postings of it.
void SnackService::clear() {
    std::lock_guard lock(mu_);
    byMessage_.clear();
    order_.clear();
}

// The text's arguments run product, facility, city, while the parameters name the city first.
// Swapping two of these strings would still compile.
void SnackService::AddSnackWorkStarted(const std::string& productLabel, const std::string& city,
                                       const std::string& facility) {
    AddSnack(AsString("AddSnackWorkStarted", productLabel, facility, city));
}

void SnackService::AddSnackWorkCanceled(const std::string& productLabel, const std::string& city,
                                        const std::string& facility) {
    AddSnack(AsString("AddSnackWorkCanceled", productLabel, facility, city));
}

void SnackService::AddSnackWorkCanceledErr(const std::string& productLabel, const std::string& city,
                                           const std::string& facility, const std::string& reason) {
    AddSnack(AsString("AddSnackWorkCanceledErr", productLabel, facility, city, reason));
}

void SnackService::AddSnackWorkCompleted(const std::string& city, const std::string& facility) {
    // AsString runs before the call is entered, so the text is composed without holding mu_.
    AddSnackWithSound(AsString("AddSnackWorkCompleted", facility, city), "work_completed.mp3");
}

void SnackService::AddMineWorkCompleted(const std::string& city, int64_t blocksToHalving, int64_t currentCycle) {
    AddSnack(AsString("AddMineWorkCompleted", city, blocksToHalving, currentCycle));
}

void SnackService::AddSnackVehicleEmbarked(const std::string& boatName, const std::string& start,
                                           const std::string& destination, int64_t travelBlocks) {
    AddSnackWithSound(AsString("AddSnackVehicleEmbarked", boatName, start, destination, travelBlocks),
                      "ship_embark.mp3");
}

void SnackService::AddSnackVehicleHalfWayThere(const std::string& boatName, const std::string& start,
                                               const std::string& destination) {
    AddSnack(AsString("AddSnackVehicleHalfWayThere", boatName, start, destination));
}

void SnackService::AddSnackVehicleDocked(const std::string& boatName, const std::string& place) {
    AddSnackWithSound(AsString("AddSnackVehicleDocked", boatName, place), "vehicle_docked.mp3");
}

void SnackService::AddSnackInventoryFull(const std::string& locationLabel) {
    AddSnack(AsString("AddSnackInventoryFull", locationLabel));
}

void SnackService::AddSnackWaitForFullWalletSync() { AddSnack(AsString("AddSnackWaitForFullWalletSync")); }

// This text is a constant and does not go through AsString.
void SnackService::AddSnackNoChainPeers() { AddSnack(kNoChainPeersText); }

// The amount is passed twice, as plain satoshis and as coins, e.g. 150000000 and "1.50000000".
void SnackService::AddMoneyInWalletSnack(int64_t satoshis) {
    AddSnackWithSound(AsString("AddMoneyInWalletSnack", satoshis, coinText(satoshis)), "income_coin_sound.mp3");
}

void SnackService::AddSystemWideMarketBlock() { AddSnack(AsString("AddSystemWideMarketBlock")); }

void SnackService::AddVehicleDestroyed(const std::string& lostBoatName, const std::string& winningBoatName) {
    AddSnack(AsString("AddVehicleDestroyed", lostBoatName, winningBoatName));
}

void SnackService::AddVehicleBattleSnackFisherman(const std::string& ownBoatName, const std::string& attackerName,
                                                  const std::string& start, const std::string& destination) {
    AddSnack(AsString("AddVehicleBattleSnackFisherman", ownBoatName, attackerName, start, destination));
}

void SnackService::AddVehicleBattleSnackPirate(const std::string& ownBoatName, const std::string& targetName,
                                               const std::string& start, const std::string& destination) {
    AddSnack(AsString("AddVehicleBattleSnackPirate", ownBoatName, targetName, start, destination));
}

SnackService& Service() {
    // The object is created once, even with concurrent first calls, and never destroyed, so it
    // stays usable while other statics are torn down at exit.
    static SnackService& service = *new SnackService();
    return service;
}

std::string coinText(int64_t satoshis) {
    // Every satoshi, in whole numbers: the figure stands beside the satoshis
    // and says the same amount, which a double's quotient may not.
    const bool negative = satoshis < 0;
    // Negating as unsigned also covers the smallest int64_t, whose positive value does not fit the
    // signed type: it becomes 9223372036854775808 and prints as "-92233720368.54775808".
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(satoshis) : static_cast<uint64_t>(satoshis);
    char text[48];
    // The sign is printed separately because the whole part may be 0: -5 gives "-0.00000005". The
    // %08 padding keeps the leading zeros of the fraction.
    std::snprintf(text, sizeof text, "%s%llu.%08llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 100'000'000),
                  static_cast<unsigned long long>(magnitude % 100'000'000));
    return text;
}

}  // namespace tlk::snacks
