// The inventory screen in its page: header, chips, tier sections, the item
// ring and its flows, against scripted M28 views and M30 answers.
#include "inventory_screen/inventory_screen_fixture.h"

#include "later_screens.h"
#include "notification_audio.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/inventory/inventory_info_bar.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QThreadPool>

#include <functional>
#include <thread>

namespace tlk::test {
namespace {

using namespace std::chrono_literals;
using widgets::common_widgets::OverlayDialog;
namespace cp = models::providers::city_providers;
namespace gp = models::providers::game_data_provider;
using Type = models::backend::inventory_content_data::Type;

// Content is a string that itself holds JSON, not a nested object. An empty errorDescription goes
// with the success path that the order test expects.
const std::string kOk = R"({"errorDescription":"","Content":"{}"})";

// Builds the same type as a recorded call's arguments, so that the two compare directly.
std::vector<std::optional<std::string>> args(std::initializer_list<const char*> list) {
    std::vector<std::optional<std::string>> out;
    for (const char* a : list) out.emplace_back(a);
    return out;
}

class InventoryScreen : public InventoryScreenFixture {
protected:
    widgets::common_widgets::StickySectionList& sections() const { return *list().sectionList(); }
    // A bar exists for a tier with at least one item of a shown type, even when that tier is
    // collapsed.
    bool hasBar(const QString& tier) const { return sections().bar(tier) != nullptr; }
    // isVisibleTo asks whether the label would show if the list did, so the result does not depend
    // on the window being on screen.
    bool showsEmptyText() const { return list().findChild<QLabel*>("emptyText")->isVisibleTo(&list()); }
    QLabel* capacity() const { return list().findChild<QLabel*>("capacity"); }
    QComboBox* cityChoice() const { return list().findChild<QComboBox*>("cityChoice"); }

    void settle() { DialogFixture::settle(false); }

    // The name may sit on the overlay or on the panel inside it, so both are tried.
    OverlayDialog* dialogNamed(const QString& name) {
        for (OverlayDialog* d : openDialogs())
            if (d->objectName() == name || (d->panel() && d->panel()->objectName() == name)) return d;
        return nullptr;
    }

    // The price dialog that a ring entry opened (the top dialog, not the ring).
    OverlayDialog* priceDialog() {
        // Recognised by its price field, so one helper serves both the listing and the bid dialog.
        // Null means that neither is open.
        for (OverlayDialog* d : openDialogs())
            if (d->findChild<QLineEdit*>("priceField")) return d;
        return nullptr;
    }
};

// The page is built before any content is published, and each case then replaces the view, so this
// also covers going from one state to another on a living page.
TEST_F(InventoryScreen, BodyFollowsContentFiltersAndCollapse) {
    auto& store = frontend::globalStateContainer();
    showPage();
    struct Case {
        const char* name;
        std::string view;
        std::vector<Type> hidden;
        bool emptyText;
        std::vector<QString> bars;
        std::vector<std::string> tiles;
    };
    // Tier 2 holds two types on purpose: hiding fish removes tier 1 whole, while tier 2 keeps its
    // bar as long as one of its items is shown.
    const auto mixed = inventoryView("AL", "Alderon", 3, 12,
                                     {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 2, "EQUIPMENT"),
                                      inventoryItem("worm", 2, "BAIT")});
    // BAIT is not among the types that can be hidden. With all four hidden, "pike" and "rod" go,
    // but "worm" stays and keeps the bar of tier 2.
    const std::vector<Type> all{Type::EQUIPMENT, Type::FISH, Type::SALVAGE, Type::RESOURCE};
    const std::vector<Case> cases{
        {"no items", inventoryView("AL", "Alderon", 0, 12, {}), {}, true, {}, {}},
        {"no item list", inventoryView("AL", "Alderon", 0, 12, {}, false), {}, true, {}, {}},
        {"every type shown", mixed, {}, false, {"1", "2"}, {"pike", "rod", "worm"}},
        {"fish hidden", mixed, {Type::FISH}, false, {"2"}, {"rod", "worm"}},
        {"all four hidden keep the unknown type", mixed, all, false, {"2"}, {"worm"}},
        {"all four hidden",
         inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 2, "EQUIPMENT")}),
         all, false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the load, so that the checks below see the new view under the new filter and
        // not under the one from the previous case.
        store.read(inv::invTypeVisibility).set(c.hidden);
        load(c.view);
        // The text depends on the content, not on the filter: an empty or absent item list shows
        // it, while a list whose items are all hidden shows neither text nor bars.
        EXPECT_EQ(showsEmptyText(), c.emptyText);
        if (c.emptyText) {
            EXPECT_EQ(list().findChild<QLabel*>("emptyText")->text(), "No items in inventory");
        }
        // Each tier is compared with the expected list in both directions, so a bar left over from
        // the previous case fails as well as a missing one.
        for (const char* tier : {"1", "2"})
            EXPECT_EQ(hasBar(tier), std::find(c.bars.begin(), c.bars.end(), tier) != c.bars.end()) << tier;
        for (const char* code : {"pike", "rod", "worm"})
            EXPECT_EQ(tile(code) != nullptr, std::find(c.tiles.begin(), c.tiles.end(), code) != c.tiles.end())
                << code;
        auto* chips = list().findChild<widgets::common_widgets::FilterChips*>("typeChips");
        ASSERT_TRUE(chips);
        // The four chips are there in each case, even with no items, so a hidden type can be
        // brought back.
        for (const char* chip : {"Equipment", "Fish", "Salvage", "Resource"}) EXPECT_TRUE(chips->chip(chip));
        // A selected chip means a shown type, the reverse of the stored list, which holds the
        // hidden ones.
        EXPECT_EQ(chips->isSelected("Fish"),
                  std::find(c.hidden.begin(), c.hidden.end(), Type::FISH) == c.hidden.end());
    }
}

