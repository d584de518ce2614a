/*
 * Keeps a flat list of nodes, each section followed by its sub-sections, and shows it on one
 * canvas inside a scroll area. setSections reuses or makes the nodes, relayout turns their
 * measured heights into canvas positions, placeBars moves the pinned bars for the scroll value,
 * and buildVisible creates the content near the view. They run in that order because the last two
 * read the positions relayout stored. Scrolling repeats just placeBars and buildVisible; a resize
 * repeats all three. Bars sit in canvas coordinates, so one that looks still is really being moved
 * along with the scroll value.
 */
#include "widgets/common_widgets/sticky_section_list.h"

#include "widgets/common_widgets/clickable_label.h"

#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <unordered_map>

namespace tlk::widgets::common_widgets {
namespace {

// 12 points thick, 14 while the pointer is over it; the scroll area lays
// its bars out by their size hints.
class HoverScrollBar : public QScrollBar {
public:
    HoverScrollBar() : QScrollBar(Qt::Vertical) { setObjectName("stickyScrollBar"); }

    QSize sizeHint() const override {
        return {hovered_ ? StickySectionList::kScrollBarHoverWidth : StickySectionList::kScrollBarWidth,
                QScrollBar::sizeHint().height()};
    }

protected:
    void enterEvent(QEnterEvent* event) override {
        hovered_ = true;
        // Tells the scroll area that the size hint changed; without it the bar would keep its old
        // thickness. Where the style lays the bar beside the viewport, the viewport's width
        // changes too and resizeEvent lays the list out again.
        updateGeometry();
        QScrollBar::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        hovered_ = false;
        updateGeometry();
        QScrollBar::leaveEvent(event);
    }

private:
    bool hovered_ = false;
};

}  // namespace

struct StickySectionList::Node {
    QString path;
    bool sub = false;
    bool shown = true;       // false under a collapsed section
    bool collapsed = false;  // a section showing its bar alone
    ClickableLabel* bar = nullptr;
    QWidget* content = nullptr;
    StickyContent spec;
    bool hasContent = false;
    int top = 0;  // the bar's place in the flow
    int contentTop = 0;
    int contentHeight = 0;
    int bottom = 0;           // where the section or sub-section ends
    // An index into nodes_, set again by every setSections because the order may have changed.
    std::size_t section = 0;  // index of its section's node
    // A section's closing row, after its sub-sections.
    QWidget* footer = nullptr;
    StickyContent footerSpec;
    bool hasFooter = false;
    int footerTop = 0;
    int footerHeight = 0;

    // The three widgets are children of the canvas. Nodes are destroyed as members of the list,
    // before the QWidget base deletes the canvas, so each widget is deleted here and has left its
    // parent by then.
    ~Node() {
        delete footer;
        delete content;
        delete bar;
    }
};

namespace {

// Takes `next` as the description of a built part (content or footer): the built
// widget goes when the part goes, or when its revision changed.
void replaceSpec(QWidget*& built, bool& has, StickyContent& spec, const StickyContent* next) {
    const bool had = has;
    has = next != nullptr;
    if (next) {
        if (built && (!had || spec.revision != next->revision)) {
            delete built;
            built = nullptr;
        }
        // The description is replaced even when the revision is the same and the widget stays, so
        // the next relayout measures with the new `height` and `rows` functions.
        spec = *next;
    } else {
        delete built;
        built = nullptr;
        spec = {};
    }
}

}  // namespace

StickySectionList::StickySectionList(BarClick onBarClick, StickyBarLook look, QWidget* parent)
    : QScrollArea(parent), onBarClick_(std::move(onBarClick)), look_(look) {
    setObjectName("stickySectionList");
    setFrameShape(QFrame::NoFrame);
    // relayout sizes the canvas itself, since its height comes from the nodes and not from a
    // layout.
    setWidgetResizable(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Replaces the scroll area's own bar, so it must come before the connect below, which attaches
    // to the bar in place at that moment.
    setVerticalScrollBar(new HoverScrollBar);
    // The bar stays on so that the viewport's width does not depend on the content's height:
    // relayout measures heights at that width, and a bar that came and went would change it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    canvas_ = new QWidget;
    canvas_->setObjectName("stickyCanvas");
    setWidget(canvas_);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        placeBars();
        buildVisible();
    });
}

StickySectionList::~StickySectionList() = default;

