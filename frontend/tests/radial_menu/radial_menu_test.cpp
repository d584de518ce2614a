// The radial menus at work: the map menus through the decorations' tap
// protocol on a sea map, the card menus, the animation, the panels and the
// item modes, on an 1100 by 650 window with the clock in the test's hands.
#include "global_state_container.h"
#include "platform/tilekit/image_store.h"
#include "support/fake_backend.h"
#include "support/manual_scheduler.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/radial_menu/control_radial_menu.h"
#include "widgets/common_widgets/radial_menu/game_radial_menu.h"
#include "widgets/common_widgets/radial_menu/radial_menu.h"
#include "widgets/game/decoration_tap.h"
#include "widgets/game/sea_map.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace radial_menu_test {

using namespace std::chrono_literals;
namespace rm = widgets::common_widgets::radial_menu;
namespace tk = platform::tilekit;
namespace sp = widgets::game::sea_map_providers;
using widgets::common_widgets::DialogHost;
using widgets::common_widgets::DialogOptions;
using widgets::common_widgets::OverlayDialog;
using widgets::game::DecorationMenuCloser;
using widgets::game::SeaMap;

// One city with one mine, which the map draws as the decoration "AL_mine" that mine() looks up.
const std::string kWorld =
    R"({"proffesion":{"code":"FISHERMAN"},"cities":[{"base":{"code":"AL","label":"Alo"},"isHomeCity":true,)"
    R"("facilities":[{"type":"mine"}]}],"vechicles":[]})";

frontend::GlobalStateContainer& state() { return frontend::globalStateContainer(); }
bool menuOpen() { return state().read(sp::radialMenuOpenProvider).value(); }

// The text the middle circle of the open menu shows.
QString middleText(rm::RadialMenuDetail& detail) {
    // Answers an empty string when the middle holds no text panel, so a comparison fails instead
    // of dereferencing null.
    auto* label = detail.middle()->findChild<QLabel*>("infoPanelText");
    return label ? label->text() : QString();
}