// The store's two lists name what is hidden or collapsed, despite the word visibility in their
// names. Both start empty, so the first click adds an entry and the second removes it.
TEST_F(InventoryScreen, ChipsAndTierHeadersToggleTheProcessWideChoices) {
    auto& store = frontend::globalStateContainer();
    load(inventoryView("AL", "Alderon", 3, 12,
                       {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 2, "EQUIPMENT")}));
    showPage();
    auto* chips = list().findChild<widgets::common_widgets::FilterChips*>("typeChips");
    QTest::mouseClick(chips->chip("Fish"), Qt::LeftButton);
    EXPECT_EQ(store.read(inv::invTypeVisibility).value(), std::vector<Type>{Type::FISH});
    // Hiding the only type in a tier takes its bar away, unlike collapsing the tier further down,
    // which keeps the bar so that it can be clicked again.
    EXPECT_FALSE(hasBar("1"));
    EXPECT_FALSE(chips->isSelected("Fish"));
    QTest::mouseClick(chips->chip("Fish"), Qt::LeftButton);
    EXPECT_TRUE(store.read(inv::invTypeVisibility).value().empty());
    ASSERT_TRUE(tile("pike"));

    // Collapsing tier 1 stores the number 1 and removes the tile of "pike"; "rod" in tier 2 is not
    // touched.
    QTest::mouseClick(sections().bar("1"), Qt::LeftButton);
    EXPECT_EQ(store.read(inv::tierVisibility).value(), std::vector<std::int64_t>{1});
    EXPECT_TRUE(hasBar("1")) << "a collapsed tier keeps its header";
    EXPECT_FALSE(tile("pike"));
    EXPECT_TRUE(tile("rod"));
    EXPECT_EQ(qobject_cast<QLabel*>(sections().bar("1"))->text(), "Tier 1");
    QTest::mouseClick(sections().bar("1"), Qt::LeftButton);
    EXPECT_TRUE(store.read(inv::tierVisibility).value().empty());
    EXPECT_TRUE(tile("pike")) << "a click opens it again";
}

