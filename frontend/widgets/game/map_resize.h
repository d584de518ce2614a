// MapResize: the invisible one-pixel decoration at the map's origin through
// which a map view's camera follows the view's size. At each size the zoom
// becomes at once the larger of view width ÷ map width and view height ÷ map
// height, so the map covers the view; after the first size the camera then
// moves over one second to the map's centre while the zoom goes to the width
// ratio, which may leave bands of the background above and below.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/decoration.h"

namespace tlk::widgets::game {

class MapResize : public platform::tilekit::Decoration {
public:
    static constexpr std::chrono::milliseconds kMoveTime{1000};

    explicit MapResize(const platform::tilekit::ImageFetch& backendImageFetch);

    bool firstRun = true;

    void onGameResize(QSizeF viewSize) override;
};

}  // namespace tlk::widgets::game
