// The widget kit on the GUI thread.
// - Scrolling a sticky list of 5,000 tiles against one of 500, in one run:
//   both lists scroll over the same stretch, one frame per step, and the
//   "ratio" counter is the larger list's frame time over the smaller's
//   (goal under 1.5: content is built only as it comes into view).
// - Sorting a 5,000-row table and laying it out again (goal under 50 ms).
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>

namespace {

using namespace tlk::widgets::common_widgets;

// At 50 tiles a section and 5 sections a group, 500 tiles give 10 sections in 2 groups, and 5,000
// give 100 sections in 20 groups.
constexpr int kTilesPerSection = 50;
constexpr int kSectionsPerGroup = 5;

// Frames are painted only once the window is on screen.
void showExposed(QWidget& window) {
    window.show();
    // The window handle can be null until the native window exists, hence the check before asking
    // it. The wait is bounded: 100 rounds of at most 10 ms, about a second, after which the caller
    // goes on even if the window was not exposed.
    for (int i = 0; i < 100 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QWidget* tile(int i) {
    auto* t = new QWidget;
    auto* column = new QVBoxLayout(t);
    column->addStretch();
    column->addWidget(new AutoSizeLabel(QString("Fish number %1 of the northern lakes").arg(i), 13, 9, 2));
    // The badge is a child of the tile but not part of its layout, so it takes no room from the
    // label. Every seventh tile gets a count of 0.
    auto* badge = new CountBadge(t, Qt::TopRightCorner, QPoint(4, 4));
    badge->setCount(i % 7);
    return t;
}

std::unique_ptr<StickySectionList> stickyList(int tiles) {
    auto list = std::make_unique<StickySectionList>(StickySectionList::BarClick{});
    list->resize(800, 600);
    const TileGridRules rules{130, 0.8, 8, 10, 10};
    std::vector<StickySection> sections;
    // Whole sections only: the division drops a remainder, so 520 tiles would still give 10
    // sections.
    const int sectionCount = tiles / kTilesPerSection;
    for (int s = 0; s < sectionCount; s += kSectionsPerGroup) {
        StickySection section{QString::number(s), QString("Group %1").arg(s), false, {}, {}};
        // The upper bound is capped for a last group that is not full: 12 sections would give
        // groups starting at 0, 5 and 10, the last with two.
        for (int t = s; t < std::min(sectionCount, s + kSectionsPerGroup); ++t) {
            // The first function works out the height from the rules alone, without making a tile;
            // the second builds the grid. Both must use the same rules and tile count, or the
            // reserved height would not match the grid. They capture by value because they are
            // called after this function's locals are gone.
            StickyContent content{
                [rules](int width) {
                    return static_cast<int>(std::ceil(tileGridHeight(rules, width, kTilesPerSection)));
                },
                [rules, t] {
                    auto* grid = new TileGrid(rules);
                    std::vector<QWidget*> made;
                    // Numbers run on across sections: section 3 holds tiles 150 to 199.
                    for (int i = 0; i < kTilesPerSection; ++i) made.push_back(tile(t * kTilesPerSection + i));
                    grid->setTiles(made);
                    return static_cast<QWidget*>(grid);
                },
                0};
            section.subsections.push_back({QString::number(t), QString("Tier %1").arg(t), content});
        }
        sections.push_back(std::move(section));
    }
    list->setSections(std::move(sections));
    showExposed(*list);
    return list;
}

double frame(StickySectionList& list, int offset) {
    const auto start = std::chrono::steady_clock::now();
    list.verticalScrollBar()->setValue(offset);
    // repaint() paints before it returns, so the cost falls inside the measured interval; update()
    // would only queue it.
    list.viewport()->repaint();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

void BM_StickyListScroll(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    auto small = stickyList(500);
    auto large = stickyList(5000);
    // The smaller list sets the range, so every offset is valid in both lists.
    const int stretch = small->verticalScrollBar()->maximum();
    constexpr int kStep = 37;
    int offset = 0;
    double smallTime = 0, largeTime = 0;
    for (auto _ : state) {
        // The offset wraps at the end: with a stretch of 1,000 it goes from 999 to 36, so later
        // passes stop at other positions. The lower bound of 1 avoids a modulo by zero when
        // nothing can scroll.
        offset = (offset + kStep) % std::max(1, stretch);
        smallTime += frame(*small, offset);
        largeTime += frame(*large, offset);
    }
    const auto frames = static_cast<double>(state.iterations());
    state.counters["frame_us_500"] = smallTime / frames;
    state.counters["frame_us_5000"] = largeTime / frames;
    // A ratio of summed times, not a mean of ratios: 400 against 500 gives 1.25.
    state.counters["ratio"] = smallTime > 0 ? largeTime / smallTime : 0;
}
BENCHMARK(BM_StickyListScroll)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

struct Row {
    qint64 id, date, quantity, price;
};

void BM_TableSortAndRelayout(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    // The fixed seed gives the same rows in every run, which keeps results comparable.
    std::mt19937_64 random(7);
    std::vector<Row> rows(5000);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = {static_cast<qint64>(i), static_cast<qint64>(1'700'000'000 + random() % 10'000'000),
                   static_cast<qint64>(random() % 1000), static_cast<qint64>(random() % 1'000'000)};
    SortableTable table({{"Date"}, {"Qty"}, {"Price"}, {"Actions"}}, 3, TableStyle{});
    table.resize(800, 600);
    showExposed(table);
    bool ascending = true;
    for (auto _ : state) {
        // Flipping the direction each time makes every sort reorder the rows; the first one is
        // descending.
        ascending = !ascending;
        std::sort(rows.begin(), rows.end(), [ascending](const Row& a, const Row& b) {
            // Descending swaps the operands instead of negating the comparison, because a
            // comparator that returns true for equal prices breaks what std::sort requires.
            return ascending ? a.price < b.price : b.price < a.price;
        });
        // The cell texts are made anew each round, as the vector is moved into the table, so their
        // cost is part of the measured time.
        std::vector<TableRow> shown;
        shown.reserve(rows.size());
        for (const Row& r : rows)
            shown.push_back(
                {QString::number(r.id),
                 {{QString::number(r.date), {}}, {QString::number(r.quantity), {}}, {QString::number(r.price), {}}, {}},
                 {{"info", "assets/buttons/information-i.png", "Info", 30},
                  {"bid", "assets/buttons/bid.png", "Bid", 30}}});
        table.setRows(std::move(shown));
        // Columns count from zero, so 2 is Price, the key sorted by above; change both together.
        table.setSortState(2, ascending);
        table.view()->viewport()->repaint();
    }
}
BENCHMARK(BM_TableSortAndRelayout)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