TEST_F(InventoryScreen, HeaderShowsLocationCapacityAndTheCityChoiceWhereItBelongs) {
    auto& store = frontend::globalStateContainer();
    showPage();
    struct Capacity {
        double current;
        double maximum;
        const char* text;
        bool red;
    };
    // The limit itself counts as full: 12 of 12 is red like 12.5 of 12, and 3 of 12 is not. The
    // current figure has two decimals and the maximum is printed without any, as in "12.50/12".
    for (const Capacity& c : {Capacity{12.5, 12, "12.50/12", true}, Capacity{3, 12, "3.00/12", false},
                              Capacity{12, 12, "12.00/12", true}}) {
        SCOPED_TRACE(c.text);
        load(inventoryView("AL", "Alderon", c.current, c.maximum, {inventoryItem("pike", 1, "FISH")}));
        EXPECT_EQ(capacity()->text(), c.text);
        EXPECT_EQ(capacity()->palette().color(QPalette::WindowText) == QColor(0xFF, 0x52, 0x52), c.red);
    }
    EXPECT_EQ(list().findChild<QLabel*>("inventoryTitle")->text(), "Inventory at: Alderon:");

    struct City {
        const char* name;
        const char* code;
        const char* label;
        bool canSee;
        std::optional<QString> chosen;
        bool shown;
        QString value;  // "" for the hint
    };
    // The choice shows only when cities are open and the location is not the lake. Its text needs
    // both a chosen city and a label that belongs to a city: "Cuv" belongs to none, so the hint
    // stays although CU is chosen.
    const std::vector<City> cities{
        {"the lake", "SAT-LAKE", "Lake", true, std::nullopt, false, ""},
        {"cities not open yet", "AL", "Alderon", false, std::nullopt, false, ""},
        {"a city, none chosen", "AL", "Alderon", true, std::nullopt, true, ""},
        {"a chosen city", "FE", "Fengxiang", true, QString("FE"), true, "Fengxiang"},
        {"a label of no city", "CU", "Cuv", true, QString("CU"), true, ""},
    };
    for (const City& c : cities) {
        SCOPED_TRACE(c.name);
        // Both providers are set before the load, so the header checked below is the one for the
        // new view together with the new choice.
        store.read(gp::canSeeCitiesProvider).set(c.canSee);
        store.read(cp::cityProvider).set(c.chosen);
        load(inventoryView(c.code, c.label, 1, 12, {inventoryItem("pike", 1, "FISH")}), c.code);
        EXPECT_EQ(cityChoice()->isVisibleTo(&list()), c.shown);
        // A hidden choice has no text worth checking.
        if (!c.shown) continue;
        EXPECT_EQ(cityChoice()->currentText(), c.value);
        EXPECT_EQ(cityChoice()->placeholderText(), "Select city");
    }
}

