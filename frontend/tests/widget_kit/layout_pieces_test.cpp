// Tile grids, shrinking labels, image buttons, chips and badges.
#include "helper/image_cache.h"
#include "support/fake_backend.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/common_widgets/tile_grid.h"

#include <gtest/gtest.h>
#include <QTest>

namespace tlk::widgets::common_widgets {
namespace {
namespace layout_pieces_test {

// The rules are, in order, the tile width aimed at, width over height, the margin, and the gaps
// across and down. The expected columns are the width inside the margins over tile width plus gap,
// rounded up: 430 / 210 gives 3, and those share 430 - 20 = 410. The height adds up the rows, the
// gaps between them and both margins.
TEST(TileGridGeometry, OneTable) {
    const struct {
        const char* name;
        TileGridRules rules;
        double width;
        int tiles;
        int columns;
        double tileWidth;
        double tileHeight;
        double height;
    } cases[] = {
        {"three columns", {200, 2, 0, 10, 10}, 430, 3, 3, 410.0 / 3, 410.0 / 6, 410.0 / 6},
        {"one narrow column", {140, 1, 0, 10, 10}, 100, 2, 1, 100, 100, 210},
        {"seven tiles in three rows", {200, 2, 0, 10, 10}, 430, 7, 3, 410.0 / 3, 410.0 / 6, 3 * 410.0 / 6 + 20},
        {"no width", {200, 2, 0, 10, 10}, 0, 4, 1, 0, 0, 30},
        {"no tiles", {200, 2, 5, 10, 10}, 430, 0, 2, 205, 102.5, 10},
        // The transfer grid: 1 apart across, 10 down.
        {"spacings 1 and 10", {100, 1, 0, 1, 10}, 303, 6, 3, 100.33333333333333, 100.33333333333333,
         2 * 100.33333333333333 + 10},
        {"margin", {200, 2, 10, 10, 10}, 450, 3, 3, 410.0 / 3, 410.0 / 6, 410.0 / 6 + 20},
    };
    // A width of 0 still gives one column, so four tiles make four rows of height 0 with three
    // gaps, 30 in all. With no tiles just the two margins of 5 remain.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TileGridMetrics m = tileGridMetrics(c.rules, c.width);
        EXPECT_EQ(m.columns, c.columns);
        EXPECT_NEAR(m.tileWidth, c.tileWidth, 1e-9);
        EXPECT_NEAR(m.tileHeight, c.tileHeight, 1e-9);
        EXPECT_NEAR(tileGridHeight(c.rules, c.width, c.tiles), c.height, 1e-9);
    }
}

TEST(TileGridWidget, PlacesTilesAndReportsItsHeight) {
    TileGrid grid({200, 2, 0, 10, 10});
    std::vector<QWidget*> tiles;
    for (int i = 0; i < 7; ++i) tiles.push_back(new QWidget);
    grid.setTiles(tiles);
    grid.show();
    grid.resize(430, grid.heightForWidth(430));
    EXPECT_EQ(grid.heightForWidth(430), 225);  // 3 × 68.33 + 20, rounded up
    // Sizes are cut down, 136.67 by 68.33 to 136 by 68, while corners are rounded: tile 4, in the
    // second row and column, starts at 146.67, 78.33 and lands on 147, 78. Tile 6 starts at 156.67
    // and lands on 157.
    EXPECT_EQ(tiles[0]->geometry(), QRect(0, 0, 136, 68));
    EXPECT_EQ(tiles[4]->geometry().topLeft(), QPoint(147, 78));
    EXPECT_EQ(tiles[6]->geometry().topLeft(), QPoint(0, 157));
}

TEST(AutoSizeLabel, ShrinksThenEndsInAnEllipsis) {
    QFont baloo("Baloo");
    // After the text come the largest point size, the smallest, and the most lines allowed.
    AutoSizeLabel label("Pike", 13, 11, 2);
    label.setFont(baloo);
    label.resize(200, 60);
    EXPECT_EQ(label.fittedPointSize(), 13);
    EXPECT_EQ(label.shownLines(), QStringList{"Pike"});

    // A text that fits two lines only at a smaller size.
    QString text = "Northern golden pike of the deep";
    baloo.setPointSize(13);
    const int at13 = QFontMetrics(baloo).horizontalAdvance(text);
    baloo.setPointSize(11);
    const int at11 = QFontMetrics(baloo).horizontalAdvance(text);
    label.setText(text);
    // Picks a width between the two sizes. If the text were 240 wide at 13 points and 200 at 11,
    // the label would be 114 wide: two lines offer 228, too little for 13 points but enough for
    // 11. The 4 leaves some room for where the words break.
    label.resize((at11 + at13) / 2 / 2 + 4, 60);
    EXPECT_LT(label.fittedPointSize(), 13);
    EXPECT_GE(label.fittedPointSize(), 11);
    EXPECT_LE(label.shownLines().size(), 2);
    // No ellipsis may appear while a smaller size still fits the whole text.
    EXPECT_FALSE(label.shownLines().join("").contains(QChar(0x2026)));

    // Far too long: 11 points, two lines, the second ending in "…" within
    // the width.
    label.setText(QString("A very long name that goes on and on ").repeated(6));
    label.resize(120, 60);
    EXPECT_EQ(label.fittedPointSize(), 11);
    // Stops here on an empty list, on which last() must not be called.
    ASSERT_EQ(label.shownLines().size(), 2);
    EXPECT_TRUE(label.shownLines().last().endsWith(QChar(0x2026)));
    // baloo still has the 11 points set above, the size the label fell back to, so this measures
    // what the label draws. Trimming leaves out a space at the line break.
    for (const QString& line : label.shownLines())
        EXPECT_LE(QFontMetrics(baloo).horizontalAdvance(line.trimmed()), 120);
}

TEST(ImageButton, APictureAtItsWidthThatClicks) {
    test::FakeBackend fake;
    fake.reset();
    // Assets have to be served before the button and the cache ask for the picture.
    fake.serveAssets();
    ImageButton button("assets/buttons/information-i.png", 30);
    const QImage picture =
        helper::InternalImageCache::instance().getCachedImage("assets/buttons/information-i.png")->image();
    // Without a picture the expected size below would mean nothing.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(button.size(), imageSizeAtWidth(picture, 30));
    EXPECT_EQ(button.width(), 30);
    int clicks = 0;
    QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

TEST(FilterChips, ClicksReportAndTheOwnerSelects) {
    QStringList clicked;
    // Chips are known by key, so a click reports "ore" and not the label. That label holds markup
    // and an ampersand to check that both are shown literally.
    FilterChips chips({{"fish", "Fish"}, {"ore", "<i>Ore</i> & co"}}, [&](const QString& key) { clicked << key; });
    chips.show();
    QTest::mouseClick(chips.chip("ore"), Qt::LeftButton);
    EXPECT_EQ(clicked, QStringList{"ore"});
    EXPECT_FALSE(chips.isSelected("ore"));  // until the owner says so
    chips.setSelected({"ore"});
    EXPECT_TRUE(chips.isSelected("ore"));
    EXPECT_TRUE(chips.chip("ore")->styleSheet().contains("#b2ebf2"));
    EXPECT_TRUE(chips.chip("fish")->styleSheet().contains("white"));
    auto* label = qobject_cast<QLabel*>(chips.chip("ore"));
    ASSERT_NE(label, nullptr);
    // By default a QLabel detects rich text, which would turn the tags into italics instead of
    // showing them.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), "<i>Ore</i> & co");
}

TEST(CountBadge, HiddenAtZeroOrWhenOffAndPlacedOnItsCorner) {
    QWidget tile;
    tile.resize(200, 150);
    // The tile is the badge's parent and deletes it. The point is the distance from the corner's
    // edges, here 4 from the right and 6 from the top.
    auto* badge = new CountBadge(&tile, Qt::TopRightCorner, QPoint(4, 6));
    tile.show();
    // isVisible() also needs a shown parent, so the tile is shown first; otherwise this check
    // would pass whatever the count.
    EXPECT_FALSE(badge->isVisible());
    badge->setCount(12);
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->text(), "12");
    // QRect::right() is the last column inside the rectangle, so a gap of 4 in a width of 200 ends
    // at 195.
    EXPECT_EQ(badge->geometry().right(), 200 - 4 - 1);
    EXPECT_EQ(badge->y(), 6);
    tile.resize(300, 150);
    // No call to the badge comes between the resize and this check: it has to follow its tile by
    // itself.
    EXPECT_EQ(badge->geometry().right(), 300 - 4 - 1);
    // The switch and the count both have to allow the badge: off hides it despite the 12, and a
    // count of 0 hides it once it is on again.
    badge->setSwitchedOn(false);
    EXPECT_FALSE(badge->isVisible());
    badge->setSwitchedOn(true);
    badge->setCount(0);
    EXPECT_FALSE(badge->isVisible());
    badge->setBadgeText("<b>NEW</b>");
    // A text shows the badge even though the count is still 0.
    EXPECT_TRUE(badge->isVisible());
    EXPECT_EQ(badge->textFormat(), Qt::PlainText);
    EXPECT_EQ(badge->font().family(), "OpenSans");
}

}  // namespace layout_pieces_test
}  // namespace
}  // namespace tlk::widgets::common_widgets
