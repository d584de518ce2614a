// The inventory exports: a location's items and capacity (M28, M82), its free
// equipment by kind (M83-M86), dropping, recycling and moving items (M29,
// M40, M41), a city's expansion box (M31), the auto-release settings (M32-M34),
// whether home holds an item (M35) and melds (M37, M38, M89).
//
// The exports only parse and encode: the inventory service checks quantities,
// locations and capacity, and guards its own changes.
#include "app/envelope.h"
#include "app/game_export.h"
#include "inv/inventory_service.h"
#include "inv/melds.h"
#include "log/log.h"
#include "platform/json/writer.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/maps/player_configuration_map.h"
#include "utils/quoted.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

using tlk::app::arg;
using tlk::app::envelopeExport;
using tlk::app::startedText;

namespace {

// Hands item, equipment and meld requests to the inventory and meld services and turns their
// results into text. Arguments are copied by arg into each lambda's captures before the work runs.
// Most answers are plain text, in which an error message stands where the result would be. M29,
// M37 and M38 answer envelopes with a numeric error id instead, and M35 reduces every outcome to
// "TRUE" or "FALSE". The code here keeps no state between calls.
constexpr int64_t kErrDrop = 29;
constexpr int64_t kErrMeld = 25;
constexpr int64_t kErrMeldConfirm = 26;

// Success and failure share one plain string, so a caller can tell them apart only by comparing
// with "OK".
std::string statusText(const tlk::Status& s) { return s ? std::string("OK") : s.error().message(); }

std::string compact(const nlohmann::ordered_json& document) {
    return tlk::app::jsonText(document, tlk::json::Layout::Compact);
}

template <class Record>
nlohmann::ordered_json jsonArray(const std::vector<Record>& records) {
    // Starting from array() makes an empty vector encode as []; a default-constructed json value
    // would encode as null.
    auto list = nlohmann::ordered_json::array();
    for (const auto& r : records) list.push_back(tlk::inv::toJson(r));
    return list;
}

// A failed view comes back as its bare error message, in the place where the JSON document would
// be.
std::string viewText(const tlk::Result<tlk::inv::InventoryView>& view) {
    return view ? compact(tlk::inv::toJson(*view)) : view.error().message();
}

// Looked up anew on each call; M31 and M35 use it.
std::string defaultLocationCode() { return tlk::tdb::maps::InvLocationMap().GetDefaultLocation().Code; }

// The free equipment of a location that passes one kind test.
char* equipmentExport(const char* name, const char* location, bool (*kind)(std::string_view)) {
    return startedText(name, [l = arg(location), kind] {
        // The service's filter receives codes as std::string while the kind tests take a
        // string_view, so the inner lambda adapts one to the other.
        return viewText(tlk::inv::Service().GetFreeEquipmentInventory(
            l, [kind](const std::string& code) { return kind(code); }));
    });
}

// The player setting that marks an asset for auto-release.
char* autoReleaseExport(const char* name, const char* assetCode, const char* value) {
    // value is captured as a bare pointer, not copied. That holds because M33 and M34 pass string
    // literals, which live as long as the program; a temporary buffer would need a copy.
    return startedText(name, [code = arg(assetCode), value]() -> std::string {
        // Checked before the write, so an unknown code leaves the player's configuration
        // untouched.
        if (!tlk::tdb::maps::AssetMap().HasItem(code)) return "No such asset_code:" + tlk::utils::Quoted(code);
        // The key is the asset code plus a fixed suffix: "abc" is stored under
        // "abc_asset_auto_release".
        tlk::tdb::maps::PlayerConfigurationMap().SetConfiguration(code + "_asset_auto_release", value);
        return "OK";
    });
}

}  // namespace

TLK_EXPORT char* M28(const char* location) {
    // An empty code is the service's own default location.
    return startedText("M28", [l = arg(location)] { return viewText(tlk::inv::Service().GetInventoryView(l)); });
}

// M40 and M41 answer a quantity that does not parse with the parse error; here it goes on to the
// service as 0.
TLK_EXPORT char* M29(const char* location, const char* assetCode, const char* quantity) {
    return envelopeExport("M29", kErrDrop, [l = arg(location), c = arg(assetCode), q = arg(quantity)] {
        // Text that is no number drops nothing: the service refuses 0 with its own text.
        auto s = tlk::inv::Service().DropItem(l, c, tlk::app::parseInt64(q).value_or(0));
        return s ? tlk::app::success() : tlk::app::failure(kErrDrop, s.error().message());
    });
}

TLK_EXPORT char* M31(const char* location, const char* boxCode) {
    return startedText("M31", [l = arg(location), c = arg(boxCode)] {
        // The empty code is replaced here, before the call, whereas M28 passes it on as it is.
        return statusText(tlk::inv::Service().EquipCityExpansionBox(l.empty() ? defaultLocationCode() : l, c));
    });
}

TLK_EXPORT char* M32() {
    return startedText("M32", [] { return compact(jsonArray(tlk::inv::Service().GetAutoReleaseSettings())); });
}

