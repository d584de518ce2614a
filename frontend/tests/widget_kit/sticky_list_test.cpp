// The sticky section list: pinned bars, collapsed sections, lazy building
// and updates in place.
#include "widgets/common_widgets/sticky_section_list.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <map>

namespace tlk::widgets::common_widgets {
namespace {
namespace sticky_list_test {

constexpr int kViewport = 400;

class StickyList : public testing::Test {
protected:
    void SetUp() override {
        list.resize(500, kViewport);
        list.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // Content of a fixed height that counts its builds.
    StickyContent block(const QString& path, int height, quint64 revision = 0) {
        return {[height](int) { return height; },
                [this, path] {
                    ++builds[path];
                    return new QWidget;
                },
                revision};
    }

    // Three sections of two tiers each, 300 points of content per tier, and
    // a long fourth section.
    std::vector<StickySection> sections(bool collapseFirst = false, quint64 revision = 0) {
        std::vector<StickySection> out;
        for (const QString key : {"s1", "s2", "s3"}) {
            StickySection s{key, "Section " + key, key == "s1" && collapseFirst, {}, {}};
            for (const QString tier : {"t1", "t2"})
                s.subsections.push_back({tier, "Tier " + tier, block(key + "/" + tier, 300, revision)});
            out.push_back(std::move(s));
        }
        out.push_back({"far", "Far away", false, block("far", 5 * kViewport), {}});
        return out;
    }

    int top(const QString& path) { return list.bar(path)->y() - list.verticalScrollBar()->value(); }

    std::map<QString, int> builds;
    QStringList clicks;
    StickyBarLook look;
    StickySectionList list{[this](const QString& k, const QString& s) { clicks << k + "|" + s; }, look};
};

TEST_F(StickyList, BarsPinAndPushEachOtherUp) {
    list.setSections(sections());
    // Each section: a 40-point bar, then two tiers of 32 + 300.
    const int section = look.height + 2 * (look.subHeight + 300);
    EXPECT_EQ(list.contentHeight(), 3 * section + look.height + 5 * kViewport);

    // Section 2 covers the top, its second tier under the pinned bar.
    list.verticalScrollBar()->setValue(section + look.height + look.subHeight + 300 + 50);
    EXPECT_EQ(top("s2"), 0);
    EXPECT_EQ(top("s2/t2"), look.height);
    EXPECT_EQ(list.bar("s2")->isVisible(), true);
    // Section 1's bar has scrolled away with its section.
    EXPECT_LT(top("s1"), 0);

    // Section 3's bar arrives and pushes section 2's up.
    list.verticalScrollBar()->setValue(2 * section - 10);
    EXPECT_EQ(top("s3"), 10);
    EXPECT_EQ(top("s2"), 10 - look.height);

    // A click on a pinned bar reaches the owner.
    list.verticalScrollBar()->setValue(section + 100);
    QTest::mouseClick(list.bar("s2/t1"), Qt::LeftButton);
    QTest::mouseClick(list.bar("s2"), Qt::LeftButton);
    EXPECT_EQ(clicks, (QStringList{"s2|t1", "s2|"}));
}

TEST_F(StickyList, CollapsedSectionShowsItsBarAlone) {
    list.setSections(sections(true));
    EXPECT_TRUE(list.bar("s1")->isVisible());
    EXPECT_FALSE(list.bar("s1/t1")->isVisible());
    EXPECT_EQ(builds.count("s1/t1"), 0u);
    EXPECT_EQ(list.bar("s2")->y(), look.height);
}

TEST_F(StickyList, ContentIsBuiltWithin250Points) {
    list.setSections(sections());
    const int farTop = list.bar("far")->y() + look.height;
    EXPECT_EQ(builds["s1/t1"], 1);
    EXPECT_EQ(builds["far"], 0);
    EXPECT_EQ(list.content("far"), nullptr);

    list.verticalScrollBar()->setValue(farTop - kViewport - StickySectionList::kBuildMargin - 5);
    EXPECT_EQ(builds["far"], 0);
    list.verticalScrollBar()->setValue(farTop - kViewport - StickySectionList::kBuildMargin + 5);
    EXPECT_EQ(builds["far"], 1);
    ASSERT_NE(list.content("far"), nullptr);
    EXPECT_EQ(list.content("far")->geometry(), QRect(0, farTop, list.viewport()->width(), 5 * kViewport));
    // Built once, whatever the scrolling after.
    list.verticalScrollBar()->setValue(0);
    list.verticalScrollBar()->setValue(farTop);
    EXPECT_EQ(builds["far"], 1);
}

TEST_F(StickyList, UpdatesKeepTheScrollAndRebuildOnlyWhatChanged) {
    list.setSections(sections());
    list.verticalScrollBar()->setValue(500);
    QWidget* kept = list.content("s2/t1");
    ASSERT_NE(kept, nullptr);

    list.setSections(sections());  // same revisions: nothing rebuilt
    EXPECT_EQ(list.verticalScrollBar()->value(), 500);
    EXPECT_EQ(list.content("s2/t1"), kept);
    EXPECT_EQ(builds["s2/t1"], 1);

    auto changed = sections();
    changed[1].subsections[0].content.revision = 7;
    changed[1].subsections[1].title = "Tier t2 (3)";
    list.setSections(changed);
    EXPECT_EQ(list.verticalScrollBar()->value(), 500);
    EXPECT_EQ(builds["s2/t1"], 2);
    EXPECT_EQ(builds["s1/t1"], 1);
    EXPECT_EQ(qobject_cast<QLabel*>(list.bar("s2/t2"))->text(), "Tier t2 (3)");

    list.scrollToTop();
    EXPECT_EQ(list.verticalScrollBar()->value(), 0);
}

TEST_F(StickyList, ScrollBarAlwaysShownAndWiderWhileHovered) {
    list.setSections(sections());
    QScrollBar* bar = list.verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->width(), StickySectionList::kScrollBarWidth);
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), bar->mapToGlobal(QPointF(2, 2)));
    QCoreApplication::sendEvent(bar, &enter);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() == StickySectionList::kScrollBarHoverWidth; }, 2000));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(bar, &leave);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->width() == StickySectionList::kScrollBarWidth; }, 2000));

    // A list shorter than its view shows the bar too.
    list.setSections({{"only", "Only", false, block("only", 10), {}}});
    EXPECT_TRUE(bar->isVisible());
}