TEST_F(InventoryScreen, ChoosingACityReloadsItAndScrollsToTheTop) {
    std::vector<nlohmann::ordered_json> many;
    // 60 items in three tiers of 20: i = 0 to 19 give tier 1, 20 to 39 tier 2 and 40 to 59 tier 3.
    // That makes the list long enough to be scrolled before the city changes.
    for (int i = 0; i < 60; ++i) many.push_back(inventoryItem("fish" + std::to_string(i), 1 + i / 20, "FISH"));
    load(inventoryView("AL", "Alderon", 3, 12, many));
    showPage();
    sections().verticalScrollBar()->setValue(400);
    // Queued ahead of the choice, because choosing a city fetches its content straight away.
    fake.push("M28", inventoryView("FE", "Fengxiang", 1, 12, {inventoryItem("pike", 1, "FISH")}));
    const int before = static_cast<int>(callsOf("M28").size());
    // Emits the signal that a user's pick would send, here for the entry at index 2, which is FE.
    // Emitting it does not move the combo box's own index, so the text checked at the end has to
    // come from the screen's reaction.
    cityChoice()->activated(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(frontend::globalStateContainer().read(cp::cityProvider).value(), std::optional<QString>("FE"));
    const auto m28 = callsOf("M28");
    // One more call than before: the change of city must not fetch twice.
    ASSERT_EQ(static_cast<int>(m28.size()), before + 1);
    EXPECT_EQ(m28.back().args, args({"FE"}));
    EXPECT_EQ(sections().verticalScrollBar()->value(), 0);
    EXPECT_TRUE(tile("pike"));
    EXPECT_EQ(cityChoice()->currentText(), "Fengxiang");
}

// Listing and bid are in the ring whatever the flags say, and a flag only swaps their icon. The
// other entries appear only when allowed, and the order stays fixed: meld, listing, drop,
// autorelease, recycle, equip, bid.
TEST_F(InventoryScreen, RingEntriesFollowTheFlags) {
    struct Entry {
        const char* name;
        const char* tooltip;
        const char* icon;
    };
    const Entry listingOff{"listing", "Create listing", "listing-non-active.png"};
    const Entry bidOff{"bid", "Make new bid", "bidding-non-active.png"};
    struct Case {
        const char* name;
        std::string options;
        std::vector<Entry> entries;
    };
    // Autorelease depends on two flags: isAutoReleasable alone adds nothing, and only together
    // with isDroppable does the entry appear. isAutoReleaseSet then picks the active icon. The
    // recycle flag is matched by exact case, with a capital I.
    const std::vector<Case> cases{
        {"nothing allowed", options({}), {listingOff, bidOff}},
        {"market", options({"isListable", "isBidable"}),
         {{"listing", "Create listing", "listing-active.png"}, {"bid", "Make new bid", "bidding-active.png"}}},
        {"releasable but not droppable", options({"isAutoReleasable", "isAutoReleaseSet"}), {listingOff, bidOff}},
        {"droppable, release off", options({"isDroppable", "isAutoReleasable"}),
         {listingOff,
          {"drop", "Drop item", "drop-active.png"},
          {"autorelease", "Set autorelease", "auto-release.png"},
          bidOff}},
        {"everything",
         R"({"isMeldable":true,"isListable":true,"isDroppable":true,"isAutoReleasable":true,"isAutoReleaseSet":true,)"
         R"("IsRecycleable":true,"isEquipable":true,"isBidable":true,"melds":[{"meldCode":"m1","isEnabled":true}]})",
         {{"meld", "Meld item", "meld-active.png"},
          {"listing", "Create listing", "listing-active.png"},
          {"drop", "Drop item", "drop-active.png"},
          {"autorelease", "Set autorelease", "auto-release-active.png"},
          {"recycle", "Recycle item", "recycle.png"},
          {"equip", "Equip item", "canupgrade.png"},
          {"bid", "Make new bid", "bidding-active.png"}}},
        {"lower-case recycle flag is not the backend's", options({"isRecycleable"}), {listingOff, bidOff}},
    };
    showPage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pushed before the load, because the options are read when the tile is built and not when
        // the ring opens.
        fake.push("M30", c.options);
        load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH")}));
        OverlayDialog* ring = openRing("pike");
        ASSERT_TRUE(ring);
        const auto views = entries(ring);
        // Stops here on a different size, since the loop indexes both lists with the same counter.
        ASSERT_EQ(views.size(), c.entries.size());
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i]->objectName(), QString("ring:") + c.entries[i].name);
            EXPECT_EQ(views[i]->item().tooltipText, c.entries[i].tooltip);
            EXPECT_EQ(views[i]->item().icon, QString("assets/icons/") + c.entries[i].icon);
        }
        ring->close();
        // Deferred deletions are not run by a plain processEvents() here, so they are sent by
        // hand. The closed ring must be gone before the next case counts the open dialogs.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Follows the total of M30 calls: the first build reads three items, the rebuild after collapsing