TLK_EXPORT char* M33(const char* assetCode) { return autoReleaseExport("M33", assetCode, "1"); }

// Writes the same key as M33 after the same check, so an unknown code is refused here too.
TLK_EXPORT char* M34(const char* assetCode) { return autoReleaseExport("M34", assetCode, ""); }

TLK_EXPORT char* M35(const char* assetCode) {
    // A boolean has no error form: anything but a held line is "FALSE".
    return tlk::app::runExport(
        "M35",
        [code = arg(assetCode)]() -> std::string {
            // This export goes through runExport directly, so it tests for start-up itself, ahead
            // of reading the maps.
            if (!tlk::app::startupCompleted()) return "FALSE";
            auto line = tlk::tdb::maps::InventoryMap().GetInventoryItemByAssetCode(defaultLocationCode(), code);
            // A line may exist with nothing left on it: quantity 0 answers "FALSE", quantity 1
            // "TRUE". Only the default location is looked at.
            return line && line->Quantity > 0 ? "TRUE" : "FALSE";
        },
        [](const std::string& error) {
            // The answer cannot carry the cause, so the log is where it is kept.
            tlk::log::Error(error);
            return std::string("FALSE");
        });
}

TLK_EXPORT char* M37(const char* meldCode) {
    return envelopeExport("M37", kErrMeld, [c = arg(meldCode)] {
        auto request = tlk::inv::MeldService().Meld(c, false);
        if (!request) {
            // Logged as well as answered; the encoding failure below is only answered.
            tlk::log::Error(request.error().message());
            return tlk::app::failure(kErrMeld, request.error().message());
        }
        // Encoding can fail after the meld call has succeeded. Using write directly, rather than
        // compact, lets that failure become an envelope under 25 instead of passing as a document.
        auto text = tlk::json::write(tlk::inv::toJson(*request), tlk::json::Layout::Compact);
        if (!text) return tlk::app::failure(kErrMeld, text.error().message());
        return tlk::app::success(std::move(*text));
    });
}

TLK_EXPORT char* M38(const char* meldCode, const char* quantity) {
    return envelopeExport("M38", kErrMeldConfirm, [c = arg(meldCode), q = arg(quantity)] {
        // Both ways to fail, an unreadable quantity and a refused confirmation, are logged and
        // answered under the same id, 26.
        auto refuse = [](const tlk::Error& e) {
            tlk::log::Error(e.message());
            return tlk::app::failure(kErrMeldConfirm, e.message());
        };
        // Parsed before the meld service is called, so unreadable text never starts a
        // confirmation.
        auto n = tlk::app::parseInt64(q);
        if (!n) return refuse(n.error());
        if (auto s = tlk::inv::MeldService().ConfirmMeld(c, *n); !s) return refuse(s.error());
        return tlk::app::success();
    });
}

TLK_EXPORT char* M40(const char* location, const char* assetCode, const char* quantity) {
    return startedText("M40", [l = arg(location), c = arg(assetCode), q = arg(quantity)] {
        auto n = tlk::app::parseInt64(q);
        if (!n) return n.error().message();
        // Recycling belongs to the meld service, unlike dropping and moving, which go to the
        // inventory service.
        return statusText(tlk::inv::MeldService().RecycleInventoryItem(l, c, *n));
    });
}

TLK_EXPORT char* M41(const char* from, const char* to, const char* assetCode, const char* quantity) {
    return startedText("M41", [f = arg(from), t = arg(to), c = arg(assetCode), q = arg(quantity)] {
        auto n = tlk::app::parseInt64(q);
        if (!n) return n.error().message();
        // The service takes one source and a list of items that each name their own destination;
        // this export sends a list of one.
        return statusText(tlk::inv::Service().DoInventoryTransfer(f, {tlk::inv::TransferRequestItem{t, c, *n}}));
    });
}

TLK_EXPORT char* M82(const char* location) {
    return startedText("M82", [l = arg(location)] {
        return compact(tlk::inv::toJson(tlk::inv::Service().GetInventoryCapacity(l)));
    });
}

// M83 to M86 differ only in the kind test they pass to equipmentExport.
TLK_EXPORT char* M83(const char* location) {
    return equipmentExport("M83", location, tlk::tdb::maps::AssetsMap::IsCannon);
}

TLK_EXPORT char* M84(const char* location) {
    return equipmentExport("M84", location, tlk::tdb::maps::AssetsMap::IsHullEquipment);
}

TLK_EXPORT char* M85(const char* location) {
    return equipmentExport("M85", location, tlk::tdb::maps::AssetsMap::IsCargoEquipment);
}

TLK_EXPORT char* M86(const char* location) {
    return equipmentExport("M86", location, tlk::tdb::maps::AssetsMap::IsEngine);
}

TLK_EXPORT char* M89() {
    return startedText("M89", []() -> std::string {
        auto views = tlk::inv::MeldService().GetMeldView();
        // A failed view and an empty one both answer "null", so [] is not an answer of this
        // export, though it can be one of M32.
        if (!views || views->empty()) return "null";
        return compact(jsonArray(*views));
    });
}
