/*
 * Compares a filter header with a small compiled-in table of known ones, chosen by network name
 * and block height. The overload that takes chain params looks up the network's rows and passes
 * them to the overload that takes a table, where the comparison is made. The hex is parsed at the
 * first lookup, so a malformed row is reported through fatal then, not at start-up.
 */
#include "chainmote/neutrino/chainsync/filter_control.h"

#include <string>
#include <string_view>

#include "platform/bch/text_util.h"
#include "platform/bch/transaction.h"

namespace tlk::chainmote::neutrino::chainsync {

namespace {

// Two rows for one height would leave the first in force, since emplace does not overwrite.
CheckpointTable rows(std::initializer_list<std::pair<uint32_t, std::string_view>> texts) {
    CheckpointTable t;
    for (const auto& [height, hex] : texts) {
        auto h = bch::hashFromHex(hex);
        if (!h) fatal(bch::cat("bad built-in filter-header checkpoint at height ", height));
        t.emplace(height, *h);
    }
    return t;
}

// Only rows whose values could be confirmed are shipped; a height without a
// row passes.
const std::map<std::string, CheckpointTable>& table() {
    // Allocated once and never freed, so references into it stay valid even while other static
    // objects are destroyed at exit.
    static const std::map<std::string, CheckpointTable>& t = *new std::map<std::string, CheckpointTable>{
        {"mainnet",
         rows({{100000, "075e4781d68abed9a923a0deb6bf2f73e9b5cdb15b7f1ff07b719bfa8b05de0f"},
               {540000, "c87b13603861d20fc37679966513a306b785013aa8cfba71b79be8aa7453482e"}})},
        {"testnet3",
         rows({{100000, "06be769fee8fee75dcc9c4165b1838fed8c8f780efb464cefe3a1e7eecb64603"},
               {1300000, "c28ecc10a583bb6232f05ce29074ba4dece8d438cc37d66cbdd7464ff67ee448"}})},
    };
    return t;
}

}  // namespace

const CheckpointTable& filterHeaderCheckpoints(const bch::ChainParams& params) {
    static const CheckpointTable& none = *new CheckpointTable();
    auto it = table().find(params.name);
    return it == table().end() ? none : it->second;
}

Status ControlCFHeader(uint8_t filterType, uint32_t height, const bch::BlockHash& filterHeader,
                       const bch::ChainParams& params) {
    return ControlCFHeader(filterType, height, filterHeader, filterHeaderCheckpoints(params));
}

Status ControlCFHeader(uint8_t filterType, uint32_t height, const bch::BlockHash& filterHeader,
                       const CheckpointTable& table) {
    if (filterType != 0) return fail(bch::cat("unsupported filter type ", int(filterType)));
    auto it = table.find(height);
    // On mainnet a different hash at height 100000 fails, while at 100001 there is no row and the
    // hash passes.
    if (it != table.end() && it->second != filterHeader) return fail(ErrCheckpointMismatch);
    return {};
}

}  // namespace tlk::chainmote::neutrino::chainsync
