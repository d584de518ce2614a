// The inventory screen inside the inventory page on the test window: the
// content comes from scripted M28 views, the item options from scripted M30
// answers, and the store's inventory choices start cleared.
#pragma once

#include "api/fetch_data_api.h"
#include "dialogs/dialog_fixture.h"
#include "global_state_container.h"
#include "models/providers/city_providers.h"
#include "models/providers/error_provider.h"
#include "models/providers/game_data_provider.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/radial_menu/radial_menu.h"
#include "widgets/moduls/inventory/inventory_list.h"
#include "widgets/pages/pages.h"

#include <nlohmann/json.hpp>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTest>
#include <QVBoxLayout>

#include <string>
#include <vector>

namespace tlk::test {

namespace inv = widgets::moduls::inventory;
namespace rm = widgets::common_widgets::radial_menu;

// The ID is derived as tier * 1000 plus the length of the code, so "pike" in tier 1 gets 1004. It
// is not unique: "rod" and "ore" in tier 2 both get 2003, which is why the tests tell items apart
// by code. The markers in the description are there for the info button to replace.
inline nlohmann::ordered_json inventoryItem(const std::string& code, int tier, const std::string& type,
                                            int quantity = 3) {
    return {{"ID", tier * 1000 + static_cast<int>(code.size())},
            {"Code", code},
            {"Label", "Label " + code},
            {"Description", "A catch. #VOL# #tier#"},
            {"Image", "assets/fishes/05-zander.png"},
            {"Quantity", quantity},
            {"Tier", tier},
            {"XpValue", 5},
            {"Type", type},
            {"Volume", 0.5}};
}

// With `withList` false the "Items" key is left out altogether, which is a different answer from
// an empty vector, where the key holds an empty array.
inline std::string inventoryView(const std::string& code, const std::string& label, double current, double maximum,
                                 const std::vector<nlohmann::ordered_json>& items, bool withList = true) {
    nlohmann::ordered_json view{
        {"LocationCode", code}, {"LocationLabel", label}, {"MaxCapacity", maximum}, {"CurrentCapacity", current}};
    if (withList) view["Items"] = items;
    return view.dump();
}

// An options answer with the given flags true.
inline std::string options(std::initializer_list<const char*> flags) {
    // Starting from an object matters when no flag is given: a default-built value would dump as
    // "null", while this gives "{}", a readable answer that allows nothing.
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    for (const char* f : flags) o[f] = true;
    return o.dump();
}

// Content may be loaded before or after showPage(), but list(), tile() and openRing() go through
// `page` and need showPage() first.
class InventoryScreenFixture : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        auto& store = frontend::globalStateContainer();
        // These values sit in the global container and not in the fixture, so they are written
        // back before each test; a type or tier hidden by one test could otherwise hide tiles in
        // the next.
        store.read(inv::tierVisibility).set({});
        store.read(inv::invTypeVisibility).set({});
        store.read(models::providers::city_providers::cityProvider).set(std::nullopt);
        store.read(models::providers::game_data_provider::canSeeCitiesProvider).set(true);
        store.read(models::providers::error_provider::errorProvider).set({});
        // Answers each options read for which a test has pushed nothing.
        fake.setDefault("M30", options({}));
    }

    void TearDown() override {
        // The window owns the page through its layout, so the pointer is dropped and not deleted.
        page = nullptr;
        DialogFixture::TearDown();
    }

    // Publishes the view as the backend answers it for `location`.
    void load(const std::string& view, const QString& location = "AL") {
        // The answer must be queued before the fetch that takes it. `location` is the argument of
        // the call and does not change the view's own LocationCode, so a test for another place
        // passes both.
        fake.push("M28", view);
        ASSERT_TRUE(api::FetchDataApi().getInventoryData(location));
        QCoreApplication::processEvents();
    }

    // The inventory page on the window, with the screen the registry makes.
    inv::InventoryList& showPage() {
        // Call this once per test: the window takes one layout, and Qt refuses a second.
        page = new widgets::pages::Inventory(frontend::globalStateContainer());
        auto* column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        column->addWidget(page);
        QCoreApplication::processEvents();
        auto* list = page->findChild<inv::InventoryList*>("inventoryList");
        EXPECT_TRUE(list);
        return *list;
    }

    inv::InventoryList& list() const { return *page->findChild<inv::InventoryList*>("inventoryList"); }

    // Null when the tile is not built, which is how the tests see a hidden type, a collapsed tier
    // or an item that left the content.
    QWidget* tile(const std::string& code) const {
        return page->findChild<QWidget*>(QString::fromStdString("tile:" + code));
    }


    // Clicks the tile and answers the ring's overlay (null when none opened).
    widgets::common_widgets::OverlayDialog* openRing(const std::string& code) {
        QWidget* t = tile(code);
        EXPECT_TRUE(t) << code;
        if (!t) return nullptr;
        // The count from before the click separates a new ring from a dialog that was already
        // open: one before and one after gives null.
        const auto before = openDialogs().size();
        QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(60, 40));
        const auto dialogs = openDialogs();
        return dialogs.size() > before ? dialogs.back() : nullptr;
    }

    static std::vector<rm::RadialMenuItemView*> entries(widgets::common_widgets::OverlayDialog* ring) {
        // A null ring or a panel of another class gives an empty list, so a caller's size check
        // reports it.
        auto* detail = ring ? qobject_cast<rm::RadialMenuDetail*>(ring->panel()) : nullptr;
        return detail ? detail->itemViews() : std::vector<rm::RadialMenuItemView*>{};
    }

    // Chooses the ring's entry named "ring:<name>".
    static void choose(widgets::common_widgets::OverlayDialog* ring, const QString& name) {
        // Unlike entries(), this dereferences the ring, so assert it first. The click goes to the
        // icon button inside the entry.
        auto* entry = ring->findChild<QWidget*>("ring:" + name);
        ASSERT_TRUE(entry) << name.toStdString();
        entry->findChild<QAbstractButton*>("radialMenuIcon")->click();
        QCoreApplication::processEvents();
    }

    widgets::pages::Inventory* page = nullptr;
};

}  // namespace tlk::test
