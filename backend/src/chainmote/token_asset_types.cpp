/*
 * Stores token rows and gives each new token an asset type copied from a template row.
 * addTokenIfMissing writes or completes the row from a genesis, then picks the fish or the plain
 * template by ticker and calls makeAssetType. AddMissingTokenAssetTypes goes over the known
 * tokens, makes the types still missing and fills empty names, with one time budget for all its
 * service requests. persistCustomTokenRequest stores orders, whose description and url
 * makeAssetType later copies into a fish type of the same ticker. New token and asset type rows
 * mark their map dirty, so that the next reader finds them.
 */
#include "chainmote/token_asset_types.h"

#include "chainmote/chain_records.h"
#include "chainmote/slpdb_client.h"
#include "chainmote/wallet_api.h"
#include "config/config.h"
#include "log/log.h"
#include "tdb/maps/asset_map.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/store.h"
#include "utils/utils.h"

#include <functional>
#include <limits>
#include <optional>

namespace tlk::chainmote {

using tdb::models::DbAssetType;
using tdb::models::DbCustomToken;
using tdb::models::DbSlpToken;

namespace {

// A height below this is not taken as a real block height; addTokenIfMissing then uses that of the
// best block.
constexpr int32_t kUnconfirmedHeight = 100;
// Replaces the template's own tier in each asset type made here.
constexpr int32_t kTokenTier = 8;
constexpr std::size_t kLoggedTextBytes = 256;
constexpr const char* kEmptyText = "the code or label or token id is empty";

// Asks the SLPDB for a token's details; none when it has no answer.
using DetailsAsker = std::function<std::optional<TokenSlpInfo>(const std::string& tokenId)>;

// Sets no limit of its own; the client's time-outs and its pause still apply.
std::optional<TokenSlpInfo> askWithoutBudget(const std::string& tokenId) { return queryForTokenDetails(tokenId); }

// A row made for a token met only in a send, a mint or an announcement: no
// genesis has given it a type.
bool isPartialTokenRow(const DbSlpToken& token) { return token.TokenType == 0; }

// Chain bytes as text to store.
std::string textOf(std::span<const uint8_t> e) {
    return utils::ValidUtf8({reinterpret_cast<const char*>(e.data()), e.size()});
}

// Outside text in a log line: bounded and printable.
std::string logged(std::string_view text) { return utils::Excerpt(text, kLoggedTextBytes); }

// What differs between the two sorts of token. The code finds the template row in the asset map,
// and fish turns on the search for a stored custom token order.
struct TemplateKind {
    bool fish;
    const char* code;
    const char* missingText;
    const char* knownText;
};
constexpr TemplateKind kFishTemplate{true, "generic-fish-token",
                                     "the version you are using does not have generic fish token, please update",
                                     "Already known token and asset type, skipping AddGenericTokenFish"};
constexpr TemplateKind kPlainTemplate{false, "generic-token",
                                      "the version you are using does not have generic token, please update",
                                      "Already known token and asset type, skipping AddGenericToken"};

// Answers the ID of the new asset type, or of the one that already holds the code. The service is
// asked before the database is opened, so no transaction stays open while the network is slow.
Result<int32_t> makeAssetType(const std::string& ticker, const std::string& name, const std::string& tokenId,
                              const TemplateKind& kind, const DetailsAsker& ask) {
    if (tokenId.empty()) return fail(kEmptyText);
    std::string code;
    std::string label;
    // The name alone decides the source. Without a name both texts come from the service and the
    // ticker is ignored; with a name but no ticker nothing is asked, and the test below fails the
    // call.
    if (name.empty()) {
        auto info = ask(tokenId);
        if (!info) return fail("was not able to retrieve token information tokenId" + tokenId);
        // front() needs an entry: the askers get their answers from SlpdbClient::Query, which
        // returns none for an empty list.
        code = utils::ValidUtf8(info->T.front().TokenDetails.Symbol);
        label = utils::ValidUtf8(info->T.front().TokenDetails.Name);
    } else {
        code = utils::ValidUtf8(ticker);
        label = utils::ValidUtf8(name);
    }
    // Tested after both branches, since the service may also answer with an empty symbol or name.
    if (code.empty() || label.empty()) return fail(kEmptyText);

    auto made = tdb::maps::AssetMap().GetAssetTypeByCode(kind.code);
    if (!made) return fail(kind.missingText);
    // Starts from a copy of the template, so what is not set below keeps the template's value. The
    // ID is cleared because the row is to be inserted as a new one, and the insert puts the new ID
    // in its place.
    DbAssetType asset = std::move(*made);
    asset.ID = 0;
    asset.Code = code;
    asset.Label = label;
    asset.SlpTokenHex = tokenId;
    asset.Tier = kTokenTier;

    auto opened = tdb::Open();
    if (!opened) return fail(opened.error());
    auto& db = **opened;
    // The extractor and the start-up repair may make the same asset type at
    // once: the test of the code and the insert go together.
    db.BeginTran();
    // The lambda gathers the early returns in one result, so that each of them ends in the
    // rollback or the commit below and none leaves the transaction open.
    auto result = [&]() -> Result<int32_t> {
        auto existing = db.AssetType.Where("Code", "=", code).Sort("ID", "ASC").Limit(1).FirstOrDefault();
        if (!existing) return fail(existing.error());
        if (*existing) {
            log::Fine(kind.knownText, logged(code));
            return (*existing)->ID;
        }
        if (kind.fish) {
            // The oldest order with this ticker supplies the description. Without one, the
            // template's description stays.
            auto order = db.CustomToken.Where("Ticker", "=", code).Sort("ID", "ASC").Limit(1).FirstOrDefault();
            if (!order) return fail(order.error());
            if (*order) {
                asset.Description = (*order)->Description;
                // A url of five bytes or fewer is left out, and one of six is added: "Blue"
                // becomes "Blue url: " followed by the url.
                if ((*order)->Url.size() > 5) asset.Description += " url: " + (*order)->Url;
            }
        }
        if (auto ins = db.AssetType.Insert(asset); !ins) return fail(ins.error());
        return asset.ID;
    }();
    if (!result) {
        (void)db.RollbackTran();
        return result;
    }
    if (auto c = db.CommitTran(); !c) return fail(c.error());
    // The tokens that brought the new type are delivered right after, by
    // their type: the cache must not answer from before the insert.
    tdb::maps::AssetMap().markDirty();
    return result;
}

// Asks the SLPDB within what is left of the start-up's budget.
class BudgetedAsker {
public:
    // Each request may last as long as the budget has left, and its real duration is then taken
    // off, whether it succeeded or not. With 1200 ms left, a request that takes 700 ms leaves 500
    // ms for the next.
    std::optional<TokenSlpInfo> operator()(const std::string& tokenId) {
        using namespace std::chrono;
        const auto left = duration_cast<milliseconds>(kSlpdbStartupBudget) - spent_;
        if (left <= milliseconds::zero()) {
            // told_ keeps this to one log line, however many tokens are still to come.
            if (!told_) log::Info("No more time for the slp token info service; the rest waits for the next start");
            told_ = true;
            return std::nullopt;
        }
        // Time is measured with the client's own clock, so a clock set in its options governs the
        // budget as well as the pause.
        auto clock = SlpdbService().clock();
        const auto start = clock->now();
        auto info = SlpdbService().Query(tokenId, left);
        spent_ += duration_cast<milliseconds>(clock->now() - start);
        return info;
    }

private:
    std::chrono::milliseconds spent_{0};
    bool told_ = false;
};

// Without an answer neither row is touched, so the next run finds the names still empty and asks
// again. The two rows are written in separate units: a failure of the first is logged and the
// second is still tried.
void fillNames(const DbAssetType& asset, const DbSlpToken& token, BudgetedAsker& ask) {
    auto info = ask(token.TokenID);
    if (!info) {
        log::Error("was not able to retrieve token information tokenId" + token.TokenID);
        return;
    }
    const std::string code = utils::ValidUtf8(info->T.front().TokenDetails.Symbol);
    const std::string label = utils::ValidUtf8(info->T.front().TokenDetails.Name);
    log::Fine("Setting", logged(code), logged(label), "to assetId:", asset.ID);
    auto a = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.AssetType.Set("Code", code).Set("Label", label).Where("ID", "=", asset.ID).Update();
    });
    if (!a) log::Error("Failed to update asset type", asset.ID, a.error());
    log::Fine("Setting", logged(code), logged(label), "to slpTokenId:", token.ID);
    auto t = tdb::WithUnit([&](tdb::AppDatabase& db) {
        return db.SlpToken.Set("Ticker", code).Set("Name", label).Where("ID", "=", token.ID).Update();
    });
    if (!t) log::Error("Failed to update slp token", token.ID, t.error());
}

}  // namespace

