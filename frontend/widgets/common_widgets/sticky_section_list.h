// StickySectionList: a scrolling list of sections, each under a full-width
// header bar, optionally split into sub-sections under bars of their own.
// The bar of the section that covers the top of the view stays pinned at the
// top while its section scrolls under it, and the next section's bar pushes
// it up as it arrives; a sub-section's bar pins directly under its section's
// bar. A collapsed section shows its bar alone. A click on a bar calls the
// owner (no visual feedback).
//
// Content is built lazily: a section's content is made only when it comes
// within 250 points of the visible area; until then its place is reserved by
// its `height` function, which must give the content's exact height (see
// TileGrid's tileGridHeight). setSections updates the list in place, keyed by
// the owner's keys: content is rebuilt only where its `revision` changed, and
// the scroll position is kept.
//
// A section may close with a footer below its sub-sections (a totals row):
// it scrolls with the section, is hidden with it when collapsed, and is
// built and rebuilt by the same rules as content.
//
// Scrolled to its end, the list shows no row cut by the pinned bars: where
// the last screen would begin inside a row (content tells where its rows
// start), room is left below the last section so that it begins at the next
// row or bar instead.
//
// Children by objectName: bars "bar:<key>" and "bar:<key>/<sub key>",
// content "content:<key>" and "content:<key>/<sub key>", footers
// "footer:<key>".
//
// Threads: the GUI thread.
#pragma once

#include <QColor>
#include <QScrollArea>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tlk::widgets::common_widgets {

struct StickyContent {
    // The content's exact height at a width, computed without building it.
    std::function<int(int width)> height;
    // Makes the content; it is then sized to (width, height(width)).
    std::function<QWidget*()> build;
    // Content is rebuilt when this changes between two setSections.
    quint64 revision = 0;
    // Where its rows start at a width, from its top (a grid's, see
    // tileGridRowTops); none: the content is one row.
    std::function<std::vector<int>(int width)> rows = {};
};

struct StickySubsection {
    QString key;
    QString title;
    StickyContent content;
};

struct StickySection {
    QString key;
    QString title;
    bool collapsed = false;
    // Either content of its own or sub-sections (two levels).
    StickyContent content;
    std::vector<StickySubsection> subsections;
    // Shown after the content or the sub-sections; none without `height`.
    StickyContent footer = {};
};

struct StickyBarLook {
    int height = 40;
    int subHeight = 32;
    QColor fill{0x00, 0x69, 0x5C};
    QColor subFill{0x00, 0x79, 0x6B};
    QColor text = Qt::white;
    int points = 16;
    int subPoints = 13;
};

class StickySectionList : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kBuildMargin = 250;
    static constexpr int kScrollBarWidth = 12;
    static constexpr int kScrollBarHoverWidth = 14;

    // `key` is the section's key, `subKey` empty for a section's own bar.
    using BarClick = std::function<void(const QString& key, const QString& subKey)>;

    explicit StickySectionList(BarClick onBarClick, StickyBarLook look = {}, QWidget* parent = nullptr);
    ~StickySectionList() override;

    void setSections(std::vector<StickySection> sections);
    void scrollToTop();

    // The bar or content widget of a key ("<key>" or "<key>/<sub key>");
    // content is null until built.
    QWidget* bar(const QString& path) const;
    QWidget* content(const QString& path) const;
    // A section's footer; null until built.
    QWidget* footer(const QString& key) const;
    // The total height of the list's content, without the room left after
    // it (see above).
    int contentHeight() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Node;
    void relayout();
    // The first scroll position from `from` on where the view, under its
    // pinned bars, begins at a row or a bar; none when no row or bar starts
    // past `from`.
    std::optional<int> firstWholeRowFrom(int from, int width) const;
    void placeBars();
    void buildVisible();
    Node* makeNode(const QString& path, const QString& title, bool sub, const QString& key, const QString& subKey);

    BarClick onBarClick_;
    StickyBarLook look_;
    QWidget* canvas_;
    std::vector<std::unique_ptr<Node>> nodes_;  // sections, each followed by its sub-sections
    int contentHeight_ = 0;
};

}  // namespace tlk::widgets::common_widgets
