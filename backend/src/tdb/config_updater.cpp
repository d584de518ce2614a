/*
 * Drains a bounded queue of chain payloads on a background thread, works out what each payload
 * holds and passes it to a catalogue loader or to the update service. One table drives both
 * halves: detection uses its marker and trial decoder to name a kind, and handling looks that kind
 * up again to find the loader. The queue and the consumer record are never destroyed, so late
 * callers can still reach them.
 */
#include "tdb/config_updater.h"

#include "log/log.h"
#include "tdb/catalogue/catalogue_import.h"
#include "upd/update_service.h"
#include "utils/utils.h"

#include <chrono>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>

namespace tlk::tdb {

namespace {

// decodes answers whether the text after the marker is usable, and load imports that same text. A
// row's kind must differ from the others and from UPGRADE, since handling finds the loader by kind
// alone.
struct Catalogue {
    std::string_view marker;
    std::string_view kind;
    bool (*decodes)(std::string_view json);
    Status (*load)(std::string_view json);
};

constexpr Catalogue kCatalogues[] = {
    {"SHOP", "SHOP_CATALOG", [](std::string_view j) { return catalogue::DecodeShopCatalog(j).has_value(); },
     &catalogue::LoadShopCatalogFromJson},
    {"ASST", "ASSET_TYPE", [](std::string_view j) { return catalogue::DecodeAssetTypes(j).has_value(); },
     &catalogue::LoadAssetTypesFromJson},
    {"INVL", "GAME_INV_LOCATION", [](std::string_view j) { return catalogue::DecodeInvLocations(j).has_value(); },
     &catalogue::LoadInvLocationsFromJson},
    {"ACHI", "GAME_ACH", [](std::string_view j) { return catalogue::DecodeAchievementTypes(j).has_value(); },
     &catalogue::LoadAchievementTypesFromJson},
};

// Borrows the bytes without copying, so the view is valid only while the payload lives.
std::string_view text(std::span<const uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct Consumer {
    std::mutex mu;
    std::jthread task;
};

Consumer& consumer() {
    static auto* c = new Consumer;
    return *c;
}

void consume(std::stop_token stop) {
    while (!stop.stop_requested()) {
        auto payload = ConfigUpdateChannel().takeFor(std::chrono::hours(1), stop);
        if (payload) UpdateConfigFromChain(*payload);
    }
}

}  // namespace

BoundedQueue<std::vector<uint8_t>>& ConfigUpdateChannel() {
    static auto* queue = new BoundedQueue<std::vector<uint8_t>>(kConfigUpdateQueueCapacity);
    return *queue;
}

std::string DetectConfigurationType(std::span<const uint8_t> payload) {
    const std::string_view all = text(payload);
    if (all.size() >= 4) {
        const std::string_view marker = all.substr(0, 4);
        log::Fine("The lokad for update file is", utils::PrintableText(marker));
        // Marker and body must both fit: SHOP[] is tried as SHOP with the body []. A known marker
        // over a body that fails to decode falls through to the upgrade test, which gets the whole
        // text because an announcement carries no marker.
        for (const auto& c : kCatalogues)
            if (marker == c.marker && c.decodes(all.substr(4))) return std::string(c.kind);
    }
    return upd::DecodeAppUpgradeInfo(all) ? "UPGRADE" : "NONE";
}

void UpdateConfigFromChain(std::span<const uint8_t> payload) {
    if (payload.size() > kMaxConfigPayloadBytes) {
        log::Error("Refused a chain configuration of", payload.size(), "bytes, above the limit of",
                   kMaxConfigPayloadBytes);
        return;
    }
    if (payload.size() < 4) {
        log::Error("Refused a chain configuration of", payload.size(), "bytes, too short for a marker");
        return;
    }
    // Payloads come from outside: nothing they hold may end the consumer.
    try {
        log::Debug("Got raw config, detecting type");
        const std::string kind = DetectConfigurationType(payload);
        log::Debug("The configuration is of type:", kind);
        if (kind == "UPGRADE") {
            if (auto s = upd::Service().UpdateFromRawContent(text(payload)); !s)
                log::Error("Failed to make an update:", s.error());
            return;
        }
        for (const auto& c : kCatalogues) {
            if (kind != c.kind) continue;
            if (auto s = c.load(text(payload).substr(4)); !s)
                log::Error("Failed to import the chain configuration", kind, s.error());
            return;
        }
        // Reached for NONE, since no row has that kind.
        log::Error("Unhandled configuration json");
    } catch (const std::exception& e) {
        log::Error("Failed to handle a chain configuration:", e.what());
    } catch (...) {
        log::Error("Failed to handle a chain configuration");
    }
}

void StartConfigUpdater() {
    auto& c = consumer();
    std::lock_guard lock(c.mu);
    if (c.task.joinable()) return;
    c.task = std::jthread(consume);
}

void StopConfigUpdater() {
    auto& c = consumer();
    // Declared outside the inner block so that it is destroyed, and joined, after the lock is
    // released. If nothing was started it is empty and there is nothing to join.
    std::jthread task;
    {
        std::lock_guard lock(c.mu);
        task = std::move(c.task);
    }
    // The jthread asks the consumer to stop and joins it here.
}

}  // namespace tlk::tdb