// Sends the events straight to the widget, so the handlers have run on return and the real pointer
// plays no part.
void hover(QWidget* widget, bool enter) {
    if (enter) {
        QEnterEvent event(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(widget, &event);
    } else {
        QEvent event(QEvent::Leave);
        QApplication::sendEvent(widget, &event);
    }
}

class RadialMenuTest : public testing::Test {
protected:
    void SetUp() override {
        fake.reset();
        fake.serveAssets();
        // With FALSE as the standing answer the map keeps its drawing. A test that wants a redraw
        // pushes TRUE for M57 and then a world for M58.
        fake.setDefault("M57", "FALSE");
        tk::ImageStore::instance().clear();
        // The open flag and the panel live in the global container and outlast a fixture. A flag
        // left true by an earlier test would make the next map menu refuse to open.
        state().read(sp::radialMenuOpenProvider).set(false);
        state().read(rm::providers::infoWidgetProvider).set(nullptr);
        window = std::make_unique<QWidget>();
        window->resize(1100, 650);
        new QVBoxLayout(window.get());
        // Without margins the map fills the whole window, which the expected positions count on.
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }
    void TearDown() override {
        // The tap handlers are global and may capture this fixture, so they are cleared before it
        // goes away.
        widgets::game::seaMapTaps() = {};
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    SeaMap& showMap() {
        // The world has to be queued before the map exists, so that it is there when the map asks
        // for it. The method can be called again after a map was deleted, as long as the window
        // remains.
        fake.push("M58", kWorld);
        map = new SeaMap(api::Backend::instance(), window.get());
        window->layout()->addWidget(map);
        window->show();
        return *map;
    }
    tk::Decoration* stub(const QString& id, QPointF at) {
        auto* d = new tk::Decoration(id, at, QSizeF(60, 60));
        // Needs showMap() first, since map is null until then.
        map->gameView().addDecoration(d);
        return d;
    }
    tk::Decoration* mine() const { return map->gameView().findDecoration("AL_mine"); }

    // A host in the manner of the map decorations: five items whose
    // actions end in closeMenu, hover texts, and closeMenu as closing.
    std::unique_ptr<rm::GameRadialMenu> makeMenu(const DecorationMenuCloser& closeMenu) {
        auto& panel = state().read(rm::providers::infoWidgetProvider);
        std::vector<rm::RadialMenuItem> items;
        for (int i = 0; i < 5; ++i) {
            rm::RadialMenuItem item;
            // The index is recorded before anything closes. An itemAction set by a test takes over
            // the duty to call closeMenu, at once or later; until that happens the decoration's
            // tap is not finished.
            item.action = [this, closeMenu, i] {
                actions.push_back(i);
                if (itemAction) itemAction(closeMenu);
                else closeMenu();
            };
            item.onEnter = [&panel, i] { panel.set(rm::textPanel(QString("Item %1").arg(i))); };
            item.onExit = [&panel] { panel.set(rm::textPanel("Stub")); };
            item.icon = "assets/icons/CanEquip.png";
            items.push_back(std::move(item));
        }
        // The panel is filled before the menu is made, so the middle has its text when the menu
        // opens.
        panel.set(rm::textPanel("Stub"));
        // closings counts runs of this callback alone. An item's action calls closeMenu itself and
        // leaves the counter as it is.
        return std::make_unique<rm::GameRadialMenu>(std::move(items), [this, closeMenu] {
            ++closings;
            closeMenu();
        });
    }
    // Answers whether the tap was accepted, not whether a menu opened: that is decided once the
    // camera has arrived.
    bool tap(tk::Decoration& d) {
        return widgets::game::onDecorationTap(d, [this](const DecorationMenuCloser& c) { return makeMenu(c); });
    }
    // The camera's 800 ms move and a frame.
    void arrive() { scheduler.advance(816ms); }

    QList<OverlayDialog*> overlays() const { return DialogHost::of(window.get()).dialogs(); }
    // Looks through the overlays for one whose panel is a radial menu and passes over ordinary
    // dialogs. Answers null when no menu is open, so callers check it before use.
    rm::RadialMenuDetail* openMenu() const {
        rm::RadialMenuDetail* found = nullptr;
        for (OverlayDialog* d : overlays())
            if (auto* detail = qobject_cast<rm::RadialMenuDetail*>(d->panel())) found = detail;
        return found;
    }
    void clickDimLayer() { QTest::mouseClick(openMenu(), Qt::LeftButton, {}, QPoint(5, 5)); }

    // Members are destroyed in reverse order, so the fake and the clock outlive the window and the
    // widgets that use them.
    FakeBackend fake;
    ManualScheduler scheduler;
    std::unique_ptr<QWidget> window;
    // Belongs to the window as its child. A test that deletes the map itself has to set this to
    // null.
    SeaMap* map = nullptr;
    int closings = 0;
    std::vector<int> actions;
    std::function<void(const DecorationMenuCloser&)> itemAction;
};

TEST_F(RadialMenuTest, ATapCentresTheCameraThenOpensTheOnlyMapMenu) {
    showMap();
    tk::Decoration* a = stub("stub_a", {300, 300});
    tk::Decoration* b = stub("stub_b", {900, 500});
    auto& camera = map->gameView().camera();

    ASSERT_TRUE(tap(*a));
    EXPECT_TRUE(map->decorationTapLock);
    EXPECT_FALSE(camera.flag());
    EXPECT_FALSE(a->tapEnabled);
    EXPECT_FALSE(tap(*b)) << "a second tap while the camera moves";
    // A refused tap must leave its decoration as it was; if it were disabled here, nothing would
    // enable it again.
    EXPECT_TRUE(b->tapEnabled);
    EXPECT_EQ(openMenu(), nullptr);

    arrive();
    EXPECT_EQ(camera.position(), a->rect().center());
    EXPECT_EQ(camera.zoom(), 1);
    EXPECT_FALSE(map->decorationTapLock);
    EXPECT_TRUE(menuOpen());
    ASSERT_NE(openMenu(), nullptr);
    // The middle is 150 wide and centred on 1100 / 2.8, hence the 75 taken off; its top edge lies
    // at half the window's height.
    EXPECT_EQ(openMenu()->layout().middle.topLeft(), QPointF(392.85714285714283 - 75, 325));
    EXPECT_EQ(middleText(*openMenu()), "Stub");

    // A second decoration's menu is refused; it takes taps again.
    ASSERT_TRUE(tap(*b));
    arrive();
    EXPECT_TRUE(b->tapEnabled);
    EXPECT_EQ(overlays().size(), 1);

    clickDimLayer();
    EXPECT_EQ(closings, 0) << "the ring runs back first";
    scheduler.advance(500ms);
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(overlays().isEmpty());
    EXPECT_FALSE(menuOpen());
    EXPECT_TRUE(a->tapEnabled);
    EXPECT_TRUE(camera.flag());
    // A further second shows that no leftover timer or frame runs the closing again.
    scheduler.advance(1000ms);
    EXPECT_EQ(closings, 1);

    EXPECT_TRUE(tap(*a)) << "the closed decoration takes taps again";
}

TEST_F(RadialMenuTest, ChoosingAnItemClosesAtOnceAndRunsOnlyItsAction) {
    showMap();
    tk::Decoration* a = stub("stub_a", {300, 300});
    ASSERT_TRUE(tap(*a));
    arrive();
    // Lets the ring finish its 500 ms run outwards, so the items are full size and can be clicked.
    scheduler.advance(500ms);
    // A dialog the poll opens meanwhile stacks above the menu and stays.
    auto* dialog = DialogHost::of(window.get()).open(new QWidget, DialogOptions{.size = QSize(200, 100)});
    ASSERT_EQ(overlays().size(), 2);
    EXPECT_EQ(overlays().last(), dialog);

    rm::RadialMenuItemView* item = openMenu()->itemViews().at(2);
    QTest::mouseClick(&item->icon(), Qt::LeftButton, {}, item->icon().rect().center());
    EXPECT_EQ(actions, std::vector<int>{2});
    // The menu has already left the host's list without any time passing: choosing an item skips
    // the run back that a click on the dim layer starts.
    EXPECT_EQ(overlays(), QList<OverlayDialog*>{dialog});
    // The chosen icon turns once in 300 ms (the overlay goes with the next
    // pass of the event loop).
    scheduler.advance(150ms);
    // 150 of 300 ms is half a turn.
    EXPECT_NEAR(item->icon().spin(), 0.5, 1e-9);
    scheduler.advance(1000ms);
    // The action has already called closeMenu, so running the closing callback as well would
    // finish the same tap twice.
    EXPECT_EQ(closings, 0);
    EXPECT_FALSE(menuOpen());
    EXPECT_TRUE(a->tapEnabled);
    EXPECT_TRUE(map->gameView().camera().flag());
}

TEST_F(RadialMenuTest, ResizingTheWindowClosesTheMapMenuOnce) {
    showMap();
    ASSERT_TRUE(tap(*stub("stub_a", {300, 300})));
    arrive();
    ASSERT_NE(openMenu(), nullptr);
    // Three resizes in a row lead to one closing, put off to the next step of the clock. Ending at
    // the first size again does not cancel it.
    window->resize(1000, 600);
    window->resize(1050, 620);
    window->resize(1100, 650);
    EXPECT_EQ(closings, 0);
    scheduler.advance(1ms);
    EXPECT_EQ(closings, 1);
    EXPECT_TRUE(overlays().isEmpty());
    // The menu is gone by now, so a later resize must not reach its closing callback.
    window->resize(900, 600);
    scheduler.advance(1000ms);
    EXPECT_EQ(closings, 1);
    EXPECT_FALSE(menuOpen());
}

TEST_F(RadialMenuTest, HoveringAnItemRewritesThePanelAndLeavingRestoresIt) {
    showMap();
    ASSERT_TRUE(tap(*stub("stub_a", {300, 300})));
    arrive();
    scheduler.advance(500ms);
    rm::RadialMenuDetail* detail = openMenu();
    ASSERT_NE(detail, nullptr);
    hover(detail->itemViews().at(3), true);
    EXPECT_EQ(middleText(*detail), "Item 3");
    hover(detail->itemViews().at(3), false);
    EXPECT_EQ(middleText(*detail), "Stub");
    // No event loop has run since the change, so an old panel that merely waited for deletion
    // would still be counted here.
    EXPECT_EQ(detail->middle()->findChildren<QLabel*>().size(), 1) << "each change replaces the panel";

    // The middle closes like the dim layer.
    QTest::mouseClick(detail->middle(), Qt::LeftButton, {}, detail->middle()->rect().center());
    scheduler.advance(500ms);
    EXPECT_EQ(closings, 1);
}

TEST_F(RadialMenuTest, AMapThatIsGoneStillFreesTheMapMenu) {
    showMap();
    ASSERT_TRUE(tap(*stub("stub_a", {300, 300})));
    arrive();
    ASSERT_TRUE(menuOpen());
    // The poll replaces the sea map while its menu is open.
    delete map;
    map = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The menu hangs on the window, not on the map, so it is still there to be clicked. Its closer
    // has to manage without the map and the decoration it was made for.
    clickDimLayer();
    scheduler.advance(500ms);
    EXPECT_EQ(closings, 1);
    // The flag is global. If it stayed true, the next map would accept taps but its menus would be
    // refused.
    EXPECT_FALSE(menuOpen());

    SeaMap& next = showMap();
    EXPECT_FALSE(next.decorationTapLock);
    EXPECT_TRUE(tap(*stub("stub_b", {300, 300})));
    arrive();
    EXPECT_NE(openMenu(), nullptr);
}

TEST_F(RadialMenuTest, ARedrawDuringTheMoveOrADialogLeavesTheNextTapWorking) {
    // Routes a tap on a drawn facility through the fixture's tap(), so that mine()->tap() takes
    // the same path as the stubs.
    widgets::game::seaMapTaps().facility = [this](tk::Decoration& d) { tap(d); };
    showMap();
    // The world is checked every second: tap just before a check.
    scheduler.advance(900ms);
    ASSERT_NE(mine(), nullptr);
    mine()->tap();
    ASSERT_TRUE(map->decorationTapLock);
    // The check at 1000 ms finds these answers 100 ms into the camera's 800 ms move, so the tapped
    // mine is replaced before the camera arrives.
    fake.push("M57", "TRUE");
    fake.push("M58", kWorld);
    scheduler.advance(100ms);  // the redraw replaces the mine
    arrive();
    EXPECT_FALSE(map->decorationTapLock);
    EXPECT_FALSE(menuOpen()) << "no menu for a decoration that is gone";
    EXPECT_TRUE(map->gameView().camera().flag());

    // An action's dialog is open when the next redraw comes.
    QPointer<OverlayDialog> dialog;
    // Holds closeMenu back until the dialog closes. The closer thereby outlives both the menu and,
    // after the redraw below, the decoration it was made for.
    itemAction = [&](const DecorationMenuCloser& closeMenu) {
        dialog = DialogHost::of(window.get()).open(new QWidget, DialogOptions{.size = QSize(200, 100)});
        QObject::connect(dialog, &OverlayDialog::closed, [closeMenu] { closeMenu(); });
    };
    // Clears away what the redraw left for later deletion before the mine is looked up again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(mine(), nullptr);
    mine()->tap();
    arrive();
    ASSERT_NE(openMenu(), nullptr);
    scheduler.advance(500ms);
    QTest::mouseClick(&openMenu()->itemViews().at(0)->icon(), Qt::LeftButton);
    ASSERT_TRUE(dialog);
    fake.push("M57", "TRUE");
    fake.push("M58", kWorld);
    scheduler.advance(1000ms);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closing runs the closer kept from the replaced mine. It has to free the flag, the lock and
    // the camera although its decoration is gone.
    dialog->close();
    EXPECT_FALSE(menuOpen());
    EXPECT_FALSE(map->decorationTapLock);
    EXPECT_TRUE(map->gameView().camera().flag());

    ASSERT_NE(mine(), nullptr);
    // The new mine was drawn while the old tap was still unfinished, and must not have taken over
    // its disabled state.
    EXPECT_TRUE(mine()->tapEnabled);
    mine()->tap();
    arrive();
    EXPECT_NE(openMenu(), nullptr);
}

TEST_F(RadialMenuTest, TheRingBouncesOutAndRunsBackOnItsCurves) {
    window->show();
    std::vector<rm::RadialMenuItem> items(5);
    for (auto& item : items) item.icon = "assets/icons/CanRepair.png";
    rm::GameRadialMenu menu(items, [this] { ++closings; });
    // Taken before the menu opens, so the times below count from the start of the animation.
    const auto openedAt = scheduler.now();
    ASSERT_TRUE(menu.openMenu(window.get()));
    EXPECT_FALSE(menu.openMenu(window.get())) << "one map menu at a time";
    rm::RadialMenuDetail* detail = openMenu();
    ASSERT_NE(detail, nullptr);
    const QPointF origin = detail->layout().origin;
    EXPECT_EQ(origin, QPointF(392.85714285714283 - 40, 365));

    // Places the items by hand first, so the geometry matches the clock's present time and not the
    // last frame drawn.
    auto expectAt = [&](double v) {
        detail->placeItems();
        EXPECT_NEAR(detail->animation().value(), v, 1e-9);
        for (int i = 0; i < 5; ++i) {
            const rm::ItemPlacement at = rm::placeItem(origin, 130, rm::kFullRing, i, 5, v);
            rm::RadialMenuItemView* view = detail->itemViews().at(i);
            // Near value 0 the box is narrower than a pixel and no useful widget geometry follows
            // from it; the turn is still compared.
            if (at.box.width() >= 1) {
                EXPECT_EQ(view->geometry(), at.box.toAlignedRect()) << i;
            }
            EXPECT_NEAR(view->turn(), v * 2 * rm::kPi, 1e-9);
        }
    };
    const QEasingCurve bounce(QEasingCurve::OutBounce);
    expectAt(0);
    for (int t : {125, 250, 500}) {
        // Advances to an absolute time after opening: the steps are 125, 125 and 250 ms. At 125 ms
        // the progress is 0.25, for which the bounce curve gives 7.5625 * 0.0625 = 0.4727.
        scheduler.advance(openedAt + std::chrono::milliseconds(t) - scheduler.now());
        SCOPED_TRACE(t);
        expectAt(bounce.valueForProgress(t / 500.0));
    }

    bool closed = false;
    QObject::connect(&menu, &rm::GameRadialMenu::closed, [&] { closed = true; });
    clickDimLayer();
    // On the way back the progress falls from 1 to 0 over the same 500 ms, so 125 ms reads the
    // curve at 0.75 and 375 ms at 0.25. The closed signal waits for the full time.
    const QEasingCurve back = rm::reverseCurve();
    scheduler.advance(125ms);
    expectAt(back.valueForProgress(0.75));
    scheduler.advance(250ms);
    expectAt(back.valueForProgress(0.25));
    EXPECT_FALSE(closed);
    scheduler.advance(125ms);
    EXPECT_TRUE(closed);
    EXPECT_EQ(closings, 1);
}

// A stand-in for a control-centre card.
QLabel* card(const QString& text) {
    auto* label = new QLabel(text);
    // The size is fixed because expectations below are worked out from it, such as 300 / 3.1 for a
    // ring's origin and 150 + 80 for a radius.
    label->setFixedSize(300, 200);
    return label;
}

TEST_F(RadialMenuTest, ACardOpensAboveItsDialogAfterItsOpeningAndALongPressOnlyPrepares) {
    window->show();
    int openings = 0;
    // Keeps the ready callback instead of calling it, so the test decides when the opening counts
    // as done.
    std::function<void()> pending;
    auto& panel = state().read(rm::providers::controlInfoWidgetProvider);
    std::vector<rm::RadialMenuItem> items(4);
    auto* menu = new rm::ControlRadialMenu(
        card("Factory"), items,
        [&](std::function<void()> ready) {
            ++openings;
            panel.set(rm::textPanel(QString("Factory %1").arg(openings)));
            pending = std::move(ready);
        },
        [this] { ++closings; }, 1200ms, QSize(1100, 650));
    auto* centre = DialogHost::of(window.get()).open(menu, DialogOptions{.size = QSize(400, 300)});
    QCoreApplication::processEvents();

    QTest::mousePress(menu, Qt::LeftButton, {}, QPoint(20, 20));
    scheduler.advance(500ms);
    QTest::mouseRelease(menu, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(openings, 1);
    ASSERT_NE(panel.value(), nullptr);
    // Reporting ready after a long press must not open the menu: the press has run the opening and
    // filled the panel, and that is all.
    pending();
    EXPECT_EQ(overlays().size(), 1) << "a long press opens nothing";

    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_EQ(openings, 2);
    EXPECT_EQ(overlays().size(), 1) << "not before the opening is done";
    // This callback comes from the second opening, which a click started, so now the menu appears,
    // stacked over the card's dialog.
    pending();
    ASSERT_EQ(overlays().size(), 2);
    EXPECT_EQ(overlays().first(), centre);
    rm::RadialMenuDetail* detail = openMenu();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(middleText(*detail), "Factory 2");
    // The card sits inside a dialog while the menu covers the window, so its corner has to be
    // translated to window coordinates.
    const QPointF p = menu->child()->mapTo(window.get(), QPoint(0, 0));
    EXPECT_EQ(detail->layout().origin, QPointF(p.x() + 300 / 3.1, p.y() + 200 - 85));
    EXPECT_EQ(detail->layout().radius, 120);

    clickDimLayer();
    // The closing takes the 1200 ms given to the constructor, not the map menu's 500.
    scheduler.advance(1200ms);
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(overlays(), QList<OverlayDialog*>{centre});
}

TEST_F(RadialMenuTest, AnInventoryCardRepeatsItselfAndShowsTooltipsInsteadOfHovering) {
    auto* list = new QWidget;
    window->layout()->addWidget(list);
    window->show();
    int hovers = 0;
    std::vector<rm::RadialMenuItem> items;
    for (const char* text : {"Meld item", "Create listing", "Make new bid"}) {
        rm::RadialMenuItem item;
        item.tooltipMode = true;
        item.tooltipText = text;
        item.onEnter = [&] { ++hovers; };
        item.icon = "assets/icons/meld-active.png";
        items.push_back(std::move(item));
    }
    // The opening callback is left empty, so a click opens the menu without waiting for a ready
    // call.
    auto* menu = new rm::RadialMenu(card("Rod"), items, {}, [this] { ++closings; }, 1200ms, QSize(1100, 650), list);
    menu->move(0, 0);
    menu->show();
    QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(20, 20));
    rm::RadialMenuDetail* detail = openMenu();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->middle()->objectName(), "radialMenuCard");
    // The repeated card lies exactly over the original, so the card seems to stay in place while
    // the ring opens around it.
    EXPECT_EQ(detail->middle()->geometry(), QRect(menu->child()->mapTo(window.get(), QPoint(0, 0)), QSize(300, 200)));
    EXPECT_TRUE(detail->angles().wideRing) << "a card in the top-left corner";
    // Half the card's width plus 80 for the wide ring.
    EXPECT_EQ(detail->layout().radius, 150 + 80);

    rm::RadialMenuItemView* view = detail->itemViews().at(1);
    auto* tooltip = dynamic_cast<widgets::common_widgets::ButtonTooltip*>(view->findChild<QWidget*>("buttonTooltip"));
    ASSERT_NE(tooltip, nullptr);
    EXPECT_EQ(tooltip->message(), "Create listing");
    EXPECT_TRUE(view->icon().toolTip().contains("Create listing"));
    hover(view, true);
    // In tooltip mode the hover goes to the tooltip and onEnter is not called, even though the
    // item has one.
    EXPECT_EQ(hovers, 0);

    // Tapping the card again closes the menu without the closing callback.
    QTest::mouseClick(detail->middle(), Qt::LeftButton, {}, QPoint(10, 10));
    scheduler.advance(1200ms);
    EXPECT_TRUE(overlays().isEmpty());
    // Differs from the control card above, where a click on the dim layer does run the callback.
    EXPECT_EQ(closings, 0);
}

}  // namespace radial_menu_test
}  // namespace
}  // namespace tlk::test
