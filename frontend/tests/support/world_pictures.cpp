/*
 * Builds, on first use, one fixed list that pairs each picture path with the size it is shown at,
 * and answers whether a path counts as a world picture. The list is written out by hand except for
 * the construct levels, which two loops generate. The test for membership reads the same list, but
 * accepts whole folders before it looks there, so it says yes to more paths than the list holds.
 */
#include "support/world_pictures.h"

#include <algorithm>

namespace tlk::test {

const std::vector<WorldPicture>& worldPictures() {
    // A function-local static: the lambda runs once, at the first call, and later callers share
    // the same vector, so the returned reference stays valid.
    static const std::vector<WorldPicture> pictures = [] {
        std::vector<WorldPicture> out;
        // Radial icons are 60 wide; the home-city dialog shows the city badges 70 wide.
        for (const char* name :
             {"canequip", "canequip-non-active", "caninventory-disabled", "canrepair", "canrepair-non-active",
              "canpayforrepair", "canpayforrepair-non-active", "transfer-inventory", "transfer-inventory-disabled",
              "candismantle", "candismantle-non-active", "canupgrade", "canupgrade-non-active", "canassignnewwork",
              "canassignnewwork-non-active", "cancancelwork", "cancancelwork-non-active", "cansetautowork",
              "cansetautowork-non-active", "isautoworkset", "canaddmine", "canaddmine-non-active", "canaddfactory",
              "canaddfactory-non-active", "canaddresearchcentre", "canaddresearchcentre-non-active",
              "canembarkbeachbar", "canembarklighthouse"})
            out.push_back({QString("icons/%1.png").arg(name), QSize(60, 60)});
        for (const char* city : {"alderon", "cudworth", "fengxiang", "tijuana"})
            out.push_back({QString("icons/canembark%1.png").arg(city), QSize(70, 70)});
        out.push_back({"icons/level-up-arrow.png", QSize(32, 32)});
        for (const char* name : {"cancel", "auto", "random"}) out.push_back({QString("buttons/%1.png").arg(name), QSize(110, 40)});
        out.push_back({"buttons/back.png", QSize(60, 60)});
        out.push_back({"buttons/forward.png", QSize(60, 60)});
        out.push_back({"buttons/equip.png", QSize(20, 20)});
        out.push_back({"constructs/13-fishing-boat.png", QSize(50, 50)});
        out.push_back({"constructs/13-pirate-boat.png", QSize(50, 50)});
        out.push_back({"constructs/mixed-cargo.png", QSize(22, 22)});
        out.push_back({"constructs/fe.png", QSize(16, 16)});
        out.push_back({"fishes/15-salmon.png", QSize(16, 16)});
        out.push_back({"constructs/armor-piercing-ammo.png", QSize(50, 50)});
        out.push_back({"constructs/anti-infantry-ammo.png", QSize(50, 50)});
        out.push_back({"constructs/res-fish-radar.png", QSize(38, 38)});
        out.push_back({"constructs/res-ship-radar.png", QSize(38, 38)});
        // Three kinds times levels 1 to 7 give 21 entries, from "constructs/mine-lvl-1.png" to
        // "constructs/research-centre-lvl-7.png".
        for (const char* kind : {"mine", "factory", "research-centre"})
            for (int level = 1; level <= 7; ++level)
                out.push_back({QString("constructs/%1-lvl-%2.png").arg(kind).arg(level), QSize(80, 80)});
        return out;
    }();
    return pictures;
}

bool isWorldPicture(const QString& path) {
    // The prefix alone decides here, so "fishes/x.png" passes without being listed. Other paths
    // must equal an entry exactly, with case and extension.
    if (path.startsWith("constructs/") || path.startsWith("fishes/")) return true;
    return std::any_of(worldPictures().begin(), worldPictures().end(),
                       [&](const WorldPicture& w) { return w.path == path; });
}

}  // namespace tlk::test
