// The lake map's three scenes at the home page's map size: the player
// fishing from the shore, from the rowing boat and from the motor boat.
#include "screenshots/scene.h"
#include "widgets/game/lake_map.h"

namespace tlk::test {
namespace {
namespace scenes_lake_map {

// M35's answers for "motor-boat" and then "boat".
Scene lakeScene(const char* name, std::vector<const char*> owned) {
    return {name, false,
            [owned](SceneContext& ctx) -> std::unique_ptr<QWidget> {
                for (const char* answer : owned) ctx.fake.push("M35", answer);
                return std::make_unique<widgets::game::LakeMap>();
            },
            QSize(786, 510)};
}

const SceneRegistration kFisherman(lakeScene("lake_map_fisherman", {"FALSE", "FALSE"}));
const SceneRegistration kRowingBoat(lakeScene("lake_map_rowing_boat", {"FALSE", "TRUE"}));
const SceneRegistration kMotorBoat(lakeScene("lake_map_motor_boat", {"TRUE"}));

}  // namespace scenes_lake_map
}  // namespace
}  // namespace tlk::test
