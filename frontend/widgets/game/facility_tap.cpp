/*
 * Turns a tap on a facility decoration into an open radial menu. The decoration's class and code
 * say which facility of which city is meant; its options are fetched and decoded first, and only
 * then is a menu builder handed to onDecorationTap. The builder makes a MapFacilityActions, which
 * supplies the menu's items and panel and translates the shared action hooks into closing the menu
 * and removing the decoration.
 */
#include "widgets/game/facility_tap.h"

#include "api/backend.h"
#include "global_state_container.h"
#include "widgets/game/boat_actions.h"
#include "widgets/game/decoration_tap.h"
#include "widgets/game/facility_actions.h"
#include "widgets/game/sea_map.h"

namespace tlk::widgets::game {

namespace rm = common_widgets::radial_menu;
namespace tk = platform::tilekit;

namespace {

struct Tapped {
    QString code;
    FacilityKind kind;
};

// The kind comes from the decoration's dynamic type, so a new facility class needs its own branch
// here or its taps are ignored.
std::optional<Tapped> tappedFacility(tk::Decoration& decoration) {
    if (auto* factory = dynamic_cast<Factory*>(&decoration)) return Tapped{factory->code, FacilityKind::FACTORY};
    if (auto* mine = dynamic_cast<Mine*>(&decoration)) return Tapped{mine->code, FacilityKind::MINE};
    if (auto* research = dynamic_cast<Research*>(&decoration))
        return Tapped{research->code, FacilityKind::RESEARCH_CENTRE};
    return std::nullopt;
}

class MapFacilityActions final : public FacilityActions {
public:
    // The city label stays empty because it only names the facility in the build dialog, and this
    // menu's items contain no build.
    MapFacilityActions(tk::Decoration& decoration, const Tapped& tapped, DecorationMenuCloser closeMenu)
        : FacilityActions(tapped.code, QString(), tapped.kind),
          decoration_(&decoration),
          map_(seaMapOf(decoration)),
          closeMenu_(std::move(closeMenu)) {}

protected:
    void disabled() override { closeMenu_(); }
    void dialogClosed() override { closeMenu_(); }
    void succeeded(Action) override {
        removeDecoration(decoration_);
        closeMenu_();
    }
    void failed() override { closeMenu_(); }
    void autoWorkSwitched() override { closeMenu_(); }
    void keepWorkItems(const FacilityWorkItems& items) override {
        // The decoration may be gone by now; a dynamic_cast of null gives null, so neither branch
        // runs and the list stays in `workItems` alone.
        if (auto* factory = dynamic_cast<Factory*>(decoration_.data())) factory->factoryItems = items;
        else if (auto* research = dynamic_cast<Research*>(decoration_.data())) research->researchItems = items;
    }
    void writePanel(rm::InfoPanelPtr panel) const override {
        frontend::globalStateContainer().read(rm::providers::infoWidgetProvider).set(std::move(panel));
    }
    QWidget* hostWidget() const override { return map_; }

private:
    // Guards only: a redraw replaces the decoration, the poll the map.
    QPointer<QGraphicsObject> decoration_;
    QPointer<QWidget> map_;
    DecorationMenuCloser closeMenu_;
};

}  // namespace

void onFacilityTap(tk::Decoration& decoration) {
    const std::optional<Tapped> tapped = tappedFacility(decoration);
    // Both tests come before the backend call, so a tap that is not taken costs no synchronous
    // request.
    if (!tapped || !decorationTakesTap(decoration)) return;
    const Result<QString> answer =
        api::Backend::instance().game().gGetFacilityOptions(tapped->code, facilityKindText(tapped->kind));
    // A failed call and an answer that does not decode both end as a failed `options`, so the one
    // test below covers them.
    auto options = answer ? models::game::facility_options::facilityOptionsFromJson(answer->toStdString())
                          : Result<models::game::facility_options::FacilityOptions>(fail(answer.error()));
    if (!options) {
        raiseError(answerText(answer));
        return;
    }
    onDecorationTap(decoration, [&](const DecorationMenuCloser& closeMenu) {
        auto actions = std::make_shared<MapFacilityActions>(decoration, *tapped, closeMenu);
        // The options must be in place before menuItems(), which picks active or inactive icons
        // from their flags.
        actions->options = std::move(*options);
        auto items = actions->menuItems();
        actions->buildInfoWidget(actions->title(), true);
        return std::make_unique<rm::GameRadialMenu>(std::move(items), closeMenu);
    });
}

}  // namespace tlk::widgets::game
