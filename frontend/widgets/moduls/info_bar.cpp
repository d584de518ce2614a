/*
 * Shows a scrolling column of cards that is rebuilt whenever one of its sources changes, with a
 * help card standing in while there are none. InfoBar's constructor only lays out the empty
 * column; start supplies the card maker, connects the sources and does the first fill. When the
 * chat becomes hidden, the bar glides to its bottom in steps driven by the scheduler. InfoCard and
 * the free functions after it supply the frame, texts, pictures and hash buttons from which cards
 * are put together.
 */
#include "widgets/moduls/info_bar.h"

#include "helper/scheduler.h"
#include "helper/string_helper.h"
#include "models/providers/event_provider.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/image_button.h"
#include "helper/image_cache.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>

namespace tlk::widgets::moduls {

namespace {

namespace cw = common_widgets;
using namespace std::chrono_literals;

const QColor kColumnFill(0x12, 0x1C, 0x24);
// The time between two steps of the scroll animation, about 62 steps a second.
constexpr auto kFrame = 16ms;
constexpr int kFloatingButtonRoom = 75 + 16;  // the floating chat button and its margin

// The zero-height line buttons take the arrows away, and the minimum handle height keeps the
// handle large enough to grab in a long column.
const char* kScrollBarStyle =
    "QScrollBar:vertical { width: 12px; background: transparent; }"
    "QScrollBar:vertical:hover { width: 14px; }"
    "QScrollBar::handle:vertical { background: rgba(255,255,255,120); border-radius: 5px; min-height: 24px; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }";

// The help card: the "i", "Information" and the page's text. A card of
// fixed height shrinks the text's type until it fits, and keeps the whole
// text as its tooltip should even the smallest type not be enough.
QWidget* helpCard(const QString& helpKey, bool fixedHeight) {
    auto* panel = new cw::GamePanel;
    panel->setObjectName("infoHelpCard");
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(infoPicture("assets/buttons/information-i.png", 50, "infoHelpIcon"), 0, Qt::AlignHCenter);
    auto* title = cw::plainLabel("Information", cw::dialogFont(16, true), Qt::AlignCenter, "infoHelpTitle");
    title->setWordWrap(false);
    layout->addWidget(title);
    const QString help = helper::StringHelper::instance().getAppString(helpKey);
    if (fixedHeight) {
        // The line limit of 1000 is high enough that in practice the card's height decides how far
        // the type shrinks.
        auto* text = new cw::AutoSizeLabel(help, 11, cw::kSmallestTextPoints, 1000);
        text->setObjectName("infoHelpText");
        text->setFont(cw::dialogFont(11));
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        // Ignored keeps the text's own height out of the layout's sums, so a long text gets the
        // room that is left instead of asking for more than the fixed card has.
        text->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
        QPalette palette = text->palette();
        palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
        text->setPalette(palette);
        text->setToolTip(help);
        layout->addWidget(text, 1);
        return panel;
    }
    // Here the type stays at 11 points; a long text makes the card taller and the surrounding
    // scroll area takes the excess.
    auto* text = cw::plainLabel(help, cw::dialogFont(11), Qt::AlignJustify | Qt::AlignTop, "infoHelpText");
    layout->addWidget(text, 1);
    return panel;
}

}  // namespace

InfoBar::InfoBar(frontend::GlobalStateContainer& container, const QString& objectName, const QString& helpKey,
                 bool helpScrolls, QWidget* parent)
    : QWidget(parent), container_(container), helpKey_(helpKey), helpScrolls_(helpScrolls) {
    setObjectName(objectName);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kColumnFill);
    setPalette(palette);
    auto* layout = new QVBoxLayout(this);
    // The bar shows while the chat is minimised, so the floating chat button
    // lies over its bottom right. The scrolled view ends above it: at no
    // scroll position does a text run under the button.
    layout->setContentsMargins(0, 0, 0, kFloatingButtonRoom);
    scroll_ = new QScrollArea;
    scroll_->setObjectName("infoBarScroll");
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, which is why the horizontal bar can stay off,
    // while its height may still exceed the viewport and scroll.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shown at all times, so that the cards do not change width when the column starts to
    // overflow.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->verticalScrollBar()->setStyleSheet(kScrollBarStyle);
    scroll_->viewport()->setAutoFillBackground(false);
    content_ = new QWidget;
    content_->setObjectName("infoBarContent");
    column_ = new QVBoxLayout(content_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    scroll_->setWidget(content_);
    layout->addWidget(scroll_);
}

void InfoBar::start(std::initializer_list<const frontend::ObservableBase*> sources, CardMaker cards) {
    // Has to be set before the first redraw, which calls the maker without checking it. A second
    // start would replace the maker but add another set of connections to the earlier ones.
    makeCards_ = std::move(cards);
    for (const auto* source : sources) connect(source, &frontend::ObservableBase::changed, this, &InfoBar::redraw);
    // Every pin sets the chat flag again: scroll to the newest card.
    auto& chatHidden = container_.read(models::providers::event_provider::chatHiddenProvider);
    connect(&chatHidden, &frontend::ObservableBase::changed, this, [this, &chatHidden] {
        // Only a change to true scrolls; when the chat comes back the view stays where it is.
        if (chatHidden.value()) scrollToBottom();
    });
    // What the sources already hold sends no change signal, so the first fill is done by hand.
    redraw();
    scrollToBottom();
}

void InfoBar::redraw() {
    // takeAt gives back the layout item only, and the widget remains a child of content_. It is
    // hidden at once so that it does not show among the new cards, and deleted later because this
    // call may come from the click of that very card's close button.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // The item belongs to the caller after takeAt. Stretches have no widget and are freed here
        // as well.
        delete item;
    }
    // The maker has to return new widgets on every call, as the earlier ones are already marked
    // for deletion.
    cards_ = makeCards_();
    if (cards_.isEmpty()) {
        QWidget* help = helpCard(helpKey_, !helpScrolls_);
        if (!helpScrolls_) help->setFixedHeight(InfoCard::kHeight);
        // One of the two stretches is 1 and the other 0: a scrolling help card fills the column,
        // and a fixed one sits at the top with the free room below it.
        column_->addWidget(help, helpScrolls_ ? 1 : 0);
        column_->addStretch(helpScrolls_ ? 0 : 1);
        return;
    }
    for (QWidget* card : cards_) column_->addWidget(card);
    // Takes up the spare height, so that a few cards stay together at the top.
    column_->addStretch(1);
}

