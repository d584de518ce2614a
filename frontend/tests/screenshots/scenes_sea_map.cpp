// The sea map at the home page's map size: the four towns (AL the home
// town), every facility kind, boats on every route both ways, groups of 3
// and 12, and the pirate livery; at the start and at zoom 1 on AL.
#include "screenshots/scene.h"
#include "widgets/game/sea_map.h"

#include <QCoreApplication>

#include <string>

namespace tlk::test {
namespace {
namespace scenes_sea_map {

// `rest` is pasted in unchanged after the base object, so it must be complete "key":value pairs
// with no comma at either end. The label and the code carry the same number.
std::string boat(int n, const std::string& rest) {
    return R"({"base":{"code":"boat-)" + std::to_string(n) + R"(","label":"Boat )" + std::to_string(n) + R"("},)" + rest +
           "}";
}

// Yields 30 boats, boat-1 to boat-30: 3 + 12 + 1 at anchor and 7 x 2 under way.
std::string fixtureWorld(const char* profession) {
    std::string boats;
    int n = 0;
    // Puts a comma before every boat but the first, which keeps the array valid, and raises `n` on
    // each call so that no code occurs twice.
    auto add = [&](const std::string& rest) { boats += (boats.empty() ? "" : ",") + boat(++n, rest); };
    for (int i = 0; i < 3; ++i) add(R"("isAnchored":true,"anchoredAt":"AL")");
    for (int i = 0; i < 12; ++i) add(R"("isAnchored":true,"anchoredAt":"TI")");
    add(R"("isAnchored":true,"anchoredAt":"FE")");
    // X and Y occur only as ends of routes; the cities below have no entry for them.
    const char* routes[][2] = {{"AL", "X"}, {"AL", "CU"}, {"CU", "FE"}, {"FE", "X"},
                               {"FE", "Y"}, {"TI", "Y"},  {"TI", "X"}};
    // Adds two boats per pair with start and destination swapped, each with its distance counted
    // on its own route.
    for (const auto& r : routes) {
        add(std::string(R"("isAnchored":false,"route":{"startPoint":")") + r[0] + R"(","destinationPoint":")" + r[1] +
            R"(","distanceDone":30})");
        add(std::string(R"("isAnchored":false,"route":{"startPoint":")") + r[1] + R"(","destinationPoint":")" + r[0] +
            R"(","distanceDone":30})");
    }
    // The profession goes in without escaping, so it must be plain text that needs none. One
    // factory has an empty "work" object and others have no such key, which gives the map both
    // forms.
    return std::string(R"({"proffesion":{"code":")") + profession + R"("},"cities":[)"
           R"({"base":{"code":"AL","label":"Alo"},"isHomeCity":true,"facilities":[{"type":"mine"},{"type":"factory","work":{}},{"type":"research-centre"}]},)"
           R"({"base":{"code":"CU","label":"Cuv"},"isHomeCity":false,"facilities":[{"type":"mine"},{"type":"factory"},{"type":"research-centre"}]},)"
           R"({"base":{"code":"FE","label":"Fel"},"facilities":[{"type":"mine"},{"type":"factory","work":{}}]},)"
           R"({"base":{"code":"TI","label":"Tir"},"facilities":[{"type":"mine"},{"type":"research-centre"}]}],)"
           R"("vechicles":[)" +
           boats + "]}";
}

// The lambda keeps `profession` as a pointer, so the text must outlive the registration; the
// string literals passed below do.
Scene seaScene(const char* name, const char* profession, bool zoomOnHome) {
    return {name, false,
            [profession, zoomOnHome](SceneContext& ctx) -> std::unique_ptr<QWidget> {
                ctx.fake.setDefault("M57", "FALSE");
                ctx.fake.push("M58", fixtureWorld(profession));
                auto map = std::make_unique<widgets::game::SeaMap>();
                if (zoomOnHome) {
                    // Shown once at the scene's size, so that the shot's own
                    // show neither resizes nor re-centres it.
                    map->resize(786, 510);
                    map->show();
                    QCoreApplication::processEvents();
                    auto& view = map->gameView();
                    const auto anchors = view.loader().getObjectAnchors("AL_home");
                    // Without an anchor for the home town the camera keeps its position, but the
                    // zoom below is still set.
                    if (!anchors.empty()) view.camera().setPosition(QPointF(anchors.front().x, anchors.front().y));
                    view.camera().setZoom(1);
                    // Called once, after both position and zoom are set on the camera.
                    view.applyCamera();
                }
                return map;
            },
            QSize(786, 510)};
}

const SceneRegistration kStart(seaScene("sea_map", "FISHERMAN", false));
const SceneRegistration kHome(seaScene("sea_map_zoomed_on_home", "FISHERMAN", true));
const SceneRegistration kPirate(seaScene("sea_map_pirate_zoomed_on_home", "PIRATE", true));

}  // namespace scenes_sea_map
}  // namespace
}  // namespace tlk::test