// tier 1 reads all three again, which makes 6, and the rebuild without fish reads "rod" and "ore",
// which makes 8.
TEST_F(InventoryScreen, OptionsAreReadPerBuildAtTheShownLocationAlsoWhenCollapsed) {
    load(inventoryView("CU", "Cudworth", 3, 12, {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 1, "EQUIPMENT"),
                                                  inventoryItem("ore", 2, "RESOURCE")}),
         "CU");
    showPage();
    auto m30 = callsOf("M30");
    ASSERT_EQ(m30.size(), 3u);
    EXPECT_EQ(m30[0].args, args({"CU", "pike"})) << "location first";
    EXPECT_EQ(m30[2].args, args({"CU", "ore"}));
    frontend::globalStateContainer().read(inv::tierVisibility).set({1});
    EXPECT_EQ(callsOf("M30").size(), 6u) << "a collapsed tier reads its options too";
    frontend::globalStateContainer().read(inv::invTypeVisibility).set({Type::FISH});
    m30 = callsOf("M30");
    ASSERT_EQ(m30.size(), 8u) << "a hidden type is not read";
    // Calls 0 to 5 belong to the first two builds, so index 6 is the first read of the third. It
    // is "rod", as "pike" is now hidden.
    EXPECT_EQ(m30[6].args, args({"CU", "rod"}));
}

TEST_F(InventoryScreen, FirstBuildReadsOptionsOnlyNearTheView) {
    std::vector<nlohmann::ordered_json> items;
    // 2000 items over nine tiers: 2000 / 9 is 222 with 2 left over, so tiers 1 and 2 hold 223
    // items and the other seven 222.
    for (int i = 0; i < 2000; ++i) items.push_back(inventoryItem("i" + std::to_string(i), 1 + i % 9, "FISH"));
    load(inventoryView("AL", "Alderon", 3, 12, items));
    showPage();
    auto& list = sections();
    // The build margin extends the viewport on both sides, so a section just outside the visible
    // part still counts as near.
    const int low = -widgets::common_widgets::StickySectionList::kBuildMargin;
    const int high = list.viewport()->height() + widgets::common_widgets::StickySectionList::kBuildMargin;
    std::size_t near = 0;
    for (int tier = 1; tier <= 9; ++tier) {
        QWidget* bar = list.bar(QString::number(tier));
        ASSERT_TRUE(bar);
        const int contentTop = bar->y() + bar->height();
        // A section counts as a whole or not at all, judged by where its content starts, right
        // under its bar. The second term adds the one extra item of tiers 1 and 2.
        if (contentTop <= high && contentTop >= low) near += 2000 / 9 + (tier <= 2000 % 9 ? 1 : 0);
    }
    // These two bounds keep the comparison below meaningful: with none or all of the items near,
    // it would not show that reads are limited to the view.
    EXPECT_GT(near, 0u);
    EXPECT_LT(near, 2000u);
    EXPECT_EQ(callsOf("M30").size(), near);
}

TEST_F(InventoryScreen, UnreadableOptionsGiveTheTwoInactiveEntriesOnly) {
    showPage();
    // Four ways to be unreadable: null, an array, text that is not JSON, and an object whose flag
    // is a string instead of a boolean. In the last one "yes" does not count as true.
    for (const char* answer : {"null", "[]", "not json", R"({"isListable":"yes"})"}) {
        SCOPED_TRACE(answer);
        fake.push("M30", answer);
        load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH")}));
        OverlayDialog* ring = openRing("pike");
        ASSERT_TRUE(ring);
        const auto views = entries(ring);
        ASSERT_EQ(views.size(), 2u);
        EXPECT_EQ(views[0]->item().icon, "assets/icons/listing-non-active.png");
        EXPECT_EQ(views[1]->item().icon, "assets/icons/bidding-non-active.png");
        // Counted once the ring is open, so only calls made by choosing the inactive entry could
        // change the number.
        const auto calls = fake.calls().size();
        choose(ring, "listing");
        EXPECT_EQ(fake.calls().size(), calls);
        EXPECT_FALSE(priceDialog());
    }
}

