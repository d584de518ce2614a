/*
 * Turns catalogue JSON into typed lists and merges those lists into the database tables. A decoder
 * checks the text with parseArray and fills each record through all() and read(). The matching
 * Load function then indexes the stored rows by a natural key, overlays each element with
 * mergeItems and writes the result inside one Import. Rows written during an import go back into
 * its index, so a key that appears twice in a list meets its own earlier row. Asset types must be
 * loaded before the shop, whose elements name them by code. LoadConstructs keeps that order at
 * start-up with the listeners disabled.
 */
#include "tdb/catalogue/catalogue_import.h"

#include "base/clock.h"
#include "log/log.h"
#include "tdb/catalogue/builtin_catalogues.h"
#include "tdb/listeners.h"
#include "tdb/maps/catalogue_maps.h"
#include "tdb/maps/inventory_map.h"
#include "tdb/store.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <optional>
#include <set>
#include <unordered_map>

namespace tlk::tdb::catalogue {

namespace {

using nlohmann::json;
using namespace models;

// Compares byte by byte, so "maxQt" equals "MAXQT". The casts are needed because std::tolower is
// undefined for a negative char, which a non-ASCII byte can be.
bool sameKey(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// obj must be a JSON object, since key() throws on an array's iterator. A null value is reported
// as a missing key. The object iterates in sorted key order, so of "Code" and "code" in one
// element the first, "Code", is taken.
const json* member(const json& obj, std::string_view key) {
    for (auto it = obj.begin(); it != obj.end(); ++it)
        if (sameKey(it.key(), key)) return it->is_null() ? nullptr : &it.value();
    return nullptr;
}

// Reads one key into a field; a value of the wrong JSON type is an error.
Status read(const json& obj, std::string_view key, std::string& out) {
    const json* v = member(obj, key);
    // A missing key is a success and leaves out as it was, so the field keeps its default. The
    // other overloads do the same.
    if (!v) return {};
    if (!v->is_string()) return fail("cannot decode \"" + std::string(key) + "\": expected a text");
    out = v->get<std::string>();
    return {};
}

// Serves every integer width through one body. Only a JSON integer passes: 3.0, "3" and true are
// all errors, so flags held in integer fields must be written as numbers.
template <class Int>
    requires std::is_integral_v<Int>
Status read(const json& obj, std::string_view key, Int& out) {
    const json* v = member(obj, key);
    if (!v) return {};
    if (!v->is_number_integer()) return fail("cannot decode \"" + std::string(key) + "\": expected an integer");
    int64_t n = v->get<int64_t>();
    // The check is made on the 64-bit value, before the cast could cut it down: 3000000000 for an
    // int32_t field is an error, not a negative number.
    if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max())
        return fail("cannot decode \"" + std::string(key) + "\": out of range");
    out = static_cast<Int>(n);
    return {};
}

Status read(const json& obj, std::string_view key, double& out) {
    const json* v = member(obj, key);
    if (!v) return {};
    // Integers pass as well as fractions, so a price of 5 is read as 5.0.
    if (!v->is_number()) return fail("cannot decode \"" + std::string(key) + "\": expected a number");
    out = v->get<double>();
    return {};
}

// Runs the readers, stopping at the first error.
template <class... Reads>
Status all(Reads&&... reads) {
    // The fold calls the readers from left to right. Once s holds an error the remaining ones are
    // skipped, so the caller sees the first error in argument order. The readers must be
    // callables: a plain read(...) argument would run before this body does.
    Status s;
    ((s ? (void)(s = reads()) : (void)0), ...);
    return s;
}

Result<json> parseArray(std::string_view text) {
    // The last argument turns parse exceptions off. Malformed text comes back as a discarded
    // value, which the next line turns into an ordinary error.
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return fail("cannot decode catalogue: not valid JSON");
    if (!doc.is_array()) return fail("cannot decode catalogue: expected a JSON array");
    // The elements are checked here once, so the decoders can hand each of them to member()
    // without a test of their own.
    for (const auto& e : doc)
        if (!e.is_object()) return fail("cannot decode catalogue: expected an array of objects");
    return doc;
}

// The field copier: walks the stored record's fields, skips ID and those the
// catalogue does not carry, copies a catalogue value that differs or lands on
// a zero stored value, and tells whether anything was copied.
template <class R>
bool mergeItems(const R& from, R& into, const std::set<std::string>& skip = {}) {
    // The result tells the caller whether a write is needed. The asset import ignores it and
    // writes each element anyway.
    bool changed = false;
    for (const auto& f : R::Table().fields) {
        if (f.type == FieldType::Custom || f.name == "ID" || skip.contains(f.name)) continue;
        std::visit(
            [&](auto m) {
                using T = std::decay_t<decltype(into.*m)>;
                // Differing values are copied even when the catalogue's is zero: stored 5 against
                // a key left out of the JSON becomes 0. A stored zero counts as a change even
                // against another zero, so a row with a zero in any compared field is reported as
                // changed on each import.
                if (into.*m != from.*m || into.*m == T{}) {
                    into.*m = from.*m;
                    changed = true;
                }
            },
            f.member);
    }
    return changed;
}

// One import: its own unit of work and transaction, rolled back on any
// failure (which is logged with the import's name).
class Import {
public:
    // A constructor cannot return a Status, so a failed Open() is kept in openError_ and db_ stays
    // null. Callers must check opened() before they use db(), commit() or abort().
    explicit Import(const char* name) : name_(name) {
        auto opened = Open();
        if (!opened) {
            openError_ = opened.error();
            return;
        }
        db_ = std::move(*opened);
        db_->BeginTran();
    }
    // Covers a scope left without commit() or abort(), for example by an exception. After either
    // of those has ended the transaction, this does nothing.
    ~Import() {
        if (db_ && db_->InTransaction()) (void)db_->RollbackTran();
    }
    // Whether the unit of work could be opened; db() is only for one that was.
    Status opened() const {
        if (!db_) return fail(openError_.wrap(std::string("Failed to ") + name_));
        return {};
    }
    AppDatabase& db() { return *db_; }