TEST_F(StickyList, AFooterClosesItsSectionAndFollowsItsCollapseAndRevision) {
    auto withFooter = [this](bool collapsed, quint64 revision) {
        std::vector<StickySection> out = sections(collapsed);
        out[0].footer = block("s1#footer", 80, revision);
        return out;
    };
    list.setSections(withFooter(false, 1));
    const int section = look.height + 2 * (look.subHeight + 300);
    // After the last tier, before the next section's bar, and built as it
    // comes near.
    EXPECT_EQ(list.bar("s2")->y(), section + 80);
    EXPECT_EQ(list.contentHeight(), 3 * section + 80 + look.height + 5 * kViewport);
    EXPECT_FALSE(list.footer("s1"));
    // Section 1's bar stays pinned over its footer, the last tier's does not.
    list.verticalScrollBar()->setValue(section + 10 - look.height);
    EXPECT_EQ(top("s1"), 0);
    EXPECT_LT(top("s1/t2"), look.height);
    QWidget* footer = list.footer("s1");
    ASSERT_TRUE(footer);
    EXPECT_EQ(footer->objectName(), "footer:s1");
    EXPECT_EQ(footer->geometry(), QRect(0, section, list.viewport()->width(), 80));
    list.scrollToTop();

    list.setSections(withFooter(true, 1));
    EXPECT_FALSE(footer->isVisible());
    EXPECT_EQ(list.bar("s2")->y(), look.height);
    list.setSections(withFooter(false, 1));
    EXPECT_EQ(list.footer("s1"), footer);
    EXPECT_TRUE(footer->isVisible());
    EXPECT_EQ(builds["s1#footer"], 1);
    // A new revision drops the built footer; it is made again when near.
    list.setSections(withFooter(false, 2));
    EXPECT_FALSE(list.footer("s1"));
    list.verticalScrollBar()->setValue(section);
    EXPECT_TRUE(list.footer("s1"));
    EXPECT_EQ(builds["s1#footer"], 2);
    list.setSections(sections());
    EXPECT_FALSE(list.footer("s1"));
}

// Scrolled to its end, the view begins at a row or a bar under the pinned
// bars, never inside a row: where the last screen would begin inside one,
// room is left after the last section. Bars of 40 and 32, rows of 100, 10
// apart, a view of 400.
TEST_F(StickyList, ScrolledToItsEndTheListCutsNoRowUnderItsBars) {
    const auto grid = [&](const QString& path, int rows) {
        StickyContent content = block(path, rows * 110 - 10);
        content.rows = [rows](int) {
            std::vector<int> tops;
            for (int i = 0; i < rows; ++i) tops.push_back(i * 110);
            return tops;
        };
        return content;
    };
    const struct {
        const char* name;
        std::vector<StickySection> sections;
        int content;  // the height of the list's content
        int end;      // the scroll position at its end
    } cases[] = {
        // a's rows at 40, 150, 260; b at 360. The end would be 150, inside
        // a's second row: the view begins at its third, under a's bar.
        {"inside a row", {{"a", "A", false, grid("a", 3), {}}, {"b", "B", false, block("b", 150), {}}}, 550, 220},
        // a's last row at 370; b at 470. The end would be 360: b's bar next.
        {"inside a section's last row",
         {{"a", "A", false, grid("a", 4), {}}, {"b", "B", false, block("b", 250), {}}},
         760,
         470},
        // s's tier of 4 rows from 72, under both bars; b at 502. The end
        // would be 162, in the tier's second row: its third.
        {"inside a sub-section's row",
         {{"s", "S", false, {}, {{"t", "T", grid("s/t", 4)}}}, {"b", "B", false, block("b", 20), {}}},
         562,
         220},
        // Content that names no rows is one: after it, b's bar at 540.
        {"in content without rows",
         {{"a", "A", false, block("a", 500), {}}, {"b", "B", false, grid("b", 2), {}}},
         790,
         540},
        // The end falls on a's third row: nothing is added.
        {"at a row's top", {{"a", "A", false, grid("a", 4), {}}, {"b", "B", false, block("b", 110), {}}}, 620, 220},
        // Inside the last section's one row, which is taller than the view:
        // no row or bar follows, the end stays.
        {"inside the last row",
         {{"a", "A", false, grid("a", 2), {}}, {"b", "B", false, block("b", 600), {}}},
         890,
         490},
    };
    QScrollBar* scroll = list.verticalScrollBar();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list.setSections(c.sections);
        EXPECT_EQ(list.contentHeight(), c.content);
        scroll->setValue(scroll->maximum());
        EXPECT_EQ(scroll->value(), c.end);
        list.scrollToTop();
    }
}

}  // namespace sticky_list_test
}  // namespace
}  // namespace tlk::widgets::common_widgets
