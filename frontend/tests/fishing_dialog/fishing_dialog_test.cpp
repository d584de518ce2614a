// The fishing dialog as the fish button opens it through the registry: the
// opening steps, the room line, releasing, keeping and releasing everything,
// and the release quantity dialog over it.
#include "dialogs/dialog_fixture.h"

#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/image_cache.h"
#include "later_screens.h"
#include "models/providers/error_provider.h"
#include "models/providers/view_providers.h"
#include "startup/startup_fixture.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/filtered_line_edit.h"
#include "widgets/common_widgets/fish_button.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/moduls/fishing/fishing_dialog.h"
#include "widgets/moduls/fishing/fishing_list.h"
#include "widgets/moduls/fishing/fishing_list_item.h"

#include <nlohmann/json.hpp>

#include <QLabel>
#include <QLayout>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QThreadPool>

#include <string>
#include <vector>

namespace tlk::test {
namespace {

using namespace std::chrono_literals;
namespace cw = widgets::common_widgets;
namespace fishing = widgets::moduls::fishing;
namespace vp = models::providers::view_providers;
namespace ep = models::providers::error_provider;

// An accepted answer: an empty errorDescription and no errorId at all.
const std::string kOk = R"({"errorDescription":"","Content":""})";

// One caught entry. The volume is per unit, so entry(0, "Pike", 3, 3) takes 9 of room, and a
// volume of 0 takes none whatever the quantity.
nlohmann::ordered_json entry(int id, const std::string& label, int quantity, double volume, bool obtainable = true) {
    return {{"eventId", id},          {"eventCode", label},    {"EventLabel", label},
            {"eventTier", 2},         {"eventVolume", volume}, {"EventImageUrl", "assets/fishes/05-zander.png"},
            {"quantity", quantity},   {"isObtainable", obtainable}};
}

// Wraps the entries in one JSON array, in the order given, which is the order of the dialog's
// list.
std::string catchOf(const std::vector<nlohmann::ordered_json>& entries) { return nlohmann::ordered_json(entries).dump(); }

// An inventory answer with no items in it: the used and maximum capacity alone decide how much
// room is left.
std::string view(const std::string& code, double current, double maximum) {
    return nlohmann::ordered_json{{"LocationCode", code},
                                  {"LocationLabel", code},
                                  {"MaxCapacity", maximum},
                                  {"CurrentCapacity", current},
                                  {"Items", nlohmann::json::array()}}
        .dump();
}

class FishingDialog : public DialogFixture {
protected:
    // The order matters: the base fixture is set up first, then a real load makes CU the current
    // inventory, and then the fake is reset so that this load does not show up in calls(). The
    // defaults come last, after the reset.
    void SetUp() override {
        DialogFixture::SetUp();
        frontend::LaterScreens::instance().clear();
        // The container outlives each test, so an error raised by an earlier one has to be cleared
        // before raised() can be relied on.
        store().read(ep::errorProvider).set({});
        // The inventory page shows Cudworth when the session ends.
        fake.push("M28", view("CU", 1, 50));
        ASSERT_TRUE(api::FetchDataApi().getInventoryData("CU"));
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M56", "AL");
        fake.setDefault("M39", kOk);
        fake.setDefault("M42", kOk);
    }

    static frontend::GlobalStateContainer& store() { return frontend::globalStateContainer(); }
    static QString raised() { return store().read(ep::errorProvider).value().errorDescription; }

    // Opens the dialog as the fish button does, with the home inventory at
    // `current` of `maximum`.
    cw::OverlayDialog* open(const std::vector<nlohmann::ordered_json>& entries, double current = 10,
                            double maximum = 77) {
        // Queued before the dialog is opened, because opening asks for the home city and then
        // loads its inventory before openDialog returns. That is also why the dialog can be looked
        // up straight afterwards.
        fake.push("M28", view("AL", current, maximum));
        frontend::LaterScreens::instance().openDialog(frontend::LaterScreens::kFishingDialog, window.get(),
                                                      {QString::fromStdString(catchOf(entries))});
        return dialog("fishingDialog");
    }