// The prefix is case-sensitive: "GTF" and "GTF12" match, "gtf12" does not.
bool isFishTokenTicker(std::string_view ticker) { return ticker.size() >= 3 && ticker.starts_with("GTF"); }

Result<int32_t> addGenericTokenFish(const std::string& ticker, const std::string& name, const std::string& tokenId) {
    return makeAssetType(ticker, name, tokenId, kFishTemplate, askWithoutBudget);
}

Result<int32_t> addGenericToken(const std::string& ticker, const std::string& name, const std::string& tokenId) {
    return makeAssetType(ticker, name, tokenId, kPlainTemplate, askWithoutBudget);
}

// Answers the ID of the token's row. That ID is returned even when no asset type could be made,
// because the row itself is stored by then.
Result<int32_t> addTokenIfMissing(const slp::SlpGenesis& genesis, const std::string& tokenId, int32_t height) {
    log::Fine("Adding missing token", tokenId, height);
    // A quick way out for a token already complete. A partial row goes on, so that this genesis
    // can fill it.
    if (auto known = tdb::maps::SlpTokenMap().GetSlpTokenByHex(tokenId); known && !isPartialTokenRow(*known))
        return known->ID;
    // The column is signed while the message's quantity is unsigned, so anything above
    // 9,223,372,036,854,775,807 is refused before a row is written; the cast below would turn it
    // negative.
    if (genesis.Qty > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return fail(kTokenQuantityTooLarge);

    DbSlpToken row;
    row.TokenID = tokenId;
    row.TokenType = genesis.tokenType;
    row.Ticker = textOf(genesis.Ticker);
    row.Name = textOf(genesis.Name);
    row.DocumentUri = textOf(genesis.DocumentURI);
    row.DocumentHash = textOf(genesis.DocumentHash);
    row.Decimals = genesis.Decimals;
    row.MintBatonVout = genesis.MintBatonVout;
    row.Quantity = static_cast<int64_t>(genesis.Qty);
    // The registry learns of new rows a moment after their insert: the table
    // decides, so a genesis reported twice never makes two rows.
    auto stored = tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<bool> {
        auto found = db.SlpToken.Where("TokenID", "=", tokenId).Sort("ID", "ASC").Limit(1).FirstOrDefault();
        if (!found) return fail(found.error());
        // The unit answers false when a complete row was there, which then replaces row, and true
        // when the row was inserted or completed. Only true leads on to the asset type.
        if (*found && !isPartialTokenRow(**found)) {
            row = std::move(**found);
            return false;
        }
        if (!*found) {
            if (auto ins = db.SlpToken.Insert(row); !ins) return fail(ins.error());
            return true;
        }
        // A send or an announcement of the token came before its genesis and
        // left the row with the id alone: the genesis completes it, and the
        // token gets its asset type as if the row were new, else its units
        // could never reach the inventory.
        row.ID = (*found)->ID;
        // The row is updated in place and keeps its ID, so records that already refer to it still
        // lead to this token.
        auto completed = db.SlpToken.Where("ID", "=", row.ID)
                             .Set("TokenType", row.TokenType)
                             .Set("Ticker", row.Ticker)
                             .Set("Name", row.Name)
                             .Set("DocumentUri", row.DocumentUri)
                             .Set("DocumentHash", row.DocumentHash)
                             .Set("Decimals", row.Decimals)
                             .Set("MintBatonVout", row.MintBatonVout)
                             .Set("Quantity", row.Quantity)
                             .Update();
        if (!completed) return fail(completed.error());
        return true;
    });
    if (!stored) return fail(stored.error());
    if (!*stored) return row.ID;
    // What the new token brought is delivered right after, by its row.
    tdb::maps::SlpTokenMap().markDirty();

    // An unconfirmed genesis is judged as if it were in the best block: height 0 with a best block
    // of 700,000 counts as 700,000. When no best block is known it counts as 0.
    if (height < kUnconfirmedHeight) {
        auto best = bestBlock();
        height = best ? best->Height : 0;
    }
    // Only the asset type is withheld below this height; the token row stays stored.
    if (height < config::GetCryptoNetworkParams().tokenAssetFirstHeight) {
        log::Fine("Skipping test token", tokenId, height);
        return row.ID;
    }
    // Uses the stored form of the texts, already made valid UTF-8. A genesis with an empty name
    // makes this call ask the service on the caller's thread.
    auto asset = isFishTokenTicker(row.Ticker) ? addGenericTokenFish(row.Ticker, row.Name, tokenId)
                                               : addGenericToken(row.Ticker, row.Name, tokenId);
    // Logged and not returned, as the token is stored already. AddMissingTokenAssetTypes finds it
    // without a type and tries again.
    if (!asset) log::Error("Failed to add asset type for token", tokenId, "due to", asset.error());
    return row.ID;
}

