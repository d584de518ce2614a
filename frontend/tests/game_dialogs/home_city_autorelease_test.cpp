// The home-city dialog and the auto-release settings, opened through the
// later-screens registry as the dispatcher and the settings page open them:
// the city tiles and hover map, what a choice does to the store and the
// backend, and the auto-release grid following each switch.
#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/autorelease_item.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace tlk::test {
namespace {
namespace home_city_autorelease_test {

using namespace widgets::common_widgets;
using frontend::LaterScreens;
namespace ep = models::providers::event_provider;
namespace vp = models::providers::view_providers;
namespace nav = widgets::navigation_bloc;

// Common ground for the dialog tests. The store is the process-wide container, so what one test
// sets stays for the next one unless a SetUp puts it back; a subclass that reads further providers
// resets those itself, as AutoRelease does.
class GameDialogFixture : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        LaterScreens::instance().clear();
        // An error left by an earlier test would otherwise turn up in raised().
        store().read(models::providers::error_provider::errorProvider).set({});
    }

    static frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }

    // The calls since the last reset, oldest first, without M91, which fetches asset files, and
    // without M93. The exact lists the tests compare therefore do not depend on which pictures or
    // texts a dialog loads.
    std::vector<FakeCall> calls() const {
        std::vector<FakeCall> out;
        for (auto& c : fake.calls())
            if (c.name != "M91" && c.name != "M93") out.push_back(c);
        return out;
    }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& c : calls()) names.push_back(c.name);
        return names;
    }

    // Empty as long as nothing was raised since SetUp, which is how the tests tell a quiet failure
    // from a reported one.
    QString raised() { return store().read(models::providers::error_provider::errorProvider).value().errorDescription; }
};

class HomeCity : public GameDialogFixture {
protected:
    // Opens the dialog by its registry name and returns the newest open one, or null if none came
    // up, so that a test can assert on it before using it.
    OverlayDialog* open() {
        LaterScreens::instance().openDialog(LaterScreens::kHomeCityDialog, window.get());
        QCoreApplication::processEvents();  // lays the panel out
        return openDialogs().isEmpty() ? nullptr : openDialogs().last();
    }
};

TEST_F(HomeCity, FourCitiesWithTheirResourcesAndRoutes) {
    OverlayDialog* dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->panel()->size(), QSize(950, 550));
    EXPECT_EQ(dialog->findChild<QLabel*>("header")->text(), "Full map unlocked!");
    EXPECT_EQ(dialog->findChild<QLabel*>("body")->text(),
              "There are plenty of fish in the the sea! But first, choose your home city!");
    // findChild without a name matches a push button at any depth, so this rules out a close
    // button too.
    EXPECT_FALSE(dialog->findChild<QPushButton*>());
    const struct {
        const char* code;
        const char* name;
        const char* resource;
        const char* routes;
    } cities[] = {{"AL", "Alderon", "Aluminium (AL)", "2"},
                  {"CU", "Cudworth", "Copper(CU)", "2"},
                  {"FE", "Fengxiang", "Iron(FE)", "3"},
                  {"TI", "Tijuana", "Titanium(TI)", "2"}};
    // Starting at -1 lets a first tile at y 0 pass. Each tile must then lie strictly below the one
    // before, which fixes the order AL, CU, FE, TI from top to bottom.
    int lastTop = -1;
    for (const auto& city : cities) {
        SCOPED_TRACE(city.code);
        auto* tile = dialog->findChild<QWidget*>(QString("city_") + city.code);
        ASSERT_TRUE(tile);
        EXPECT_EQ(tile->findChild<QLabel*>("name")->text(), city.name);
        // The accessible name carries the bare value; the visible text is only required to contain
        // the prefix.
        EXPECT_EQ(tile->findChild<QLabel*>("resource")->accessibleName(), city.resource);
        EXPECT_TRUE(tile->findChild<QLabel*>("resource")->text().contains("Resource: "));
        EXPECT_EQ(tile->findChild<QLabel*>("routes")->accessibleName(), city.routes);
        EXPECT_GT(tile->mapTo(dialog, QPoint()).y(), lastTop);
        lastTop = tile->mapTo(dialog, QPoint()).y();
    }
    // A click beside it does nothing.
    QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
    // Unlike the auto-release dialog, which the same click closes, this one stays open.
    EXPECT_EQ(openDialogs(), QList<OverlayDialog*>{dialog});
    EXPECT_TRUE(calls().empty());
}

