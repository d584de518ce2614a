/*
 * Puts order lines dearest first and writes their codes into the size-limited payment record, so
 * the dearest are named first.
 */
#include "shop/shop_record.h"

#include <algorithm>
#include <span>
#include <string_view>

namespace tlk::shop {
namespace {

std::span<const uint8_t> bytesOf(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

void sortByPrice(std::vector<tdb::models::DbSalesOrderItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.Price > b.Price; });
}

bch::Bytes shopOrderRecord(const std::vector<tdb::models::DbSalesOrderItem>& items) {
    bch::Bytes script{bch::OP_RETURN};
    bch::appendPush(script, bytesOf("TLKS"));
    std::size_t counted = 6;
    for (const auto& item : items) {
        const std::size_t before = script.size();
        bch::appendPush(script, bytesOf(item.Code));
        if (script.size() > kMaxRecordBytes) {
            // Removes the whole push, so the record ends on a complete code.
            script.resize(before);
            break;
        }
        counted += item.Code.size() + 2;
        // Tested after the push: with 12-letter codes the count is 202 after 14 and 216 after 15,
        // so the 15th is the last.
        if (counted > 210) break;
    }
    return script;
}

}  // namespace tlk::shop
