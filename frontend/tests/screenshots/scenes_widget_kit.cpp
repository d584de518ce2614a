// The widget kit on one page: filter chips over a sticky list of two-level
// sections with tiles, badges and shrinking names; a sortable table with
// action buttons and a striped one without rows; a quantity picker.
#include "helper/image_cache.h"
#include "screenshots/scene.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/quantity_picker.h"
#include "widgets/common_widgets/sortable_table.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tlk::test {
namespace {
namespace scenes_widget_kit {

using namespace widgets::common_widgets;

// The pictures and the names below belong together by position. Both lists have eight entries, and
// tile relies on that number when it wraps its index.
const char* const kFish[] = {"01-rudd",   "02-sunbleak", "03-sunfish", "04-bluegill",
                             "05-zander", "06-bass",     "07-chub",    "08-catfish"};
// The long name makes the label shrink or wrap, and the one with markup shows whether labels treat
// names as plain text.
const char* const kNames[] = {
    "Rudd", "Sunbleak", "Sunfish of the southern shallows", "Bluegill", "Zander", "Bass", "Chub", "Catfish <b>big</b>"};

// Draws one cached image as large as fits. The image is fetched once, in the constructor, and the
// cache's result is used without a check, so the path has to name an existing asset.
class Picture : public QWidget {
public:
    explicit Picture(const QString& path)
        : image_(helper::InternalImageCache::instance().getCachedImage(path)->image()) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The image keeps its shape, is centred across the widget and starts at the top edge. A
        // square image in an area of 118 by 60 becomes 60 by 60 and starts at x = 29.
        const QSize size = image_.size().scaled(this->size(), Qt::KeepAspectRatio);
        p.drawImage(QRect(QPoint((width() - size.width()) / 2, 0), size), image_);
    }

private:
    QImage image_;
};

QWidget* tile(int i) {
    auto* t = new QFrame;
    t->setStyleSheet("QFrame { background: white; border-radius: 12px; }");
    auto* column = new QVBoxLayout(t);
    column->setContentsMargins(6, 6, 6, 6);
    column->addWidget(new Picture(QString("assets/fishes/%1.png").arg(kFish[i % 8])), 1);
    auto* name = new AutoSizeLabel(kNames[i % 8], 13, 9, 2);
    name->setAlignment(Qt::AlignCenter);
    name->setFixedHeight(36);
    column->addWidget(name);
    // The badge is a child of the tile but not part of its layout, so it lies over the picture in
    // a corner. Every third tile, counted from 0, gets the amber look.
    auto* badge = new CountBadge(t, Qt::TopRightCorner, QPoint(4, 4), i % 3 ? BadgeLook{} : amberBadge());
    // Tiles 1, 5 and 9 get a count of 0 to show that case; the others get a growing number, such
    // as 1 for tile 0, 13 for tile 4 and 25 for tile 8.
    badge->setCount(i % 4 == 1 ? 0 : 3 * i + 1);
    if (i == 5) {
        auto* fresh = new CountBadge(t, Qt::TopLeftCorner, QPoint(4, 4));
        fresh->setBadgeText("NEW");
    }
    return t;
}

// Returns a height rule and a builder instead of a finished widget, so the list can reserve the
// space before any tiles are made. Both use the same rules and count: if they differed, the
// reserved height would not fit the grid. The height is rounded up so that no fraction of a pixel
// is cut off.
StickyContent grid(int count, int first) {
    const TileGridRules rules{130, 0.8, 8, 10, 10};
    return {[rules, count](int width) { return static_cast<int>(std::ceil(tileGridHeight(rules, width, count))); },
            [rules, count, first] {
                auto* g = new TileGrid(rules);
                std::vector<QWidget*> tiles;
                // The index runs on from first, so grid(4, 5) makes tiles 5 to 8. Tile 8 wraps to
                // the first picture and name but keeps its own badge.
                for (int i = 0; i < count; ++i) tiles.push_back(tile(first + i));
                g->setTiles(tiles);
                return static_cast<QWidget*>(g);
            },
            0};
}

// The id serves as the row's key and also sets the day, so id 1 falls on the 11th; ids from 1 to
// 21 give real days of that month. The sixth cell stays empty because the action buttons have that
// column.
TableRow walletRow(int id, const QString& type, const QString& value, const QString& ticker, const QString& qty) {
    return {QString::number(id),
            {{"2026-05-" + QString::number(10 + id), {}}, {type, {}}, {value, {}}, {ticker, {}}, {qty, {}}, {}},
            {{"info", "assets/buttons/information-i.png", "Info", 30},
             {"open", "assets/buttons/open-in-browser.png", "Open in browser", 30}}};
}

std::unique_ptr<QWidget> kitPage(SceneContext&) {
    auto page = backdrop("Widget kit");
    auto* row = new QHBoxLayout(page.get());
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(12);

    auto* left = new QVBoxLayout;
    // The last chip has markup in both its key and its label, and the third an ampersand, two
    // kinds of text that widgets may interpret instead of showing.
    auto* chips =
        new FilterChips({{"all", "All"}, {"fish", "Fish"}, {"ore", "Ore & metal"}, {"<i>", "<i>tokens</i>"}}, {});
    chips->setSelected({"fish"});
    left->addWidget(chips);
    auto* list = new StickySectionList({});
    std::vector<StickySection> sections;
    // A section holds either tiers, as the two fish sections do, or a grid of its own, as the ores
    // do. The keys "t1" and "t2" are unique only within their section.
    sections.push_back({"lake", "Lake fish", false, {}, {{"t1", "Tier 1", grid(5, 0)}, {"t2", "Tier 2", grid(4, 5)}}});
    sections.push_back({"sea", "Sea fish (collapsed)", true, {}, {{"t1", "Tier 1", grid(6, 2)}}});
    sections.push_back({"ore", "Ores", false, grid(6, 3), {}});
    list->setSections(std::move(sections));
    left->addWidget(list, 1);
    row->addLayout(left, 5);

    auto* right = new QVBoxLayout;
    auto* wallet = new SortableTable({{"Date"},
                                      {"Type", true, 1.2},
                                      {"Value", true, 1, Qt::AlignRight | Qt::AlignVCenter},
                                      {"Token"},
                                      {"Token qt", true, 1, Qt::AlignRight | Qt::AlignVCenter},
                                      {"", false}},
                                     5, TableStyle{});
    // The first quantity is 2 to the power of 53 plus 1, the smallest whole number above zero that
    // a double cannot hold. It is passed as finished text, so its last digit survives.
    wallet->setRows({walletRow(1, "RECEIVE", "1,000 Sat", "FISH", "9,007,199,254,740,993.00"),
                     walletRow(2, "SEND", "25,000 Sat", "", "0.00"),
                     walletRow(3, "<b>TOKEN</b>", "546 Sat", "ORE", "5.00")});
    wallet->setSortState(0, false);
    wallet->setMinimumHeight(230);
    right->addWidget(wallet);
    // The market's Buy table.
    TableStyle amber;
    amber.fill = kDeepAmber;
    amber.text = Qt::white;
    auto* empty = new SortableTable({{"Buy"}, {"Qty"}, {"Price"}, {"Actions"}}, 3, amber);
    empty->setRows({});
    empty->setSortState(3, true);
    empty->setMinimumHeight(140);
    right->addWidget(empty);
    auto* panel = new QFrame;
    panel->setObjectName("pickerPanel");
    // The style names the panel's object so that it does not spread to the frames and labels
    // inside the picker, as a plain QFrame rule would.
    panel->setStyleSheet("QFrame#pickerPanel { background: white; border-radius: 20px; }");
    auto* inPanel = new QVBoxLayout(panel);
    auto* picker = new QuantityPicker(12, 12);
    picker->setQuantity(4);
    inPanel->addWidget(picker);
    right->addWidget(panel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(new ButtonTooltip("Info", new ImageButton("assets/buttons/information-i.png", 40)));
    buttons->addWidget(new ButtonTooltip("Copy hash", new ImageButton("assets/buttons/copy.png", 40)));
    right->addLayout(buttons);
    row->addLayout(right, 6);

    // The page is shown before the list is scrolled, because a scroll bar limits its value to a
    // range that exists only after the layout. The offset is in pixels and depends on the tile
    // sizes, so new grid rules can call for a new offset.
    page->show();
    // Scrolled so that the first section's second tier is pinned under its bar.
    list->verticalScrollBar()->setValue(260);
    return page;
}

const SceneRegistration kKit({"widget_kit", false, kitPage});

}  // namespace scenes_widget_kit
}  // namespace
}  // namespace tlk::test