void InfoBar::scrollToBottom() {
    // After the frame: the new cards have their sizes by then.
    helper::Scheduler::instance().after(0ms, this, [this] {
        // Checked here and not at the call, as the cards may have gone in between. The help card
        // is left unscrolled.
        if (cards_.isEmpty()) return;
        // A scroll still under way gives way to this one, which starts from wherever the bar
        // stands now. With none running this deletes null, which does nothing.
        delete animation_;
        animation_ = new QObject(this);
        auto& scheduler = helper::Scheduler::instance();
        const auto started = scheduler.now();
        const int from = scroll_->verticalScrollBar()->value();
        // This copy marks the run: the member may later be null or point to a newer run, and the
        // step compares the two to know whether it still counts.
        QObject* animation = animation_;
        scheduler.every(kFrame, animation, [this, started, from, animation] {
            if (animation_ != animation) return;  // finished, or a newer scroll took over
            QScrollBar* bar = scroll_->verticalScrollBar();
            const auto elapsed = helper::Scheduler::instance().now() - started;
            // Progress follows elapsed time and not the number of steps, so a late step skips
            // ahead instead of stretching the scroll. The cap at 1 makes the final step land on
            // the maximum.
            const double t = std::min(1.0, double(elapsed.count()) / kScrollMs);
            // Read again at each step, so the scroll still ends at the bottom if the column
            // changes height on the way.
            const int to = bar->maximum();
            // From 200 to 1000, a quarter of the time gives an eased 0.0625 and position 250; half
            // of it gives 0.5 and 600.
            bar->setValue(from + int(std::lround((to - from) * QEasingCurve(QEasingCurve::InOutCubic).valueForProgress(t))));
            if (t >= 1.0) {
                // Cleared first, so that the check at the top stops any further step. The object
                // is deleted later because its own callback is still running.
                animation_ = nullptr;
                animation->deleteLater();
            }
        });
    });
}