    cw::OverlayDialog* dialog(const QString& name) {
        // A closed dialog can linger among the open ones until its deferred deletion runs.
        // Skipping those that are closing lets a test read null as "closed" right after a click.
        for (cw::OverlayDialog* d : openDialogs())
            if (d->objectName() == name && !d->isClosing()) return d;
        return nullptr;
    }

    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        for (const FakeCall& c : fake.calls()) {
            // Asset loads are left out, so that the expected lists hold the game calls and do not
            // depend on which pictures had to be fetched.
            if (c.name == "M91") continue;
            std::string line = c.name;
            // Arguments are joined by spaces, so releasing one unit of entry 0 reads "M39 0 1". A
            // missing argument reads "null".
            for (const auto& a : c.args) line += " " + a.value_or("null");
            out.push_back(line);
        }
        return out;
    }

    // Null both when the dialog is closed and when the entry has left the list, so tests can check
    // for removal with it.
    QWidget* tile(int id) {
        cw::OverlayDialog* d = dialog("fishingDialog");
        return d ? d->findChild<QWidget*>("fishTile:" + QString::number(id)) : nullptr;
    }
    // The tile must exist, as the result of the lookup is used unchecked. Check tile(id) first
    // where the entry may be gone.
    QString quantityOf(int id) { return tile(id)->findChild<cw::AutoSizeLabel*>("quantity")->text(); }
    void release(int id) {
        QWidget* t = tile(id);
        // A fatal assertion in a helper returns from the helper alone; the test goes on after it.
        ASSERT_TRUE(t) << id;
        t->findChild<QPushButton*>("releaseButton")->click();
        // Lets events posted by the click run, so the list and the dialogs are up to date when the
        // test looks at them.
        QCoreApplication::processEvents();
    }
    void click(cw::OverlayDialog* d, const char* button) {
        d->findChild<QPushButton*>(button)->click();
        QCoreApplication::processEvents();
    }
    QString roomLine() {
        auto* line = dialog("fishingDialog")->findChild<QLabel*>("roomLine");
        // Asks whether the line itself is hidden, whether or not the window is on the screen. A
        // hidden line reads as an empty string, so one comparison checks both the text and the
        // visibility.
        return line->isVisibleTo(line->window()) ? line->text() : QString();
    }
    // The info dialog's header and body, closed once read.
    std::string takeInfo() {
        // An empty result means that no info dialog is open. Closing it after reading keeps it
        // from being found again by a later call.
        cw::OverlayDialog* info = dialog("infoDialog");
        if (!info) return "";
        const std::string text = (info->findChild<QLabel*>("header")->text() + " | " +
                                  info->findChild<QLabel*>("body")->text())
                                     .toStdString();
        info->close();
        return text;
    }
    void typeInto(cw::OverlayDialog* d, const QString& text) {
        auto* field = d->findChild<cw::QuantityPicker*>("quantityPicker")->field();
        field->selectAll();
        // Real key events are used instead of setText, so each character passes through the
        // field's own filtering, which is part of what is tested.
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
};

TEST_F(FishingDialog, OpensOnTheHomeInventoryAndShowsTheRoomLineOnlyWhenTheCatchDoesNotFit) {
    // Three units of 3 need 9.00 and 77 - 70 leaves 7.00, so the catch does not fit and the room
    // line shows.
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 3)}, 70, 77);
    ASSERT_TRUE(d);
    EXPECT_EQ(calls(), (std::vector<std::string>{"M56", "M28 AL"}));
    // Loading AL for the dialog moved the inventory of SetUp, CU, into the previous location,
    // which is reloaded once fishing is over.
    EXPECT_EQ(store().read(vp::prevInventoryLocationProvider).value(), "CU");
    EXPECT_EQ(store().read(fishing::fishCountProvider).value(), 9.0);
    EXPECT_EQ(d->panel()->size(), QSize(500, 425));
    EXPECT_EQ(d->findChild<QLabel*>("title")->text(), "Hook 'em up!");
    EXPECT_EQ(roomLine(), "Inventory: 70.00/77 Required: 9.00 Available: 7.00");
    EXPECT_EQ(quantityOf(0), "3");

    // A click beside it does nothing.
    QTest::mouseClick(d, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(dialog("fishingDialog"), d);

    // The line follows the inventory and the list.
    fake.push("M28", view("AL", 60, 77));
    ASSERT_TRUE(api::FetchDataApi().getInventoryData("AL"));
    // 77 - 60 leaves 17 for the required 9, so the line goes away in the open dialog without any
    // change to the catch.
    EXPECT_EQ(roomLine(), QString());
    d->close();

    ASSERT_TRUE(open({entry(0, "Pike", 3, 3)}, 10, 77));
    // Here 67 is free from the start, so the line must not show at all.
    EXPECT_EQ(roomLine(), QString());
}