TEST_F(HomeCity, PointingAtACityMarksItOnTheMap) {
    OverlayDialog* dialog = open();
    auto* map = dialog->findChild<QWidget*>("map");
    auto* tile = dialog->findChild<QWidget*>("city_CU");
    EXPECT_EQ(map->accessibleName(), "assets/images/game/mala-mapa.png");
    // The event is sent straight to the tile, so the result does not depend on where the real
    // pointer is. The three points are the local, scene and global positions.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tile, &enter);
    EXPECT_EQ(map->accessibleName(), "assets/images/game/mala-mapa-cu.png");
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile, &leave);
    EXPECT_EQ(map->accessibleName(), "assets/images/game/mala-mapa.png");
}

TEST_F(HomeCity, ChoosingACityGoesToSeaAndHome) {
    // Each starting value differs from the one expected after the choice (menu 3 to 1, shop to
    // home, chat flag false to true, count 4 to 0), so a step the dialog left out would show.
    store().read(nav::activeMenuProvider).set(3);
    store().read(nav::navigationProvider).set(nav::NavigationEvents::ShopPageClickEvent);
    store().read(ep::canHideChatProvider).set(false);
    store().read(ep::eventCountProvider).setInventoryCount(4);
    fake.reset();  // the count's own reloads are not the dialog's
    fake.serveAssets();
    fake.push("M55", "OK");
    // An error answer to M76 must not stop the choice: M28 still follows, nothing is raised and
    // the dialog closes.
    fake.push("M76", "no such eco-system");
    OverlayDialog* dialog = open();
    QTest::mouseClick(dialog->findChild<QWidget*>("city_TI"), Qt::LeftButton);
    const auto log = calls();
    // Asserted, not just expected, because the lines below index three entries of the log.
    ASSERT_EQ(callNames(), (std::vector<std::string>{"M55", "M76", "M28"}));
    EXPECT_EQ(log[0].args.at(0), "TI");
    EXPECT_EQ(log[1].args.at(0), "2");
    // Arguments are optional strings; a null and an empty one both pass here.
    EXPECT_EQ(log[2].args.at(0).value_or(""), "");
    EXPECT_EQ(store().read(nav::activeMenuProvider).value(), 1);
    EXPECT_EQ(store().read(nav::navigationProvider).value(), nav::NavigationEvents::HomePageClickedEvent);
    EXPECT_TRUE(store().read(ep::canHideChatProvider).value());
    EXPECT_EQ(store().read(ep::eventCountProvider).value().inventoryCounter, 0);
    EXPECT_EQ(raised(), "");
    EXPECT_TRUE(openDialogs().isEmpty());
}

TEST_F(HomeCity, ARefusedChoiceShowsTheErrorAndClosesWithoutGoingToSea) {
    store().read(nav::activeMenuProvider).set(3);
    fake.push("M55", "city code must be one of AL, CU, FE, TI");
    OverlayDialog* dialog = open();
    QTest::mouseClick(dialog->findChild<QWidget*>("city_AL"), Qt::LeftButton);
    // Anything but success from M55 ends the chain: neither M76 nor M28 is sent, and the menu
    // keeps the 3 set above.
    EXPECT_EQ(callNames(), std::vector<std::string>{"M55"});
    EXPECT_EQ(raised(), "city code must be one of AL, CU, FE, TI");
    EXPECT_EQ(store().read(nav::activeMenuProvider).value(), 3);
    EXPECT_TRUE(openDialogs().isEmpty());
}

// An auto-release list as M32 answers it.
std::string releaseList(bool troutSet, bool ropeSet = false) {
    // TROUT comes first and ROPE second, so tiles()[0] is the trout. releaseList(true) marks the
    // trout alone, and ROPE has an empty image path.
    return std::string(R"([{"Code":"TROUT","Label":"Trout","Image":"fishes/13-trout.png","IsAutoReleaseSet":)") +
           (troutSet ? "true" : "false") + R"(},{"Code":"ROPE","Label":"Rope","Image":"","IsAutoReleaseSet":)" +
           (ropeSet ? "true" : "false") + "}]";
}

class AutoRelease : public GameDialogFixture {
protected:
    void SetUp() override {
        GameDialogFixture::SetUp();
        // Empties the list in the shared store, so that a dialog opened before a read starts
        // without tiles.
        store().read(vp::autoreleaseDataProvider).fillData({});
    }

    OverlayDialog* open() {
        LaterScreens::instance().openDialog(LaterScreens::kAutoReleaseDialog, window.get());
        QCoreApplication::processEvents();  // lays the panel out
        return openDialogs().isEmpty() ? nullptr : openDialogs().last();
    }

