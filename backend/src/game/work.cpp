/*
 * Does the arithmetic and text conversion for timed work, without locks or storage access. A Work
 * travels as JSON: ToJson writes it, WorkFromJson reads it back under the same keys, and
 * currentWorkKey names the setting it is kept in. Progress and refunds both derive from the start
 * and end blocks, so those two fields must survive the round trip. Progress changes only when
 * UpdateCompleteness is called with a height.
 */
#include "game/work.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/json/reader.h"
#include "platform/json/writer.h"

namespace tlk::game {

// Any index outside 0..2 yields TI, so callers must keep to 0..3.
int64_t metalAmount(const CostInResources& cost, int i) {
    switch (i) {
        case 0: return cost.FE;
        case 1: return cost.AL;
        case 2: return cost.CU;
        default: return cost.TI;
    }
}

// Work from block 100 to 110 stands at 30 percent at height 103. The fraction is cut off, not
// rounded.
int64_t Work::UpdateCompleteness(int64_t h) {
    const int64_t s = StartChainBlock;
    const int64_t e = EndChainBlock;
    int64_t value;
    // Equal blocks would divide by zero below, so work without a length counts as complete.
    if (e == s) {
        value = 100;
    } else if (e - s == 1 && h < e) {
        // A one-block work has no height between start and end, so it shows 50 until its end block
        // instead of jumping from 0 to 100.
        value = 50;
    } else {
        value = static_cast<int64_t>(100.0 * static_cast<double>(h - s) / static_cast<double>(e - s));
    }
    WorkCompletenessInPercent = std::clamp<int64_t>(value, 0, 100);
    return WorkCompletenessInPercent;
}

std::string Work::ToJson() const {
    nlohmann::ordered_json j;
    j["product"] = {{"code", Product.Code}, {"level", Product.Level}, {"label", Product.Label}, {"image", Product.Image}};
    j["requiredWorkUnits"] = RequiredWorkUnits;
    j["startChainBlock"] = StartChainBlock;
    j["endChainBlock"] = EndChainBlock;
    j["workCompletness"] = WorkCompletenessInPercent;
    j["quantity"] = Quantity;
    j["cost"] = {{"fe", Cost.FE}, {"al", Cost.AL}, {"cu", Cost.CU}, {"ti", Cost.TI}};
    // Only numbers and valid texts go in, so writing cannot fail.
    return json::write(j, json::Layout::Compact).value_or("{}");
}

// Parsing is told not to throw, so broken or empty text comes back as an error. An absent or null
// product or cost keeps its defaults, while one of another type is refused.
Result<Work> WorkFromJson(const std::string& text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return fail("work value is not a JSON object: " + text);
    Work w;
    auto read = [&](const nlohmann::json& obj, std::string_view key, auto& out) -> Status {
        return json::readField(obj, key, out);
    };
    if (const auto* p = json::findKey(j, "product"); p && !p->is_null()) {
        if (!p->is_object()) return fail("work product is not an object");
        // The list is built before the loop runs, so each field is read even if an earlier one
        // failed; the first failure in list order is reported.
        for (auto s : {read(*p, "code", w.Product.Code), read(*p, "level", w.Product.Level),
                       read(*p, "label", w.Product.Label), read(*p, "image", w.Product.Image)})
            if (!s) return fail(s.error());
    }
    for (auto s : {read(j, "requiredWorkUnits", w.RequiredWorkUnits), read(j, "startChainBlock", w.StartChainBlock),
                   read(j, "endChainBlock", w.EndChainBlock), read(j, "workCompletness", w.WorkCompletenessInPercent),
                   read(j, "quantity", w.Quantity)})
        if (!s) return fail(s.error());
    if (const auto* c = json::findKey(j, "cost"); c && !c->is_null()) {
        if (!c->is_object()) return fail("work cost is not an object");
        for (auto s : {read(*c, "fe", w.Cost.FE), read(*c, "al", w.Cost.AL), read(*c, "cu", w.Cost.CU),
                       read(*c, "ti", w.Cost.TI)})
            if (!s) return fail(s.error());
    }
    return w;
}

// "A_factory_current-work" gives "A", "factory" and "current-work"; a fourth part would be
// dropped. An underscore inside the location would shift the parts.
FacilityKeyParts ParseFacilityKey(const std::string& key) {
    std::string parts[3];
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        size_t end = key.find('_', start);
        parts[i] = key.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return {parts[0], parts[1], parts[2]};
}

std::string currentWorkKey(const std::string& location, const std::string& type) {
    return location + "_" + type + "_current-work";
}

int64_t workDurationBlocks(int64_t workUnits, int64_t rate) {
    // Guards the division. 10 units at rate 3 last 3 blocks, and 2 units at rate 5 are raised from
    // 0 to 1.
    if (rate == 0) rate = 1;
    return std::max<int64_t>(workUnits / rate, 1);
}

CostInResources cancelRefund(const Work& work, int64_t height) {
    const int64_t duration = std::max<int64_t>(work.EndChainBlock - work.StartChainBlock, 1);
    // For blocks 10 to 20, height 13 leaves 7 of 10, so a cost of 55 refunds 38. At height 25 the
    // count is held at 1 and refunds 5.
    const int64_t remaining = std::clamp<int64_t>(work.EndChainBlock - height, 1, duration);
    auto share = [&](int64_t cost) -> int64_t {
        if (cost <= 0) return 0;
        // Costs and block counts are small; __int128 keeps the product exact anyway.
        return static_cast<int64_t>(static_cast<__int128>(cost) * remaining / duration);
    };
    return {share(work.Cost.FE), share(work.Cost.AL), share(work.Cost.CU), share(work.Cost.TI)};
}

}  // namespace tlk::game
