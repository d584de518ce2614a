/*
 * Carries a tap on a map decoration from the check that it counts, through the lock and the camera
 * move, to a menu or a dialog. Both entry points test decorationTakesTap before they call takeTap,
 * which relies on that test. What takeTap switches off comes back through DecorationMenuCloser or,
 * for a menu, partly in the continuation that runs when the camera arrives. The lock sits in the
 * SeaMap, so one taken tap holds off taps on its other decorations.
 */
#include "widgets/game/decoration_tap.h"

#include "global_state_container.h"
#include "platform/tilekit/game_view.h"
#include "widgets/game/sea_map.h"

namespace tlk::widgets::game {

namespace tk = platform::tilekit;

namespace {

// A null view, or one whose parent widget is of another type, gives null, so a guard that has gone
// empty can be passed in.
SeaMap* seaMapOfView(tk::GameView* view) { return view ? dynamic_cast<SeaMap*>(view->parentWidget()) : nullptr; }

void clearMenuOpen() {
    frontend::globalStateContainer().read(sea_map_providers::radialMenuOpenProvider).set(false);
}

}  // namespace

SeaMap* seaMapOf(const tk::Decoration& decoration) { return seaMapOfView(decoration.game()); }

void removeDecoration(const QPointer<QGraphicsObject>& guarded) {
    auto* decoration = dynamic_cast<tk::Decoration*>(guarded.data());
    if (!decoration || !decoration->game() || decoration->decorationId() == tk::GameView::kForDelete) return;
    // The mark goes on before the removal: a second call then returns at the test above, and a
    // camera continuation still waiting for this decoration opens no menu.
    decoration->setDecorationId(tk::GameView::kForDelete);
    decoration->game()->removeDecoration(decoration);
}

bool decorationTakesTap(const tk::Decoration& decoration) {
    const SeaMap* map = seaMapOf(decoration);
    return map && decoration.tapEnabled && !map->decorationTapLock;
}

namespace {

// The taken tap's first steps: lock the map, free the camera from its
// flag and stop the decoration taking taps.
void takeTap(tk::Decoration& decoration) {
    // Needs no null test: decorationTakesTap has found the map, and a map is found only through a
    // view.
    seaMapOf(decoration)->decorationTapLock = true;
    decoration.game()->camera().setFlag(false);
    decoration.tapEnabled = false;
}

}  // namespace

DecorationMenuCloser::DecorationMenuCloser(tk::Decoration& decoration)
    : decoration_(&decoration), view_(decoration.game()) {}

void DecorationMenuCloser::operator()() const {
    if (auto* decoration = dynamic_cast<tk::Decoration*>(decoration_.data())) decoration->tapEnabled = true;
    if (view_) {
        view_->camera().setFlag(true);
        // Clear on every path already; clearing again keeps a continuation
        // whose decoration was redrawn from leaving the map locked.
        if (SeaMap* map = seaMapOfView(view_)) map->decorationTapLock = false;
    }
    clearMenuOpen();
}

bool onDecorationTap(
    tk::Decoration& decoration,
    const std::function<std::unique_ptr<common_widgets::radial_menu::GameRadialMenu>(const DecorationMenuCloser&)>&
        makeMenu) {
    if (!decorationTakesTap(decoration)) return false;
    tk::GameView* view = decoration.game();
    takeTap(decoration);

    const DecorationMenuCloser closeMenu(decoration);
    // Held as a shared_ptr, the menu can be copied along with the continuation and lives until the
    // camera arrives.
    std::shared_ptr<common_widgets::radial_menu::GameRadialMenu> menu = makeMenu(closeMenu);
    QPointer<QGraphicsObject> tapped(&decoration);
    QPointer<tk::GameView> guardedView(view);
    const QPointF centre = decoration.rect().center();
    view->camera().moveTo(centre, 1, kDecorationCameraMove, [tapped, guardedView, menu, closeMenu] {
        SeaMap* map = seaMapOfView(guardedView);
        if (map) map->decorationTapLock = false;
        auto* decoration = dynamic_cast<tk::Decoration*>(tapped.data());
        // A redrawn decoration is on its way out: a menu would act on it.
        if (!map || !decoration || decoration->decorationId() == tk::GameView::kForDelete) {
            // When another menu is open by now, the camera flag stays as it is.
            if (map && !frontend::globalStateContainer().read(sea_map_providers::radialMenuOpenProvider).value())
                guardedView->camera().setFlag(true);
            return;
        }
        if (!menu) closeMenu();
        else if (!menu->openMenu(guardedView)) decoration->tapEnabled = true;
    });
    return true;
}

bool onDecorationDialogTap(tk::Decoration& decoration, const std::function<void(const DecorationMenuCloser&)>& open) {
    if (!decorationTakesTap(decoration)) return false;
    takeTap(decoration);
    // Arrival does nothing here, so the lock outlasts the move; the closer given to `open` clears
    // it.
    decoration.game()->camera().moveTo(decoration.rect().center(), 1, kDecorationCameraMove, [] {});
    open(DecorationMenuCloser(decoration));
    return true;
}

}  // namespace tlk::widgets::game