// The fish fills its picture box (the tile's width, 6 tenths of its
// height), scaled with its aspect kept, not drawn at its own small size nor
// with the clear margin of its picture.
TEST_F(FishingDialog, ATilesFishFillsItsPictureBox) {
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 3)});
    ASSERT_TRUE(d);
    QCoreApplication::processEvents();
    auto* picture = tile(0)->findChild<QWidget*>("picture");
    ASSERT_TRUE(picture);
    const QRect box = picture->rect();
    // The picture widget publishes where it paints as a property, in its own coordinates, which
    // makes it directly comparable with its rect.
    const QRect drawn = picture->property("pictureRect").toRect();
    ASSERT_FALSE(drawn.isEmpty());
    // Scaling with the aspect kept fills one direction and may leave a gap in the other, so one
    // match is enough.
    EXPECT_TRUE(drawn.width() == box.width() || drawn.height() == box.height())
        << "box " << box.width() << "x" << box.height() << ", drawn " << drawn.width() << "x" << drawn.height();
    EXPECT_TRUE(box.contains(drawn));
    // The box is 6 tenths of the tile's body, not what the texts leave over.
    const QWidget* body = picture->parentWidget();
    const QRect inner = body->rect() - body->layout()->contentsMargins();
    // Multiplied before dividing, as integer division of 6 by 10 would give 0. An inner height of
    // 200 asks for a box of at least 120.
    EXPECT_GE(box.height(), inner.height() * 6 / 10) << box.height() << " of " << inner.height();
    // What is drawn, without the screen behind it: the fish's own pixels
    // reach the box's edges across its width or its height.
    QImage drawnPixels(box.size(), QImage::Format_ARGB32_Premultiplied);
    drawnPixels.fill(Qt::transparent);
    // Drawing with DrawChildren alone leaves out the window background, so on the transparent
    // image a pixel with any alpha belongs to the picture.
    picture->render(&drawnPixels, QPoint(), QRegion(), QWidget::DrawChildren);
    // The bounds start inside out, so the first painted pixel sets all four. If nothing is
    // painted, right stays at -1, which the assertion after the loop catches.
    int left = box.width(), right = -1, top = box.height(), bottom = -1;
    for (int y = 0; y < drawnPixels.height(); ++y)
        for (int x = 0; x < drawnPixels.width(); ++x)
            if (qAlpha(drawnPixels.pixel(x, y)) > 0) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "nothing drawn";
    // Both bounds are inclusive, hence the 1: pixels 4 to 9 are 6 wide.
    const int fishWidth = right - left + 1;
    const int fishHeight = bottom - top + 1;
    // One direction has to reach across the box, less 3 pixels at most: in a box 100 wide, a fish
    // of 97 passes. Clear margins around the picture would fail here although the pictureRect
    // check passed.
    EXPECT_TRUE(fishWidth >= box.width() - 3 || fishHeight >= box.height() - 3)
        << "box " << box.width() << "x" << box.height() << ", fish " << fishWidth << "x" << fishHeight;
}