// Appends a node with its bar and returns a pointer that stays valid when nodes_ grows, as the
// vector holds owning pointers. The caller still has to set `section`.
StickySectionList::Node* StickySectionList::makeNode(const QString& path, const QString& title, bool sub,
                                                     const QString& key, const QString& subKey) {
    auto node = std::make_unique<Node>();
    node->path = path;
    node->sub = sub;
    node->bar = new ClickableLabel(
        [this, key, subKey] {
            if (onBarClick_) onBarClick_(key, subKey);
        },
        canvas_);
    // The bar must be opaque, because content scrolls beneath it; the palette's Window colour
    // below is what fills it.
    node->bar->setAutoFillBackground(true);
    node->bar->setContentsMargins(12, 0, 12, 0);
    node->bar->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    node->bar->setObjectName("bar:" + path);
    QFont font("Baloo");
    font.setPointSize(sub ? look_.subPoints : look_.points);
    font.setBold(true);
    node->bar->setFont(font);
    QPalette palette = node->bar->palette();
    palette.setColor(QPalette::Window, sub ? look_.subFill : look_.fill);
    palette.setColor(QPalette::WindowText, look_.text);
    node->bar->setPalette(palette);
    node->bar->setText(title);
    node->bar->show();
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

void StickySectionList::setSections(std::vector<StickySection> sections) {
    // Read before relayout, because resizing the canvas can make the scroll bar clamp its value.
    const int offset = verticalScrollBar()->value();
    std::unordered_map<QString, std::unique_ptr<Node>> old;
    for (auto& node : nodes_) old.emplace(node->path, std::move(node));
    nodes_.clear();

    auto adopt = [&](const QString& path, const QString& title, bool sub, const QString& key, const QString& subKey,
                     const StickyContent* spec) {
        Node* node = nullptr;
        // A path that was a section's and is now a sub-section's, or the reverse, gets a new node,
        // as fill, font and click keys are fixed in makeNode. A reused bar takes just the new
        // title.
        if (auto it = old.find(path); it != old.end() && it->second->sub == sub) {
            nodes_.push_back(std::move(it->second));
            old.erase(it);
            node = nodes_.back().get();
            node->bar->setText(title);
        } else {
            node = makeNode(path, title, sub, key, subKey);
        }
        replaceSpec(node->content, node->hasContent, node->spec, spec);
        return node;
    };

    for (const StickySection& section : sections) {
        const bool leaf = section.subsections.empty();
        Node* head =
            adopt(section.key, section.title, false, section.key, QString(), leaf ? &section.content : nullptr);
        head->collapsed = section.collapsed;
        // A footer is passed on only when it has a `height` function, which lets relayout call
        // that function unchecked whenever hasFooter is set.
        replaceSpec(head->footer, head->hasFooter, head->footerSpec,
                    section.footer.height ? &section.footer : nullptr);
        const std::size_t headIndex = nodes_.size() - 1;
        head->section = headIndex;
        for (const StickySubsection& sub : section.subsections) {
            Node* node = adopt(section.key + "/" + sub.key, sub.title, true, section.key, sub.key, &sub.content);
            node->section = headIndex;
        }
    }
    // Whatever was not adopted is gone from the owner's list; its widgets are deleted here.
    old.clear();
    // Bars above content (which is lowered as it is built), section bars
    // above sub-section bars; set once here, not on every scroll.
    for (auto& node : nodes_)
        if (node->sub) node->bar->raise();
    for (auto& node : nodes_)
        if (!node->sub) node->bar->raise();
    relayout();
    // Clamped to the new range if the list became shorter. An unchanged value emits no signal,
    // hence the two explicit calls that follow.
    verticalScrollBar()->setValue(offset);
    placeBars();
    buildVisible();
}

void StickySectionList::scrollToTop() { verticalScrollBar()->setValue(0); }

// Stacks everything from y = 0. With bars of 40 and 32, a section whose sub-sections are 100 and
// 60 high and whose footer is 20 gets sub-section bars at 40 and 172, the footer at 264 and its
// bottom at 284.
void StickySectionList::relayout() {
    const int width = viewport()->width();
    int y = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = *nodes_[i];
        if (!node.sub) {
            const bool collapsed = node.collapsed;
            node.top = y;
            y += look_.height;
            node.contentTop = y;
            const bool measured = node.hasContent && !collapsed && node.spec.height;
            node.contentHeight = measured ? std::max(0, node.spec.height(width)) : 0;
            node.shown = true;
            if (node.content) node.content->setVisible(!collapsed);
            y += node.contentHeight;
            // Its sub-sections follow; the section's end is set after them.
            std::size_t j = i + 1;
            for (; j < nodes_.size() && nodes_[j]->sub; ++j) {
                Node& sub = *nodes_[j];
                sub.shown = !collapsed;
                sub.bar->setVisible(sub.shown);
                if (sub.content) sub.content->setVisible(sub.shown);
                // A hidden sub-section takes no room and keeps stale positions, so the other
                // methods must test `shown` before reading them.
                if (!sub.shown) continue;
                sub.top = y;
                y += look_.subHeight;
                sub.contentTop = y;
                sub.contentHeight = std::max(0, sub.spec.height ? sub.spec.height(width) : 0);
                y += sub.contentHeight;
                sub.bottom = y;
            }
            node.footerTop = y;
            node.footerHeight = node.hasFooter && !collapsed ? std::max(0, node.footerSpec.height(width)) : 0;
            if (node.footer) node.footer->setVisible(!collapsed);
            y += node.footerHeight;
            node.bottom = y;
            // Skips the sub-sections handled above; the loop's increment then lands on the next
            // section.
            i = j - 1;
        }
    }
    contentHeight_ = y;
    int end = y;
    // The last scroll position is the canvas height less the view's. With y = 1000 and a view of
    // 300 it would be 700; if the next row begins at 720, the canvas grows to 1020.
    if (const int view = viewport()->height(); y > view)
        if (const std::optional<int> stop = firstWholeRowFrom(y - view, width)) end = *stop + view;
    canvas_->resize(width, end);
    for (auto& node : nodes_) {
        node->bar->resize(width, node->sub ? look_.subHeight : look_.height);
        if (node->content && node->shown) node->content->setGeometry(0, node->contentTop, width, node->contentHeight);
        if (node->footer && !node->collapsed) node->footer->setGeometry(0, node->footerTop, width, node->footerHeight);
    }
}