void AddMissingTokenAssetTypes() {
    log::Fine("Checking if there are tokens that have missing asset type");
    auto& registry = tdb::maps::SlpTokenMap();
    // The keys are to come from the table as it is now, not from an earlier load.
    registry.markDirty();
    BudgetedAsker ask;
    // std::function would copy the asker, and the time spent through the copy would be missing
    // from ask, which fillNames uses directly. The reference keeps one budget for both paths.
    const DetailsAsker asker = std::ref(ask);
    for (const auto& tokenId : registry.GetKeys()) {
        log::Fine("Checking for token", tokenId);
        auto token = registry.GetSlpTokenByHex(tokenId);
        if (!token) continue;
        auto asset = tdb::maps::AssetMap().GetAssetTypeByTokenHex(tokenId);
        if (!asset) {
            const bool fish = isFishTokenTicker(token->Ticker);
            log::Fine(fish ? "Adding GFT token for slp token" : "Adding generic token for slp token",
                      logged(token->Ticker));
            // Costs budget only when the token has no name; the others get their types even after
            // the budget is used up.
            auto made = makeAssetType(token->Ticker, token->Name, tokenId, fish ? kFishTemplate : kPlainTemplate, asker);
            if (!made)
                log::Error(fish ? "Failed to add GFT token @ AddMissingTokenAssetTypes due to"
                                : "Failed to add regular token @ AddMissingTokenAssetTypes due to",
                           made.error());
            // A token row with empty names is not filled in the pass that makes its type. The next
            // run finds the type and goes on to fillNames.
            continue;
        }
        if (token->Ticker.empty() || token->Name.empty()) fillNames(*asset, *token, ask);
    }
    log::Fine("Done processing slp tokens");
}