// Each part of a tile has a place of its own inside the card's round corners
// and clear of the release button: the tier shows whole, no text shrinks
// below 9 points, and the fish covers none of them.
TEST_F(FishingDialog, ATilesPartsNeitherOverlapNorCrossItsBorder) {
    // The long name and the two-digit quantity put the labels under pressure for space.
    cw::OverlayDialog* d = open({entry(0, "Catfish with a rather long name", 2, 2), entry(1, "Zander", 12, 1)});
    ASSERT_TRUE(d);
    QCoreApplication::processEvents();
    for (int id : {0, 1}) {
        SCOPED_TRACE(id);
        auto* item = static_cast<fishing::FishingListItem*>(tile(id));
        ASSERT_TRUE(item);
        QPainterPath card;
        // The outline is drawn in by one pixel on each side. With a radius of 20, a text tucked
        // into a corner fails even though it lies within the card's rectangle.
        card.addRoundedRect(QRectF(item->card()).adjusted(1, 1, -1, -1), 20, 20);
        const auto placeOf = [&](const char* name) {
            QWidget* w = item->findChild<QWidget*>(name);
            // Mapped into the tile's coordinates, because the parts may have different parents. A
            // part that is not found gives an empty rect, which fails the emptiness check below.
            return w ? QRect(w->mapTo(item, QPoint(0, 0)), w->size()) : QRect();
        };
        // The fish as drawn within its box.
        const QRect picture = item->findChild<QWidget*>("picture")->property("pictureRect").toRect().translated(
            placeOf("picture").topLeft());
        const QRect places[] = {placeOf("tier"), picture, placeOf("label"), placeOf("quantity")};
        for (const QRect& a : places) {
            ASSERT_FALSE(a.isEmpty());
            for (QPoint corner : {a.topLeft(), a.topRight(), a.bottomLeft(), a.bottomRight()})
                EXPECT_TRUE(card.contains(corner)) << corner.x() << "," << corner.y();
            for (const QRect& b : places) {
                // Compares addresses, not values: two different parts on exactly the same spot
                // must still be reported as overlapping.
                if (&a == &b) continue;
                EXPECT_FALSE(a.intersects(b));
            }
        }
        // Checked apart from the places above, so the button is not itself held to the card's
        // outline.
        EXPECT_FALSE(picture.intersects(placeOf("releaseButton")));
        for (const char* name : {"tier", "label", "quantity"})
            EXPECT_GE(item->findChild<cw::AutoSizeLabel*>(name)->fittedPointSize(), 9) << name;
        // "T2" comes from the eventTier of 2 that entry() sets. A list of exactly one line shows
        // that it was neither wrapped nor cut.
        EXPECT_EQ(item->findChild<cw::AutoSizeLabel*>("tier")->shownLines(), QStringList{"T2"});
    }
}

TEST_F(FishingDialog, SmallEntriesLoseOneUnitPerClickAndLargeOnesAskHowMany) {
    cw::OverlayDialog* d = open({entry(0, "Pike", 2, 1), entry(1, "Zander", 6, 1)});
    ASSERT_TRUE(d);
    // Drops the opening calls from the log. The reset also takes the folders and defaults with it,
    // so both are set again.
    fake.reset();
    fake.serveAssets();
    fake.setDefault("M39", kOk);
    release(0);
    EXPECT_EQ(quantityOf(0), "1");
    // The catch took 2 + 6 = 8, and one unit of 1 has gone.
    EXPECT_EQ(store().read(fishing::fishCountProvider).value(), 7.0);

    // Six units ask; nothing, "0", a number above the entry, or a click
    // beside the question release nothing.
    struct Case {
        const char* typed;  // nullptr: a click beside
        const char* field;
    };
    // The second value is what the field must hold after typing. "8" is above the entry's 6 and
    // leaves the field empty, while "0" stays in it; confirming either releases nothing.
    for (const Case& c : {Case{"", ""}, Case{"0", "0"}, Case{"8", ""}, Case{nullptr, nullptr}}) {
        SCOPED_TRACE(c.typed ? c.typed : "beside");
        release(1);
        cw::OverlayDialog* q = dialog("fishQuantityDialog");
        ASSERT_TRUE(q);
        EXPECT_EQ(q->panel()->size(), QSize(400, 325));
        EXPECT_EQ(q->findChild<cw::AutoSizeLabel*>("title")->text(), "Select release quantity");
        EXPECT_EQ(q->findChild<QLabel*>("entryLabel")->text(), "Zander");
        if (c.typed) {
            typeInto(q, c.typed);
            auto* picker = q->findChild<cw::QuantityPicker*>("quantityPicker");
            EXPECT_EQ(picker->field()->text(), c.field);
            if (std::string(c.typed) == "8") {
                EXPECT_EQ(picker->slider()->value(), 0);
            }
            click(q, "confirmButton");
        } else {
            QTest::mouseClick(q, Qt::LeftButton, {}, QPoint(5, 5));
        }
        EXPECT_FALSE(dialog("fishQuantityDialog"));
        EXPECT_EQ(quantityOf(1), "6");
    }
    // The one call is the Pike's. None of the four questions about the Zander sent a release.
    EXPECT_EQ(calls(), (std::vector<std::string>{"M39 0 1"}));

    // The slider between 3 and 4 chooses 3.
    release(1);
    cw::OverlayDialog* q = dialog("fishQuantityDialog");
    ASSERT_TRUE(q);
    auto* slider = q->findChild<QSlider*>("quantitySlider");
    slider->setValue(slider->maximum() / 2);
    EXPECT_EQ(q->findChild<cw::QuantityPicker*>("quantityPicker")->field()->text(), "3");
    // Typing replaces the slider's choice, so the full 6 are released in one call.
    typeInto(q, "6");
    click(q, "confirmButton");
    EXPECT_EQ(calls().back(), "M39 1 6");
    EXPECT_FALSE(tile(1)) << "the whole entry is gone";

    // The last unit that takes room closes the dialog, with no session end.
    release(0);
    // The Pike was down to its last unit and the Zander is gone, so the list is empty. An empty
    // list closes the dialog without M42.
    EXPECT_FALSE(dialog("fishingDialog"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"M39 0 1", "M39 1 6", "M39 0 1"}));
}