std::optional<int> StickySectionList::firstWholeRowFrom(int from, int width) const {
    std::optional<int> best;
    // Keeps the smallest stop not before `from`, so the nodes may be offered in any order.
    auto consider = [&](int stop) {
        if (stop >= from && (!best || stop < *best)) best = stop;
    };
    // A content's rows, seen from under `pinned` points of bars.
    auto rowsOf = [&](const StickyContent& spec, int top, int pinned) {
        if (spec.rows)
            for (int row : spec.rows(width)) consider(top + row - pinned);
        else
            consider(top - pinned);
    };
    for (const auto& node : nodes_) {
        if (!node->shown) continue;
        if (!node->sub) {
            consider(node->top);
            if (node->collapsed) continue;
            if (node->hasContent && node->contentHeight > 0) rowsOf(node->spec, node->contentTop, look_.height);
            // Only the section's bar counts here: by this position the last sub-section's bar has
            // been pushed up behind it.
            if (node->footerHeight > 0) consider(node->footerTop - look_.height);
        } else {
            consider(node->top - look_.height);
            if (node->contentHeight > 0) rowsOf(node->spec, node->contentTop, look_.height + look_.subHeight);
        }
    }
    return best;
}

// A bar follows the scroll value but stops where its section ends. For a section from 0 to 284
// with a bar of 40, scroll 100 puts the bar at 100, while scroll 260 puts it at 244, 16 above the
// view's top, making way for the next bar at 284.
void StickySectionList::placeBars() {
    const int scroll = verticalScrollBar()->value();
    std::vector<int> barY(nodes_.size(), 0);
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        Node& node = *nodes_[i];
        if (!node.shown) continue;
        int y = node.top;
        if (!node.sub) {
            if (node.top < scroll) y = std::max(node.top, std::min(scroll, node.bottom - look_.height));
        } else {
            // The section's bar precedes its sub-sections in nodes_, so its barY is already final,
            // even while it is being pushed up.
            const int pinLine = barY[node.section] + look_.height;
            if (node.top < pinLine) y = std::max(node.top, std::min(pinLine, node.bottom - look_.subHeight));
        }
        barY[i] = y;
        // Only the pinned bars move; a move costs even when it changes nothing.
        if (node.bar->y() != y) node.bar->move(0, y);
    }
}

void StickySectionList::buildVisible() {
    const int scroll = verticalScrollBar()->value();
    const int low = scroll - kBuildMargin;
    const int high = scroll + viewport()->height() + kBuildMargin;
    const int width = viewport()->width();
    auto build = [&](QWidget*& built, const StickyContent& spec, const QString& name, int top, int height) {
        // Content that exists is left alone, so scrolling back costs nothing. With scroll 1000 and
        // a view of 600, parts touching 750 to 1850 are built.
        if (built || !spec.build || top > high || top + height < low) return;
        built = spec.build();
        if (!built) return;
        built->setParent(canvas_);
        built->setObjectName(name);
        built->setGeometry(0, top, width, height);
        // Needed because setParent hides a widget.
        built->show();
        // A new child starts on top of its siblings and would cover the bars.
        built->lower();
    };
    for (auto& node : nodes_) {
        if (!node->shown || node->collapsed) continue;
        if (node->hasContent)
            build(node->content, node->spec, "content:" + node->path, node->contentTop, node->contentHeight);
        if (node->hasFooter)
            build(node->footer, node->footerSpec, "footer:" + node->path, node->footerTop, node->footerHeight);
    }
}

QWidget* StickySectionList::bar(const QString& path) const {
    for (const auto& node : nodes_)
        if (node->path == path) return node->bar;
    return nullptr;
}

QWidget* StickySectionList::content(const QString& path) const {
    for (const auto& node : nodes_)
        if (node->path == path) return node->content;
    return nullptr;
}

QWidget* StickySectionList::footer(const QString& key) const {
    for (const auto& node : nodes_)
        if (!node->sub && node->path == key) return node->footer;
    return nullptr;
}

int StickySectionList::contentHeight() const { return contentHeight_; }

void StickySectionList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // Heights depend on the width, so positions are measured again before the bars are placed.
    relayout();
    placeBars();
    buildVisible();
}

}  // namespace tlk::widgets::common_widgets