TEST_F(InventoryScreen, InactiveEntriesAndCancelledDialogsCallNothing) {
    showPage();
    // One pushed answer serves all four rounds, because neither cancelling nor clicking beside the
    // dialog rebuilds the tile. A rebuild would read the default "{}" and leave both entries
    // inactive.
    fake.push("M30", options({"isListable", "isBidable"}));
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH")}));
    for (const char* entry : {"listing", "bid"}) {
        for (bool cancel : {true, false}) {
            SCOPED_TRACE(std::string(entry) + (cancel ? " cancelled" : " clicked beside"));
            OverlayDialog* ring = openRing("pike");
            ASSERT_TRUE(ring);
            choose(ring, entry);
            OverlayDialog* dialog = priceDialog();
            ASSERT_TRUE(dialog);
            // Taken with the dialog already open, so the comparison covers just the way it is
            // closed.
            const auto calls = fake.calls().size();
            if (cancel) dialog->findChild<QPushButton*>("cancelButton")->click();
            else QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(5, 5));
            QCoreApplication::processEvents();
            // Lets any work that was started in the background finish, so that a late call would
            // be counted too.
            settle();
            EXPECT_EQ(fake.calls().size(), calls);
            EXPECT_FALSE(priceDialog());
        }
    }
}

// Both entries share one path: the price dialog prepares the order with its own command, M48 or
// M50, then M54 sends it, and an info dialog and a sound report the result.
TEST_F(InventoryScreen, ListingAndBidRunThePriceOrders) {
    // The prefix is put in front of the sound's file name, which gives the path expected in the
    // M99 call below.
    frontend::NotificationAudio::instance().setPrefix("audio/");
    for (const char* name : {"M48", "M50", "M54", "M99", "M101"}) fake.setDefault(name, kOk);
    // A default and not a pushed answer, so the options stay the same however often the tile is
    // rebuilt during the two orders.
    fake.setDefault("M30", options({"isListable", "isBidable"}));
    load(inventoryView("TI", "Tijuana", 3, 12, {inventoryItem("pike", 1, "FISH")}), "TI");
    showPage();
    struct Case {
        const char* entry;
        const char* prepare;
        const char* header;
    };
    for (const Case& c : {Case{"listing", "M48", "Listing created successfully"},
                          Case{"bid", "M50", "Listing for offer created successfully"}}) {
        SCOPED_TRACE(c.entry);
        OverlayDialog* ring = openRing("pike");
        ASSERT_TRUE(ring);
        choose(ring, c.entry);
        OverlayDialog* dialog = priceDialog();
        ASSERT_TRUE(dialog);
        dialog->findChild<QLineEdit*>("quantityField")->setText("2");
        dialog->findChild<QLineEdit*>("priceField")->setText("5000");
        dialog->findChild<QPushButton*>("confirmButton")->click();
        // Read before settle(): the preparation has already run inside the click, on the GUI
        // thread. Its arguments are location, item code, quantity and price, in that order.
        const auto prepared = callsOf(c.prepare);
        ASSERT_EQ(prepared.size(), 1u);
        EXPECT_EQ(prepared[0].args, args({"TI", "pike", "2", "5000"}));
        EXPECT_EQ(prepared[0].thread, threadName()) << "prepared on the GUI thread";
        // The sending happens on a worker, so its call and the info dialog can be checked only
        // after this wait.
        settle();
        const auto sent = callsOf("M54");
        ASSERT_FALSE(sent.empty());
        EXPECT_NE(sent.back().thread, threadName()) << "sent from a worker";
        OverlayDialog* info = dialogNamed("infoDialog");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->findChild<QLabel*>("header")->text(), c.header);
        EXPECT_FALSE(callsOf("M99").empty());
        // Calls add up over both rounds, so the latest one is compared here, whereas M48 and M50
        // each belong to one round and must occur exactly once.
        EXPECT_EQ(callsOf("M99").back().args, args({"audio/market_sucess.mp3"}));
        info->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// The ring stays open when its item disappears, so the flow has to look the item up again when an
// entry is chosen, and end quietly when it is gone.
TEST_F(InventoryScreen, AFlowWhoseItemLeftTheContentOpensNothing) {
    fake.setDefault("M30", options({"isListable", "isBidable"}));
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 1, "FISH")}));
    showPage();
    for (const char* entry : {"listing", "bid"}) {
        SCOPED_TRACE(entry);
        // Puts "pike" back for each round, since the round before ended with content that lacks
        // it.
        load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 1, "FISH")}));
        OverlayDialog* ring = openRing("pike");
        ASSERT_TRUE(ring);
        // The poll refetches the content while the ring is open.
        load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("rod", 1, "FISH")}));
        // Counted after the refetch, whose own M28 and M30 calls would otherwise look like calls
        // of the flow.
        const auto calls = fake.calls().size();
        choose(ring, entry);
        EXPECT_FALSE(priceDialog());
        EXPECT_EQ(fake.calls().size(), calls);
        EXPECT_FALSE(tile("pike"));
    }
}