    // Logs, rolls back and hands the same error back, so a failing step can end its function with
    // one return. If the rollback fails too, that is only logged and the caller still gets the
    // first error.
    Status abort(const Error& e) {
        log::Error(std::string("Failed to ") + name_ + " due to", e);
        // A failed commit has already rolled back and ended the transaction.
        if (db_->InTransaction())
            if (auto r = db_->RollbackTran(); !r) log::Error("Failed to roll back", name_, r.error());
        return fail(e);
    }
    // A failed commit goes through abort(), so it is logged under the import's name like any other
    // failure.
    Status commit() {
        if (auto r = db_->CommitTran(); !r) return abort(r.error());
        return {};
    }

private:
    // The pointer is kept, not the text, so it must outlive the import. The callers pass string
    // literals.
    const char* name_;
    std::unique_ptr<AppDatabase> db_;
    // Holds an error only when db_ is null.
    Error openError_;
};

}  // namespace

// Each byte becomes two digits, high half first: "AB" is 0x41 0x42, giving "4142" after 60 zeros.
Result<std::string> SyntheticTokenId(std::string_view code) {
    // 32 bytes fill exactly 64 digits. For a longer code the unsigned subtraction 64 - hex.size()
    // below would wrap round to a huge padding length.
    if (code.size() > 32) return fail("asset code " + std::string(code) + " is too long for a token id");
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    // The unsigned type keeps both indexes within 0 to 15. A signed char above 0x7F would be
    // negative and c >> 4 would index before the table.
    for (unsigned char c : code) {
        hex += kHex[c >> 4];
        hex += kHex[c & 0xF];
    }
    return std::string(64 - hex.size(), '0') + hex;
}

// ----------------------------------------------------------------- decoding

Result<std::vector<ControlAssetType>> DecodeAssetTypes(std::string_view text) {
    auto doc = parseArray(text);
    if (!doc) return fail(doc.error());
    std::vector<ControlAssetType> out;
    for (const auto& e : *doc) {
        ControlAssetType c;
        auto& a = c.asset;
        // Each read is wrapped in a lambda so that all() decides whether it runs. The JSON key and
        // the field can differ in name: "tokenHex" fills SlpTokenHex and "xpValue" fills
        // XpTickValue.
        Status s = all([&] { return read(e, "code", a.Code); }, [&] { return read(e, "label", a.Label); },
                       [&] { return read(e, "description", a.Description); },
                       [&] { return read(e, "power", a.Power); }, [&] { return read(e, "img", a.Image); },
                       [&] { return read(e, "rndBumper", a.RndBumper); }, [&] { return read(e, "tier", a.Tier); },
                       [&] { return read(e, "volume", a.Volume); },
                       [&] { return read(e, "ecosystem", a.EcoSystem); },
                       [&] { return read(e, "rndScript", a.RndScript); },
                       [&] { return read(e, "obtained", a.Obtained); },
                       [&] { return read(e, "tokenHex", a.SlpTokenHex); },
                       [&] { return read(e, "xpValue", a.XpTickValue); },
                       [&] { return read(e, "isListable", a.IsListable); });
        // One bad element fails the whole decoding, so a partly read list never reaches the merge.
        if (!s) return fail(s.error());
        // Properties are optional: a missing or null key leaves the vector empty, while any other
        // non-array value is an error. The rules below are handled the same way.
        if (const json* props = member(e, "properties")) {
            if (!props->is_array()) return fail("cannot decode \"properties\": expected an array");
            for (const auto& p : *props) {
                if (!p.is_object()) return fail("cannot decode \"properties\": expected objects");
                ControlAssetType::Property prop;
                if (auto r = all([&] { return read(p, "name", prop.Name); },
                                 [&] { return read(p, "value", prop.Value); });
                    !r)
                    return fail(r.error());
                c.properties.push_back(std::move(prop));
            }
        }
        if (const json* rules = member(e, "rules")) {
            if (!rules->is_array()) return fail("cannot decode \"rules\": expected an array");
            for (const auto& r : *rules) {
                if (!r.is_object()) return fail("cannot decode \"rules\": expected objects");
                // The ingredient stays a code here. LoadAssetTypes turns it into a row ID, which
                // may not exist until the whole list has been written.
                ControlAssetType::Rule rule;
                if (auto st = all([&] { return read(r, "code", rule.Code); },
                                  [&] { return read(r, "qt", rule.Quantity); });
                    !st)
                    return fail(st.error());
                c.rules.push_back(std::move(rule));
            }
        }
        out.push_back(std::move(c));
    }
    return out;
}

Result<std::vector<ControlShopCatalogItem>> DecodeShopCatalog(std::string_view text) {
    auto doc = parseArray(text);
    if (!doc) return fail(doc.error());
    std::vector<ControlShopCatalogItem> out;
    for (const auto& e : *doc) {
        ControlShopCatalogItem c;
        auto& i = c.item;
        // The code goes beside the item, not into it: the shop row refers to its asset type by ID,
        // and LoadShopCatalog looks that up in the database.
        Status s = all([&] { return read(e, "code", c.Code); }, [&] { return read(e, "label", i.Label); },
                       [&] { return read(e, "price", i.Price); },
                       [&] { return read(e, "description", i.Description); },
                       [&] { return read(e, "type", i.ItemType); }, [&] { return read(e, "maxQt", i.MaxQuantity); },
                       [&] { return read(e, "marketQt", i.MarketQuantity); },
                       [&] { return read(e, "waitConfirmation", i.WaitConfirmation); },
                       [&] { return read(e, "alternativePrice", i.AlternativePrice); },
                       [&] { return read(e, "buyQuantity", i.BuyQuantity); });
        if (!s) return fail(s.error());
        out.push_back(std::move(c));
    }
    return out;
}

// A "playerID" in the text is type-checked and read, but LoadInvLocations replaces it with the
// current player's ID.
Result<std::vector<DbInventoryLocation>> DecodeInvLocations(std::string_view text) {
    auto doc = parseArray(text);
    if (!doc) return fail(doc.error());
    std::vector<DbInventoryLocation> out;
    for (const auto& e : *doc) {
        DbInventoryLocation l;
        // Read straight into the record: its field names are keys too.
        Status s = all([&] { return read(e, "code", l.Code); }, [&] { return read(e, "label", l.Label); },
                       [&] { return read(e, "type", l.Type); }, [&] { return read(e, "isLocked", l.IsLocked); },
                       [&] { return read(e, "isDefault", l.IsDefault); },
                       [&] { return read(e, "capacity", l.Capacity); },
                       [&] { return read(e, "ecoSystem", l.EcoSystem); },
                       [&] { return read(e, "maxCapacity", l.MaxCapacity); },
                       [&] { return read(e, "ore", l.AvailableOre); },
                       [&] { return read(e, "playerID", l.PlayerID); });
        if (!s) return fail(s.error());
        out.push_back(std::move(l));
    }
    return out;
}

// Decodes straight into the stored record type, with "imgNa" filling ImgInactive and "xpValue"
// filling XpTickValue.
Result<std::vector<DbAchievementType>> DecodeAchievementTypes(std::string_view text) {
    auto doc = parseArray(text);
    if (!doc) return fail(doc.error());
    std::vector<DbAchievementType> out;
    for (const auto& e : *doc) {
        DbAchievementType a;
        Status s = all([&] { return read(e, "code", a.Code); }, [&] { return read(e, "label", a.Label); },
                       [&] { return read(e, "description", a.Description); },
                       [&] { return read(e, "rndBumper", a.RndBumper); },
                       [&] { return read(e, "imgActive", a.ImgActive); },
                       [&] { return read(e, "imgNa", a.ImgInactive); },
                       [&] { return read(e, "xpValue", a.XpTickValue); },
                       [&] { return read(e, "message", a.Message); });
        if (!s) return fail(s.error());
        out.push_back(std::move(a));
    }
    return out;
}

// The parameter named json hides the nlohmann alias of the same name inside these four functions.
Status LoadAssetTypesFromJson(std::string_view json) {
    auto list = DecodeAssetTypes(json);
    if (!list) return fail(list.error());
    log::Debug("Loading asset types from json");
    return LoadAssetTypes(*list);
}

Status LoadShopCatalogFromJson(std::string_view json) {
    auto list = DecodeShopCatalog(json);
    if (!list) return fail(list.error());
    log::Debug("Loading shop catalog items from json");
    return LoadShopCatalog(*list);
}

Status LoadInvLocationsFromJson(std::string_view json) {
    auto list = DecodeInvLocations(json);
    if (!list) return fail(list.error());
    log::Debug("Loading inventory locations from json");
    // The list is moved because LoadInvLocations takes it by value and writes the player into its
    // elements.
    return LoadInvLocations(std::move(*list));
}

Status LoadAchievementTypesFromJson(std::string_view json) {
    auto list = DecodeAchievementTypes(json);
    if (!list) return fail(list.error());
    log::Debug("Loading achivement types from json");
    return LoadAchievementTypes(*list);
}

// ------------------------------------------------------------------ merging

Status LoadAssetTypes(const std::vector<ControlAssetType>& list) {
    // From here each failure must leave through imp.abort(). The property delete below has no
    // filter, so asset types absent from the list lose their properties too, and only a rollback
    // brings them back.
    Import imp("LoadAssetTypes");
    if (auto s = imp.opened(); !s) return s;
    auto& db = imp.db();
    // Properties are written afresh from the list.
    if (auto d = db.AssetTypeProperty.Delete(); !d) return imp.abort(d.error());
    auto assets = db.AssetType.ToList();
    if (!assets) return imp.abort(assets.error());
    auto rules = db.AssetTypeCombiner.ToList();
    if (!rules) return imp.abort(rules.error());
    std::unordered_map<std::string, DbAssetType> byCode;
    for (auto& a : *assets) byCode[a.Code] = a;
    // The key is ingredient ID, then melded ID: ingredient 7 of asset 12 is "7_12". The separator
    // keeps 1 and 23 apart from 12 and 3.
    std::unordered_map<std::string, DbAssetTypeCombiner> ruleByKey;
    for (auto& r : *rules) ruleByKey[std::to_string(r.RqAssetTypeID) + "_" + std::to_string(r.AssetTypeID)] = r;

    for (const auto& element : list) {
        DbAssetType rec;
        // Starting from the stored row keeps its ID, which mergeItems never touches. A new code
        // starts from a default record.
        if (auto it = byCode.find(element.asset.Code); it != byCode.end()) rec = it->second;
        mergeItems(element.asset, rec);  // every element is written
        if (rec.SlpTokenHex.empty()) {
            // The id depends only on the code, so a later import arrives at the same token and
            // finds the row inserted earlier.
            auto id = SyntheticTokenId(rec.Code);
            if (!id) return imp.abort(id.error());
            rec.SlpTokenHex = *id;
            auto token = db.SlpToken.Where("TokenID", "=", *id).FirstOrDefault();
            // Two different outcomes: a failed query ends the import, while a query that finds no
            // row leads to the insert below.
            if (!token) {
                log::Error("Failed to SlpToken due to", token.error());
                return imp.abort(token.error());
            }
            if (!*token) {
                DbSlpToken t;
                t.TokenID = *id;
                t.TokenType = 1;
                t.Ticker = rec.Code;
                t.Name = rec.Code;
                if (auto ins = db.SlpToken.Insert(t); !ins) return imp.abort(ins.error());
            }
        }
        if (auto m = db.AssetType.Merge(rec); !m) return imp.abort(m.error());
        // Stored after the merge because the rule loop takes both the melded asset's and the
        // ingredients' IDs from this map.
        byCode[rec.Code] = rec;
        for (const auto& p : element.properties) {
            DbAssetTypeProperty prop;
            prop.AssetTypeID = rec.ID;
            prop.Name = p.Name;
            prop.Value = p.Value;
            if (auto m = db.AssetTypeProperty.Merge(prop); !m) return imp.abort(m.error());
        }
    }

    // Rules second, once every asset of the list has its row.
    for (const auto& element : list) {
        // The loop above has stored each element under its code, so this lookup finds a written
        // row.
        const auto& melded = byCode[element.asset.Code];
        for (const auto& r : element.rules) {
            auto ingredient = byCode.find(r.Code);
            // Only this rule is dropped and the import goes on, unlike an unknown code in the shop
            // catalogue. An ingredient need not be in the list: one already stored is in byCode as
            // well.
            if (ingredient == byCode.end()) {
                log::Error("assettype code:" + r.Code + " does not exists");
                continue;
            }
            std::string key = std::to_string(ingredient->second.ID) + "_" + std::to_string(melded.ID);
            DbAssetTypeCombiner rule;
            if (auto it = ruleByKey.find(key); it != ruleByKey.end()) {
                rule = it->second;
            } else {
                rule.AssetTypeID = melded.ID;
                rule.RqAssetTypeID = ingredient->second.ID;
            }
            // Must be worked out before the assignment below, which would make the two quantities
            // equal.
            bool changed = rule.RqQuantity != r.Quantity || rule.RqQuantity == 0;
            rule.RqQuantity = r.Quantity;
            // Skips a stored rule whose quantity is the same. Stored 3 against 3 is skipped and 3
            // against 5 is written; a rule with ID 0 is written in either case.
            if (!changed && rule.ID != 0) continue;
            if (auto m = db.AssetTypeCombiner.Merge(rule); !m) return imp.abort(m.error());
            ruleByKey[key] = rule;
        }
    }
    return imp.commit();
}

Status LoadShopCatalog(const std::vector<ControlShopCatalogItem>& list) {
    // The clock is read once, so all rows written by one import carry the same date.
    return LoadShopCatalog(list, systemClock()->unixSeconds());
}

Status LoadShopCatalog(const std::vector<ControlShopCatalogItem>& list, int64_t now) {
    Import imp("LoadShopCatalog");
    if (auto s = imp.opened(); !s) return s;
    auto& db = imp.db();
    auto shop = db.ShopCatalog.ToList();
    if (!shop) return imp.abort(shop.error());
    auto assets = db.AssetType.ToList();
    if (!assets) return imp.abort(assets.error());
    // The shop is matched by asset type ID, not by code, so there is one entry for each asset
    // type. If several stored rows share an ID, the last one read is used.
    std::unordered_map<int32_t, DbShopCatalog> byAsset;
    for (auto& s : *shop) byAsset[s.AssetTypeID] = s;
    std::unordered_map<std::string, int32_t> assetId;
    for (auto& a : *assets) assetId[a.Code] = a.ID;

    for (const auto& element : list) {
        auto id = assetId.find(element.Code);
        // An unknown code ends the import; nothing of it is kept.
        if (id == assetId.end()) return imp.abort(Error("unknown asset type with code" + element.Code));
        DbShopCatalog rec;
        if (auto it = byAsset.find(id->second); it != byAsset.end()) rec = it->second;
        else rec.AssetTypeID = id->second;
        // The decoder leaves both skipped fields at zero. Without the skip, the merge would
        // overwrite the ID just resolved and the stored date, and count both as changes.
        if (!mergeItems(element.item, rec, {"AssetTypeID", "EffectiveDate"})) continue;
        // Reached only for a row about to be written, so an unchanged row keeps its earlier date.
        rec.EffectiveDate = now;
        if (auto m = db.ShopCatalog.Merge(rec); !m) return imp.abort(m.error());
        byAsset[rec.AssetTypeID] = rec;
    }
    return imp.commit();
}

Status LoadInvLocations(std::vector<DbInventoryLocation> list) {
    // Checked before the Import is made, so no transaction is opened when there is no player.
    auto player = CurrentPlayer();
    if (!player) return fail("Failed to LoadInvLocations due to: no current player");
    Import imp("LoadInvLocations");
    if (auto s = imp.opened(); !s) return s;
    auto& db = imp.db();
    auto rows = db.InventoryLocation.ToList();
    if (!rows) return imp.abort(rows.error());
    std::unordered_map<std::string, DbInventoryLocation> byKey;
    // Rows of all players are read, and the ID in the key keeps them apart: code "A" of player 3
    // is "A-3".
    for (auto& l : *rows) byKey[l.Code + "-" + std::to_string(l.PlayerID)] = l;

    for (auto& element : list) {
        // Must come before mergeItems, which copies PlayerID into the row along with the other
        // fields.
        element.PlayerID = player->ID;
        std::string key = element.Code + "-" + std::to_string(player->ID);
        DbInventoryLocation rec;
        if (auto it = byKey.find(key); it != byKey.end()) rec = it->second;
        // Kept because mergeItems overwrites rec, and the values restored below must be those from
        // before it.
        DbInventoryLocation stored = rec;
        if (!mergeItems(element, rec)) continue;
        // An ID above 0 means the row came from the table. With 40 stored and 100 in the
        // catalogue, Capacity stays 40, while a location new to this player starts with 100.
        if (stored.ID > 0) {
            // The player's own bookkeeping survives a catalogue update.
            rec.Capacity = stored.Capacity;
            rec.IsDefault = stored.IsDefault;
            rec.MaxCapacity = stored.MaxCapacity;
        }
        if (auto m = db.InventoryLocation.Merge(rec); !m) return imp.abort(m.error());
        byKey[key] = rec;
    }
    return imp.commit();
}

// The simplest of the merges: rows match by Code, and one that mergeItems reports as unchanged is
// not written.
Status LoadAchievementTypes(const std::vector<DbAchievementType>& list) {
    Import imp("LoadAchievementTypes");
    if (auto s = imp.opened(); !s) return s;
    auto& db = imp.db();
    auto rows = db.AchievementType.ToList();
    if (!rows) return imp.abort(rows.error());
    std::unordered_map<std::string, DbAchievementType> byCode;
    for (auto& a : *rows) byCode[a.Code] = a;
    for (const auto& element : list) {
        DbAchievementType rec;
        if (auto it = byCode.find(element.Code); it != byCode.end()) rec = it->second;
        if (!mergeItems(element, rec)) continue;
        if (auto m = db.AchievementType.Merge(rec); !m) return imp.abort(m.error());
        byCode[rec.Code] = rec;
    }
    return imp.commit();
}

// ---------------------------------------------------------------- start-up

Status LoadConstructs(const std::function<Status()>& migrateLakeToCity) {
    // The steps below record failure in s instead of returning, so EnableListeners() is reached
    // after an error too. Keep it that way when adding a step.
    DisableListeners();
    // Runs before the asset import, which looks tokens up by TokenID and may insert new ones.
    Status s = maps::SlpTokenMap().FixDuplicates();
    if (s) s = LoadAssetTypesFromJson(kConstructsJson);
    // Needs the asset types in place: a shop code without a stored asset type aborts the shop
    // import.
    if (s) s = LoadShopCatalogFromJson(kShopJson);
    if (s) s = LoadInvLocationsFromJson(kInvJson);
    if (s) s = LoadAchievementTypesFromJson(kAchJson);
    if (s) {
        // The import wrote the locations through its own unit of work, so the map is reset before
        // the default location is read from it.
        maps::InvLocationMap().resetDirty();
        // The callback defaults to an empty function, and calling that would throw, hence the
        // test. Its own failure becomes the result.
        if (maps::InvLocationMap().GetDefaultLocation().Type == "CITY" && migrateLakeToCity) s = migrateLakeToCity();
    }
    EnableListeners();
    return s;
}

// Returns nothing, so a start-up goes on with the asset types already stored when this import
// fails and is rolled back.
void LoadBuiltInAssetTypes() {
    DisableListeners();
    if (auto s = LoadAssetTypesFromJson(kConstructsJson); !s) log::Error("Failed to load asset types", s.error());
    EnableListeners();
}

}  // namespace tlk::tdb::catalogue