InfoCard::InfoCard(int height, std::function<void()> onClose, QWidget* parent) : QWidget(parent) {
    setObjectName("infoCard");
    // The 20 makes up for the layout's margins of 10 above and below, so the panel itself gets the
    // height asked for.
    setFixedHeight(height + 20);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 10, 5, 10);
    panel_ = new cw::GamePanel;
    panel_->setObjectName("infoCardPanel");
    auto* shadow = new QGraphicsDropShadowEffect(panel_);
    shadow->setOffset(4, 4);
    shadow->setBlurRadius(8);
    shadow->setColor(cw::GamePanel::kShadow);
    panel_->setGraphicsEffect(shadow);
    outer->addWidget(panel_);
    auto* row = new QHBoxLayout(panel_);
    row->setContentsMargins(2, 2, 16, 12);
    row->setSpacing(6);
    row->addWidget(infoPicture("assets/buttons/information-background.png", 0, "infoCardBackground"));
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 10, 0, 0);
    bodyLayout_->setSpacing(4);
    row->addWidget(body_, 1);
    // Kept out of the layouts so that it can overlap the panel's corner; resizeEvent places it.
    auto* close = new cw::ImageButton("assets/buttons/close-x.png", 30, this);
    close->setObjectName("infoCardClose");
    // onClose is called without a check, so every card needs a callable one; an empty
    // std::function would throw on the click.
    connect(close, &QAbstractButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
    close_ = close;
}

void InfoCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // 10 outside the panel's top right corner.
    close_->move(width() - 5 + 10 - close_->width(), 0);
    close_->raise();
}

QWidget* infoText(const QString& text, int maxLines, bool bold, const QString& objectName, Qt::Alignment alignment) {
    auto* label = new cw::AutoSizeLabel(text, bold ? 14 : 12, cw::kSmallestTextPoints, maxLines);
    label->setObjectName(objectName);
    label->setFont(cw::dialogFont(12, bold));
    label->setAlignment(alignment);
    // Starts from the label's own palette, so only the text colour changes and the other roles
    // stay.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, cw::GamePanel::kText);
    label->setPalette(palette);
    return label;
}

InfoCard* itemCard(const QString& prefix, const QString& label, const QString& imagePath, const QString& description,
                   int descriptionLines, std::function<void()> onClose, QWidget* parent) {
    auto* card = new InfoCard(InfoCard::kHeight, std::move(onClose), parent);
    // The prefix names the card and its parts: "fish" gives "fishCard", "fishPicture", "fishLabel"
    // and "fishDescription".
    card->setObjectName(prefix + "Card");
    auto* head = new QHBoxLayout;
    head->addWidget(infoPicture(imagePath, 100, prefix + "Picture"), 0, Qt::AlignTop);
    head->addWidget(infoText(label, 6, true, prefix + "Label"), 1);
    card->bodyLayout()->addLayout(head);
    // The stretch of 1 gives the description the height that the picture and label above leave
    // free.
    card->bodyLayout()->addWidget(infoText(description, descriptionLines, false, prefix + "Description"), 1);
    return card;
}

QWidget* infoPicture(const QString& path, int width, const QString& objectName) {
    auto* picture = new cw::PictureView(path, objectName);
    if (width > 0) {
        const QImage image = helper::InternalImageCache::instance().getCachedImage(path)->image();
        // An image that is null still gets a square of the asked width, so the texts beside it
        // keep their place.
        const QSize size = image.isNull() ? QSize(width, width) : cw::imageSizeAtWidth(image, width);
        picture->setFixedSize(size);
    } else {
        // Fitted to the card's height at its left edge.
        picture->setFixedWidth(InfoCard::kHeight / 3);
    }
    return picture;
}

QWidget* hashActions(const QString& hash, const std::function<void(const QString&)>& open) {
    auto* row = new QWidget;
    row->setObjectName("infoHashActions");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* copy = new cw::ImageButton("assets/buttons/copy.png", 40);
    copy->setObjectName("infoCopyHash");
    // Both handlers hold copies of the hash, and the second one of the action too, because they
    // run long after the references passed in may have ended.
    QObject::connect(copy, &QAbstractButton::clicked, row,
                     [hash] { QGuiApplication::clipboard()->setText(hash); });
    auto* browse = new cw::ImageButton("assets/buttons/open-in-browser.png", 40);
    browse->setObjectName("infoOpenInBrowser");
    QObject::connect(browse, &QAbstractButton::clicked, row, [hash, open] { open(hash); });
    // Together with the stretch at the end, this centres the two buttons in the row.
    layout->addStretch(1);
    layout->addWidget(new cw::ButtonTooltip("Copy hash", copy));
    layout->addWidget(new cw::ButtonTooltip("Open in browser", browse));
    layout->addStretch(1);
    return row;
}

}  // namespace tlk::widgets::moduls