    // Looks the grid up anew on each call; fetch the tiles again after a read instead of keeping
    // old pointers. The cast is unchecked and relies on this grid holding nothing but
    // AutoReleaseItems.
    static std::vector<AutoReleaseItem*> tiles(OverlayDialog* dialog) {
        std::vector<AutoReleaseItem*> out;
        for (QWidget* tile : dialog->findChild<TileGrid*>("autoReleaseGrid")->tiles())
            out.push_back(static_cast<AutoReleaseItem*>(tile));
        return out;
    }

    // Push an M32 answer before calling this. A failed ASSERT here marks the test as failed but
    // returns from this function alone, so the caller goes on.
    static void load() { ASSERT_TRUE(api::FetchDataApi().getAutoReleaseData()); }
};

TEST_F(AutoRelease, TwoClicksSetAndClearAndTheTileFollowsEachRead) {
    fake.push("M32", releaseList(false));
    load();
    OverlayDialog* dialog = open();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->panel()->size(), QSize(600, 500));
    EXPECT_EQ(dialog->findChild<QLabel*>("header")->text(), "Auto release settings");
    EXPECT_EQ(dialog->findChild<QLabel*>("content")->text(), "Set the items you want to auto release");
    ASSERT_EQ(tiles(dialog).size(), 2u);
    EXPECT_FALSE(tiles(dialog)[0]->findChild<QWidget*>("badge"));
    EXPECT_EQ(tiles(dialog)[0]->findChild<AutoSizeLabel*>("label")->text(), "Trout");

    // The first round switches the trout on through M33, the second switches it off through M34.
    for (bool set : {true, false}) {
        SCOPED_TRACE(set);
        // The tile must take its state from this answer, not from the click.
        fake.push("M32", releaseList(set));
        // A QPointer becomes null when its object is destroyed, so the check after the click shows
        // that the handler did not delete the tile while it was still handling the event.
        QPointer<AutoReleaseItem> clicked = tiles(dialog)[0];
        QTest::mouseClick(clicked, Qt::LeftButton, {}, clicked->cardRect().center());
        // The switch is sent at once, the read after the click returned.
        EXPECT_EQ(calls().back().name, set ? "M33" : "M34");
        EXPECT_EQ(calls().back().args.at(0), "TROUT");
        EXPECT_TRUE(clicked);
        // Runs the read that the click left queued.
        QCoreApplication::processEvents();
        EXPECT_EQ(calls().back().name, "M32");
        ASSERT_EQ(tiles(dialog).size(), 2u);
        EXPECT_EQ(tiles(dialog)[0]->isSet(), set);
        EXPECT_EQ(bool(tiles(dialog)[0]->findChild<QWidget*>("badge")), set);
        EXPECT_FALSE(tiles(dialog)[1]->isSet());
        // processEvents does not carry out deferred deletions; this frees replaced widgets before
        // the next round.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // One read from load(), then a switch and a read for each of the two clicks: 1 + 2 x 2 = 5
    // calls.
    EXPECT_EQ(callNames(), (std::vector<std::string>{"M32", "M33", "M32", "M34", "M32"}));
}

TEST_F(AutoRelease, OpenedBeforeTheReadItShowsThePreviousListUntilItLands) {
    OverlayDialog* dialog = open();
    EXPECT_TRUE(tiles(dialog).empty());
    auto* grid = dialog->findChild<QWidget*>("autoReleaseList");
    EXPECT_EQ(grid->height(), 350);
    // From top to bottom: the text, the list, the close button.
    EXPECT_LT(dialog->findChild<QLabel*>("content")->mapTo(dialog, QPoint()).y(), grid->mapTo(dialog, QPoint()).y());
    EXPECT_LT(grid->mapTo(dialog, QPoint()).y(),
              dialog->findChild<QPushButton*>("closeButton")->mapTo(dialog, QPoint()).y());
    fake.push("M32", releaseList(true, true));
    // The dialog is already open, so its grid has to follow the provider without being opened
    // again.
    load();
    ASSERT_EQ(tiles(dialog).size(), 2u);
    EXPECT_TRUE(tiles(dialog)[1]->isSet());
}

TEST_F(AutoRelease, CloseAndAClickBesideCloseIt) {
    for (bool outside : {false, true}) {
        OverlayDialog* dialog = open();
        if (outside)
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
        else
            dialog->findChild<QPushButton*>("closeButton")->click();
        EXPECT_TRUE(openDialogs().isEmpty()) << outside;
        // Frees the closed dialog before the next round opens another.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace home_city_autorelease_test
}  // namespace
}  // namespace tlk::test