TEST_F(InventoryScreen, AutoReleaseSwitchesAndTheRebuildShowsTheNewState) {
    fake.setDefault("M33", "OK");
    fake.setDefault("M34", "OK");
    // Taken by the first build. The answer for the rebuild is pushed only after the ring is open,
    // so each build gets the state meant for it.
    fake.push("M30", options({"isDroppable", "isAutoReleasable"}));
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH")}));
    showPage();
    OverlayDialog* ring = openRing("pike");
    ASSERT_TRUE(ring);
    // The backend's next word, read by the rebuild after the switch.
    fake.push("M30", options({"isDroppable", "isAutoReleasable", "isAutoReleaseSet"}));
    choose(ring, "autorelease");
    ASSERT_EQ(callsOf("M33").size(), 1u);
    // The switch is sent with the item code alone, without a location.
    EXPECT_EQ(callsOf("M33")[0].args, args({"pike"}));
    EXPECT_EQ(list().selectedItemProvider().value(), std::optional<QString>("pike"));
    // One read for the first build and one for the rebuild after the switch; the second took the
    // answer in which autorelease is set.
    EXPECT_EQ(callsOf("M30").size(), 2u);
    // Removes the used ring, so that the next openRing() compares with a clean count of dialogs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    ring = openRing("pike");
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->findChild<rm::RadialMenuItemView*>("ring:autorelease")->item().icon,
              "assets/icons/auto-release-active.png");
    // The same entry now sends M34, because the rebuilt options say that autorelease is set. M33
    // therefore stays at one call.
    choose(ring, "autorelease");
    ASSERT_EQ(callsOf("M34").size(), 1u);
    EXPECT_EQ(callsOf("M34")[0].args, args({"pike"}));
    EXPECT_EQ(callsOf("M33").size(), 1u);
}

TEST_F(InventoryScreen, RingOpensAroundTheTileAndTheDimLayerAndLongPressCallNothing) {
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH"), inventoryItem("rod", 1, "FISH")}));
    showPage();
    // Taken after the first build, so selecting, opening the ring and closing it must all leave
    // the number unchanged.
    const auto calls = fake.calls().size();
    QWidget* pike = tile("pike");
    ASSERT_TRUE(pike);
    QTest::mousePress(pike, Qt::LeftButton, {}, QPoint(60, 40));
    // The hold is timed by the injected scheduler, so the test moves the clock by 500 ms instead
    // of waiting. The release that follows must not count as a click.
    scheduler.advance(500ms);
    QTest::mouseRelease(pike, Qt::LeftButton, {}, QPoint(60, 40));
    EXPECT_EQ(list().selectedItemProvider().value(), std::optional<QString>("pike"));
    EXPECT_TRUE(openDialogs().isEmpty()) << "a long press only selects";

    OverlayDialog* ring = openRing("pike");
    ASSERT_TRUE(ring);
    auto* detail = qobject_cast<rm::RadialMenuDetail*>(ring->panel());
    ASSERT_TRUE(detail);
    EXPECT_TRUE(detail->angles().wideRing) << "the top-left tile gets the quarter ring";
    // A quarter of a circle, pi / 2: a tile in the top-left corner has room for entries only to
    // its right and below.
    EXPECT_DOUBLE_EQ(detail->angles().sweep, rm::kPi / 2);
    EXPECT_EQ(list().selectedItemProvider().value(), std::optional<QString>("pike"));
    // A point on the dim layer away from the entries closes the ring; the clock is then moved on
    // so that timed closing steps can run.
    QTest::mouseClick(detail, Qt::LeftButton, {}, QPoint(1000, 600));
    scheduler.advance(2s);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(openDialogs().isEmpty());
    EXPECT_EQ(fake.calls().size(), calls);
}

