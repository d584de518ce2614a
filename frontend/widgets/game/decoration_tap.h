// The tap protocol of the sea-map decorations (boats, cities, factories,
// mines, research centres), so that a single map menu is open at a time:
//
// - a tap counts only while the decoration's `tapEnabled` is set and the
//   map's `decorationTapLock` is clear;
// - a tap that counts sets the lock, clears the camera flag and
//   `tapEnabled`, lets the host read its options and make its menu (items,
//   panel), and moves the camera to the decoration's centre in 800 ms at
//   zoom 1;
// - when the camera arrives the lock is cleared and the menu opens; when it
//   cannot (another map menu is open), the decoration takes taps again;
// - closeMenu sets `tapEnabled` and the camera flag and clears
//   `radialMenuOpenProvider`; every way out of every map action ends in it.
//
// Every continuation holds guards, not pointers: the map redraws its
// decorations on every world change and may itself be replaced, so a
// continuation whose decoration is gone skips the decoration's own steps
// (and opens no menu) but still frees the map.
//
// Threads: the GUI thread only.
#pragma once

#include "platform/tilekit/decoration.h"
#include "platform/tilekit/game_view.h"
#include "widgets/common_widgets/radial_menu/game_radial_menu.h"

#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

namespace tlk::widgets::game {

class SeaMap;

inline constexpr std::chrono::milliseconds kDecorationCameraMove{800};

// A decoration's closeMenu: copyable, and safe to call once the decoration
// or its map is gone.
class DecorationMenuCloser {
public:
    explicit DecorationMenuCloser(platform::tilekit::Decoration& decoration);
    void operator()() const;

private:
    QPointer<QGraphicsObject> decoration_;
    QPointer<platform::tilekit::GameView> view_;
};

// The map a decoration stands on (null when it is on no sea map).
SeaMap* seaMapOf(const platform::tilekit::Decoration& decoration);

// Takes a decoration off its map at once after an action changed what it
// shows (the kit drops it at its next update); the map's next redraw puts
// it back in its new state. Nothing when it is gone or already going.
void removeDecoration(const QPointer<QGraphicsObject>& decoration);

// Whether a tap on `decoration` would count now: it is on a sea map, takes
// taps and the map is not locked.
bool decorationTakesTap(const platform::tilekit::Decoration& decoration);

// Runs the protocol for a tap on `decoration`: `makeMenu` reads the host's
// options, writes its panel and makes its menu, given the closeMenu to hand
// the menu as its closing callback and the actions as their last step (a
// null menu opens nothing: closeMenu runs when the camera arrives).
// Answers false when the tap does not count.
bool onDecorationTap(
    platform::tilekit::Decoration& decoration,
    const std::function<std::unique_ptr<common_widgets::radial_menu::GameRadialMenu>(const DecorationMenuCloser&)>&
        makeMenu);

// Runs the protocol for a tap that opens a dialog in place of a menu (a
// boat group's control centre): the same guards and lock, the camera move
// that nothing waits for, then `open`. The map stays locked until the host
// calls the closeMenu it was given, once its dialog has closed.
bool onDecorationDialogTap(platform::tilekit::Decoration& decoration,
                           const std::function<void(const DecorationMenuCloser&)>& open);

}  // namespace tlk::widgets::game
