/*
 * Turns the text of a map or a tileset into plain structs and stops at the first fault with a
 * message. Both entry points go through parseObject, which bounds the text and makes sure its root
 * is an object, and then read members through Reader. parseTiledMap hands each layer to a reader
 * chosen by the layer's type. Its tilesets are only half filled: parseTileset has to be run on
 * each entry, with the text of that tileset's own file, before the image and tile sizes mean
 * anything.
 */
#include "platform/tilekit/tiled_map.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <string>

namespace tlk::platform::tilekit {

namespace {

using Json = nlohmann::json;

// Reads one member of an object: absent keys keep the caller's default; a
// key of the wrong kind or a number that is not finite is an error.
class Reader {
public:
    // Only a reference is kept, so the JSON value must outlive the Reader. It must also be an
    // object: on another kind every key would look absent and no error would come up, which is why
    // is_object is tested before a Reader is made.
    explicit Reader(const Json& object) : object_(object) {}

    bool has(const char* key) const { return object_.contains(key); }

    Status text(const char* key, QString& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_string()) return fail(std::string("\"") + key + "\" is not a text");
        out = QString::fromStdString(v->get<std::string>());
        return {};
    }
    Status boolean(const char* key, bool& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_boolean()) return fail(std::string("\"") + key + "\" is not a boolean");
        out = v->get<bool>();
        return {};
    }
    Status number(const char* key, double& out) const {
        const Json* v = find(key);
        if (!v) return {};
        if (!v->is_number()) return fail(std::string("\"") + key + "\" is not a number");
        const double d = v->get<double>();
        if (!std::isfinite(d)) return fail(std::string("\"") + key + "\" is not finite");
        out = d;
        return {};
    }
    // A whole number within [min, max].
    Status integer(const char* key, int& out, int min, int max = std::numeric_limits<int>::max()) const {
        const Json* v = find(key);
        if (!v) return {};
        // The test is on how the number is stored, so 32.0 is refused although it is whole.
        if (!v->is_number_integer()) return fail(std::string("\"") + key + "\" is not a whole number");
        const auto n = v->get<std::int64_t>();
        // An unsigned value beyond the signed 64-bit range turns negative in n:
        // 18446744073709551615 becomes -1. Comparing the unsigned form first catches it whatever
        // min is. The cast needs a max that is not negative.
        if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(max))
            return fail(std::string("\"") + key + "\" is out of range");
        if (n < min || n > max) return fail(std::string("\"") + key + "\" is out of range");
        out = int(n);
        return {};
    }

private:
    // A key that is present with the value null is not absent: it comes back as a JSON null and
    // fails the caller's kind check.
    const Json* find(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }
    const Json& object_;
};

// Every step of reading a record may fail; the first failure is the answer.
#define TILED_TRY(expr)                                             \
    do {                                                            \
        if (auto s = (expr); !s) return std::unexpected(s.error()); \
    } while (0)

Result<Json> parseObject(const QByteArray& text) {
    if (text.size() > kMaxTiledText) return fail("the file is larger than 8 MiB");
    // With exceptions turned off, malformed or empty text gives a discarded value instead of a
    // throw, so that has to be tested before doc is used.
    Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded()) return fail("the file is not JSON");
    if (!doc.is_object()) return fail("the file is not a JSON object");
    return doc;
}

Result<TiledObject> readObject(const Json& j) {
    if (!j.is_object()) return fail("an object is not a JSON object");
    Reader r(j);
    TiledObject o;
    // No member is required: {} reads as a visible object without a name at 0, 0.
    TILED_TRY(r.text("name", o.name));
    TILED_TRY(r.text("type", o.type));
    TILED_TRY(r.number("x", o.x));
    TILED_TRY(r.number("y", o.y));
    TILED_TRY(r.number("width", o.width));
    TILED_TRY(r.number("height", o.height));
    TILED_TRY(r.boolean("point", o.point));
    TILED_TRY(r.boolean("visible", o.visible));
    return o;
}

Result<ObjectGroup> readObjectGroup(const Json& j) {
    Reader r(j);
    ObjectGroup g;
    TILED_TRY(r.text("name", g.name));
    TILED_TRY(r.boolean("visible", g.visible));
    TILED_TRY(r.number("offsetx", g.offsetX));
    TILED_TRY(r.number("offsety", g.offsetY));
    auto objects = j.find("objects");
    // A group without the key is valid and has no objects; a key that holds something other than a
    // list is an error.
    if (objects == j.end()) return g;
    if (!objects->is_array()) return fail("a group's objects are not a list");
    if (objects->size() > std::size_t(kMaxObjectsPerGroup)) return fail("a group holds more than 10,000 objects");
    g.objects.reserve(objects->size());
    for (const Json& o : *objects) {
        auto object = readObject(o);
        if (!object) return std::unexpected(object.error());
        g.objects.push_back(std::move(*object));
    }
    return g;
}