TEST_F(FishingDialog, KeepIsRefusedWhileTheCatchDoesNotFitAndThenEndsTheSession) {
    // The Pike needs 9 of the 7 free, and the Sunbleak with volume 0 adds nothing to that.
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 3), entry(1, "Sunbleak", 1, 0)}, 70, 77);
    ASSERT_TRUE(d);
    click(d, "keepButton");
    EXPECT_EQ(takeInfo(), "Inventory full | Your inventory currently does not have enough space for all caught "
                          "items. Try deselecting some items so you can save the ones you want.");
    EXPECT_EQ(dialog("fishingDialog"), d);
    // Two Pike are left, needing 6 of 7, so the line disappears and keeping is allowed.
    release(0);
    EXPECT_EQ(roomLine(), QString());
    click(d, "keepButton");
    EXPECT_FALSE(dialog("fishingDialog"));
    // A single M42 at the end: the refused attempt was stopped in the dialog and did not reach the
    // backend.
    EXPECT_EQ(calls(), (std::vector<std::string>{"M56", "M28 AL", "M39 0 1", "M42"}));
}

TEST_F(FishingDialog, AFailedSessionEndKeepsTheDialogAndItsList) {
    // Scripted ahead of the default, so the first session end fails and the second succeeds. The
    // catch itself fits, 3 of 67 free, so the refusal here comes from the backend's answer.
    fake.push("M42", R"({"errorId":100,"errorDescription":"not enough room at AL","Content":""})");
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 1)});
    ASSERT_TRUE(d);
    click(d, "keepButton");
    // Compares the 17 characters of the header and separator, leaving the body open.
    EXPECT_EQ(takeInfo().substr(0, 17), "Inventory full | ");
    EXPECT_EQ(dialog("fishingDialog"), d);
    EXPECT_EQ(quantityOf(0), "3");
    click(d, "keepButton");
    EXPECT_FALSE(dialog("fishingDialog"));
    EXPECT_EQ(calls(), (std::vector<std::string>{"M56", "M28 AL", "M42", "M42"}));
}

TEST_F(FishingDialog, ARefusedReleaseIsRaisedAndChangesNothing) {
    // An answer that is not a JSON envelope at all must be raised word for word.
    fake.push("M39", "the quantity to release must be 1 or more, got:0");
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 1)});
    ASSERT_TRUE(d);
    release(0);
    EXPECT_EQ(raised(), "the quantity to release must be 1 or more, got:0");
    EXPECT_EQ(quantityOf(0), "3");
    // Still 3 units of 1: the count and the list change after an accepted release, not before it.
    EXPECT_EQ(store().read(fishing::fishCountProvider).value(), 3.0);
    EXPECT_EQ(dialog("fishingDialog"), d);
}