TEST_F(InventoryScreen, LaterEntriesGoThroughTheRegistry) {
    // The item is meldable but "melds" is missing, which the flow must receive as an empty list
    // and not as an absent one.
    fake.setDefault("M30", R"({"isMeldable":true,"isDroppable":true,"IsRecycleable":true,"isEquipable":true})");
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 1, "FISH")}));
    showPage();
    OverlayDialog* ring = openRing("pike");
    // First with the registry as the program fills it, to see the real drop dialog open; only
    // afterwards are the four flows replaced by recorders.
    choose(ring, "drop");
    OverlayDialog* drop = dialogNamed("dropDialog");
    ASSERT_TRUE(drop) << "the drop flow is registered";
    drop->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    struct Opened {
        QString name;
        QVariantList args;
        QWidget* context;
    };
    std::vector<Opened> opened;
    auto& screens = frontend::LaterScreens::instance();
    for (const char* name : {inv::kInventoryMeldFlow, inv::kInventoryDropFlow, inv::kInventoryRecycleFlow,
                             inv::kInventoryInstallFlow})
        screens.registerDialog(name, [&opened, name](QWidget* context, const QVariantList& a) {
            opened.push_back({name, a, context});
        });
    for (const char* entry : {"meld", "drop", "recycle", "equip"}) {
        ring = openRing("pike");
        ASSERT_TRUE(ring);
        choose(ring, entry);
    }
    // The recorders refer to the local `opened`, so they leave the registry as soon as the clicks
    // are done.
    screens.clear();
    ASSERT_EQ(opened.size(), 4u);
    EXPECT_EQ(opened[0].name, inv::kInventoryMeldFlow);
    EXPECT_EQ(opened[3].name, inv::kInventoryInstallFlow);
    // Each flow gets the same three arguments, in this order: the location code, the item and its
    // options. The list itself is the context.
    for (const Opened& o : opened) {
        EXPECT_EQ(o.context, &list());
        ASSERT_EQ(o.args.size(), 3);
        EXPECT_EQ(o.args[0].toString(), "AL");
        EXPECT_EQ(o.args[1].value<inv::Item>().code, std::optional<std::string>("pike"));
        const auto options = o.args[2].value<inv::InventoryItemOptions>();
        EXPECT_TRUE(options.isMeldable.value_or(false));
        ASSERT_TRUE(options.melds) << "missing melds count as empty";
        EXPECT_TRUE(options.melds->empty());
    }
}

TEST_F(InventoryScreen, InfoButtonPinsTheItemWithItsMarkersReplaced) {
    load(inventoryView("AL", "Alderon", 3, 12, {inventoryItem("pike", 4, "FISH")}));
    showPage();
    // A reference to the provider, so value() below reads the pins as they are after the click.
    auto& pins = frontend::globalStateContainer().read(inv::infoInvItemsProvider);
    const auto reads = callsOf("M30").size();
    // The button lies inside the tile, but its click must not reach the tile as well: no ring may
    // open.
    tile("pike")->findChild<QAbstractButton*>("infoButton")->click();
    ASSERT_FALSE(pins.value().empty());
    const auto& pinned = pins.value().back();
    EXPECT_EQ(pinned.code, "pike");
    EXPECT_EQ(pinned.item.label, "Label pike");
    EXPECT_EQ(pinned.item.imagePath, "assets/fishes/05-zander.png");
    // The markers are replaced from the item's own figures: #VOL# becomes "Volume: 0.5" and #tier#
    // becomes "Tier: 4". The rest of the text stays as it was.
    EXPECT_EQ(pinned.item.description, "A catch. Volume: 0.5 Tier: 4");
    EXPECT_EQ(callsOf("M30").size(), reads) << "pinning rebuilds nothing";
    EXPECT_TRUE(openDialogs().isEmpty());
}

}  // namespace
}  // namespace tlk::test
