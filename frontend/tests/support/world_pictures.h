// The pictures that the world views' menus, cards and dialogs name by fixed
// paths (beside the asset types' own pictures), each with the size a screen
// shows it at.
#pragma once

#include <QSize>
#include <QString>

#include <vector>

namespace tlk::test {

struct WorldPicture {
    QString path;  // served path, e.g. "icons/canequip.png"
    QSize shown;   // points, as the cards and menus show it (dialogs may show it larger)
};

const std::vector<WorldPicture>& worldPictures();
// One of those, or an asset type's picture ("constructs/", "fishes/").
bool isWorldPicture(const QString& path);

}  // namespace tlk::test