Result<TileLayer> readTileLayer(const Json& j) {
    Reader r(j);
    // The presence of either key refuses the layer, whatever its value.
    if (r.has("encoding") || r.has("compression")) return fail("encoded layer data is not read");
    if (r.has("chunks")) return fail("infinite layers are not read");
    TileLayer t;
    TILED_TRY(r.text("name", t.name));
    TILED_TRY(r.boolean("visible", t.visible));
    TILED_TRY(r.number("opacity", t.opacity));
    TILED_TRY(r.number("offsetx", t.offsetX));
    TILED_TRY(r.number("offsety", t.offsetY));
    TILED_TRY(r.integer("width", t.width, 0));
    TILED_TRY(r.integer("height", t.height, 0));
    // The product is taken in 64 bits because each side alone may be as large as an int: 100,000 ×
    // 100,000 is 10,000,000,000, which would overflow one.
    if (qint64(t.width) * t.height > kMaxTilesPerLayer) return fail("a layer holds more than 1,000,000 tiles");
    auto data = j.find("data");
    // Unlike the other members, data is required: even a layer of 0 × 0 needs an empty list.
    if (data == j.end() || !data->is_array()) return fail("a layer's data is not a list of gids");
    if (data->size() != std::size_t(qint64(t.width) * t.height)) return fail("a layer's data is not width × height gids");
    t.data.reserve(data->size());
    for (const Json& gid : *data) {
        if (!gid.is_number_integer()) return fail("a gid is not a whole number");
        // Reader::integer cannot serve here, since flip flags push a gid past the int range: tile
        // 1 with the top bit set is 2147483649. The parser stores only literals with a minus sign
        // as signed, so the signed branch needs no upper bound.
        if (gid.is_number_unsigned() ? gid.get<std::uint64_t>() > 0xFFFFFFFFu : gid.get<std::int64_t>() < 0)
            return fail("a gid is out of range");
        t.data.push_back(std::uint32_t(gid.get<std::uint64_t>()));
    }
    return t;
}

}  // namespace

Result<TiledMap> parseTiledMap(const QByteArray& text) {
    auto doc = parseObject(text);
    if (!doc) return std::unexpected(doc.error());
    const Json& j = *doc;
    Reader r(j);
    TiledMap map;
    // These defaults stand when the keys are absent, so a map that names no orientation is read as
    // orthogonal and finite.
    QString orientation = "orthogonal";
    bool infinite = false;
    TILED_TRY(r.text("tiledversion", map.tiledVersion));
    TILED_TRY(r.text("orientation", orientation));
    TILED_TRY(r.boolean("infinite", infinite));
    if (orientation != "orthogonal") return fail("only orthogonal maps are read");
    if (infinite) return fail("infinite maps are not read");
    // Zero or absent sizes are no error here; the map parses and then answers true to empty().
    // Each side is capped on its own, so width × height can reach 1,000,000,000,000 and must be
    // multiplied in 64 bits.
    TILED_TRY(r.integer("width", map.width, 0, int(kMaxTilesPerLayer)));
    TILED_TRY(r.integer("height", map.height, 0, int(kMaxTilesPerLayer)));
    TILED_TRY(r.integer("tilewidth", map.tileWidth, 0));
    TILED_TRY(r.integer("tileheight", map.tileHeight, 0));

    auto layers = j.find("layers");
    if (layers != j.end()) {
        if (!layers->is_array()) return fail("the layers are not a list");
        if (layers->size() > std::size_t(kMaxLayers)) return fail("the map has more than 64 layers");
        for (const Json& l : *layers) {
            if (!l.is_object()) return fail("a layer is not a JSON object");
            QString type;
            TILED_TRY(Reader(l).text("type", type));
            // Another type matches neither branch and is dropped, though it still counts towards
            // the 64. Positions in map.layers can therefore differ from the file: after a tile
            // layer and an image layer, an object group lands at index 1.
            if (type == "tilelayer") {
                auto layer = readTileLayer(l);
                if (!layer) return std::unexpected(layer.error());
                map.layers.emplace_back(std::move(*layer));
            } else if (type == "objectgroup") {
                auto group = readObjectGroup(l);
                if (!group) return std::unexpected(group.error());
                map.layers.emplace_back(std::move(*group));
            }
        }
    }

    auto tilesets = j.find("tilesets");
    if (tilesets != j.end()) {
        if (!tilesets->is_array()) return fail("the tilesets are not a list");
        if (tilesets->size() > std::size_t(kMaxTilesets)) return fail("the map has more than 64 tilesets");
        for (const Json& t : *tilesets) {
            if (!t.is_object()) return fail("a tileset entry is not a JSON object");
            Tileset entry;
            TILED_TRY(Reader(t).integer("firstgid", entry.firstGid, 1));
            TILED_TRY(Reader(t).text("source", entry.source));
            // Strictly rising values give each gid one owner, the last tileset whose firstgid is
            // not above it: with 1 and 65, gid 70 is local tile 5 of the second. A missing
            // firstgid stays 1, so it passes only on the first entry.
            if (!map.tilesets.empty() && entry.firstGid <= map.tilesets.back().firstGid)
                return fail("the tilesets' firstgid do not rise");
            map.tilesets.push_back(std::move(entry));
        }
    }
    return map;
}

// The entry is filled in place, so after a failure it may hold some new values and some old ones
// and should not be used. Keys absent from the text leave what the entry held before.
Status parseTileset(const QByteArray& text, Tileset& entry) {
    auto doc = parseObject(text);
    if (!doc) return std::unexpected(doc.error());
    Reader r(*doc);
    TILED_TRY(r.text("image", entry.image));
    TILED_TRY(r.integer("tilewidth", entry.tileWidth, 1));
    TILED_TRY(r.integer("tileheight", entry.tileHeight, 1));
    TILED_TRY(r.integer("columns", entry.columns, 0));
    TILED_TRY(r.integer("tilecount", entry.tileCount, 0));
    TILED_TRY(r.integer("margin", entry.margin, 0));
    TILED_TRY(r.integer("spacing", entry.spacing, 0));
    // The minimum of 1 above applies only to a key that is present; an absent tile size leaves the
    // default 0 and is caught here. Without an image there is nothing to cut, so the size may be
    // missing. A columns of 0 is accepted either way, so test it before dividing by it.
    if (!entry.image.isEmpty() && (entry.tileWidth == 0 || entry.tileHeight == 0))
        return fail("a tileset's tile size is missing");
    return {};
}

#undef TILED_TRY

}  // namespace tlk::platform::tilekit