TEST_F(FishingDialog, TheRoundCloseButtonReleasesEveryEntryInListOrder) {
    cw::OverlayDialog* d = open({entry(0, "Pike", 3, 1), entry(1, "Zander", 7, 0.5)});
    ASSERT_TRUE(d);
    click(d, "closeButton");
    EXPECT_FALSE(dialog("fishingDialog"));
    // Each entry goes in one call with its whole quantity, without the quantity question, even for
    // the 7 Zander. No M42 follows.
    EXPECT_EQ(calls(), (std::vector<std::string>{"M56", "M28 AL", "M39 0 3", "M39 1 7"}));
    EXPECT_EQ(store().read(fishing::fishCountProvider).value(), 0.0);

    // A refusal stops there and leaves the dialog with what is left.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    fake.reset();
    fake.serveAssets();
    fake.push("M39", kOk);
    // Answers are used in order: the Pike's release is accepted and the Zander's refused, which
    // leaves entry 1 with its 7 units.
    fake.push("M39", R"({"errorId":1,"errorDescription":"the session is not running","Content":""})");
    d = open({entry(0, "Pike", 3, 1), entry(1, "Zander", 7, 0.5)});
    ASSERT_TRUE(d);
    click(d, "closeButton");
    EXPECT_EQ(dialog("fishingDialog"), d);
    EXPECT_FALSE(tile(0));
    ASSERT_TRUE(tile(1));
    EXPECT_EQ(quantityOf(1), "7");
    // From an envelope just the description is raised, not the JSON around it.
    EXPECT_EQ(raised(), "the session is not running");
}

TEST_F(FishingDialog, ClosingByItselfEndsTheSessionOnlyWhenAnObtainableEntryIsLeft) {
    struct Case {
        bool obtainable;
        std::vector<std::string> calls;
    };
    // Releasing the one Pike leaves a Sunbleak of volume 0, so nothing that takes room remains and
    // the dialog closes by itself. If that Sunbleak can be obtained, M42 follows to keep it;
    // otherwise the release is the last call.
    for (const Case& c : {Case{true, {"M39 0 1", "M42"}}, Case{false, {"M39 0 1"}}}) {
        SCOPED_TRACE(c.obtainable);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        cw::OverlayDialog* d = open({entry(0, "Pike", 1, 1), entry(1, "Sunbleak", 1, 0, c.obtainable)});
        ASSERT_TRUE(d);
        // Reset after opening, so that the expected calls start with the release.
        fake.reset();
        fake.serveAssets();
        fake.setDefault("M39", kOk);
        fake.setDefault("M42", kOk);
        release(0);
        EXPECT_FALSE(dialog("fishingDialog"));
        EXPECT_EQ(calls(), c.calls);
    }
}

TEST_F(FishingDialog, TheFishButtonReloadsThePreviousInventoryAfterwards) {
    cw::FishButton button(window.get(), store());
    // The catch comes through the button's own call this time, instead of being handed to the
    // registry by open(). The two inventory answers are queued in the order they must be used: AL
    // for the dialog, then CU for the reload.
    fake.push("M27", catchOf({entry(0, "Pike", 3, 1)}));
    fake.push("M28", view("AL", 10, 77));
    fake.push("M28", view("CU", 1, 50));
    fake.setDefault("M99", kOk);
    fake.setDefault("M101", kOk);
    store().read(cw::fishCoolDownProvider).set(true);
    button.tap();
    // Two things have to move before the dialog appears: work on the thread pool, and timers of
    // the manual scheduler, which stand still unless advanced. Each turn gives both a share of 50
    // ms.
    ASSERT_TRUE(waitUntil([&] {
        QThreadPool::globalInstance()->waitForDone(50);
        scheduler.advance(50ms);
        return dialog("fishingDialog") != nullptr;
    }));
    click(dialog("fishingDialog"), "keepButton");
    std::vector<std::string> loads;
    // Keeps the inventory loads and the session end, whose order is the point, and leaves out the
    // button's other calls.
    for (const std::string& c : calls())
        if (c.starts_with("M28") || c == "M42") loads.push_back(c);
    EXPECT_EQ(loads, (std::vector<std::string>{"M28 AL", "M42", "M28 CU"}));
    // The shared inventory is back on CU, so the page behind the dialog shows what it did before
    // fishing.
    EXPECT_EQ(store().read(vp::inventoryDataProvider).value()->locationCode, std::optional<std::string>("CU"));
}

}  // namespace
}  // namespace tlk::test