// Answers the new order's ID, or -1 when an order with the same ticker is already stored, so a
// repeated order changes nothing.
Result<int32_t> persistCustomTokenRequest(std::span<const uint8_t> script) {
    log::Fine("The tx lokad is for custom token handling");
    auto elements = dataElements(script);
    if (!elements) return fail(elements.error());
    const auto& e = *elements;
    if (e.size() != 7) return fail("there should be 7 data elements in the custom token buy order, but its not like that");
    // The loops below read 4 bytes of the supply and 8 of the price, so shorter elements must stop
    // here. Longer ones pass, and their extra bytes are ignored.
    if (e[3].size() < 4 || e[6].size() < 8)
        return fail("the custom token buy order has a number element that is too short");

    DbCustomToken order;
    order.Ticker = textOf(e[1]);
    order.Name = textOf(e[2]);
    uint32_t supply = 0;
    // Little-endian, read from the last byte to the first: 10 27 00 00 gives 0x2710, which is
    // 10000. Testing before the decrement lets the unsigned index reach 0 and stop there.
    for (std::size_t i = 4; i-- > 0;) supply = (supply << 8) | e[3][i];
    order.Supply = static_cast<int32_t>(supply);
    order.Url = textOf(e[4]);
    order.Description = textOf(e[5]);
    uint64_t price = 0;
    // The same over 8 bytes: e8 03 and six zero bytes give 1000.
    for (std::size_t i = 8; i-- > 0;) price = (price << 8) | e[6][i];
    order.Price = static_cast<int64_t>(price);
    order.IsProcessed = 0;
    log::Fine("Got tx with new custom token info ticker", logged(order.Ticker), "name:", logged(order.Name),
              "supply:", order.Supply, "url:", logged(order.Url), "desc:", logged(order.Description),
              "price:", order.Price);

    return tdb::WithUnit([&](tdb::AppDatabase& db) -> Result<int32_t> {
        // Looks for the ticker as it would be stored, after the UTF-8 repair, so that the test and
        // the insert compare the same text.
        auto stored = db.CustomToken.Where("Ticker", "=", order.Ticker).Count();
        if (!stored) return fail(stored.error());
        if (*stored > 0) return -1;
        if (auto ins = db.CustomToken.Insert(order); !ins) return fail(ins.error());
        return order.ID;
    });
}

}  // namespace tlk::chainmote
