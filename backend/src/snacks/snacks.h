// Toasts: short notices for the player, some with a sound. Any service posts
// them here; the event poll hands out one per poll. The store is keyed by the
// message text, so a text is pending at most once however often it is posted.
//
// Any thread may post and take; the store is one process-wide instance.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace tlk::snacks {

inline constexpr const char* kNoChainPeersText = "No Bitcoin Cash peers reachable yet";

struct Snack {
    std::string Message;    // "message"
    std::string SoundFile;  // "soundFile": a file of the frontend's "audio/" assets, or ""
};

nlohmann::ordered_json toJson(const Snack& snack);

class SnackService {
public:
    void AddSnack(const std::string& message);
    void AddSnackWithSound(const std::string& message, const std::string& soundFile);

    // One pending toast, removed from the store; none when nothing is pending
    // (or the taken toast's text is empty).
    std::optional<std::vector<Snack>> GetSnacks();

    // Builders: the message comes from the app-string table under the
    // builder's own name.
    void AddSnackWorkStarted(const std::string& productLabel, const std::string& city, const std::string& facility);
    void AddSnackWorkCanceled(const std::string& productLabel, const std::string& city, const std::string& facility);
    void AddSnackWorkCanceledErr(const std::string& productLabel, const std::string& city,
                                 const std::string& facility, const std::string& reason);
    void AddSnackWorkCompleted(const std::string& city, const std::string& facility);
    void AddMineWorkCompleted(const std::string& city, int64_t blocksToHalving, int64_t currentCycle);
    void AddSnackVehicleEmbarked(const std::string& boatName, const std::string& start, const std::string& destination,
                                 int64_t travelBlocks);
    void AddSnackVehicleHalfWayThere(const std::string& boatName, const std::string& start,
                                     const std::string& destination);
    void AddSnackVehicleDocked(const std::string& boatName, const std::string& place);
    void AddSnackInventoryFull(const std::string& locationLabel);
    void AddSnackWaitForFullWalletSync();
    // "No Bitcoin Cash peers reachable yet": the words the game's window uses
    // for the same state, so this toast has no entry in the message table.
    void AddSnackNoChainPeers();
    void AddMoneyInWalletSnack(int64_t satoshis);
    void AddSystemWideMarketBlock();
    void AddVehicleDestroyed(const std::string& lostBoatName, const std::string& winningBoatName);
    void AddVehicleBattleSnackFisherman(const std::string& ownBoatName, const std::string& attackerName,
                                        const std::string& start, const std::string& destination);
    void AddVehicleBattleSnackPirate(const std::string& ownBoatName, const std::string& targetName,
                                     const std::string& start, const std::string& destination);

    // Empties the store (tests start from a clean one).
    void clear();

private:
    std::mutex mu_;
    std::unordered_map<std::string, Snack> byMessage_;
    std::deque<std::string> order_;  // posting order; toasts are handed out oldest first
};

// The process's toast store.
SnackService& Service();

// Satoshis as the coin text of the payment toast: rounded to 4 decimals
// (halves away from zero), written with 8 ("0.00100000" for 98765).
std::string coinText(int64_t satoshis);

}  // namespace tlk::snacks
