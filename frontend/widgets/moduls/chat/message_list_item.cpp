#include "widgets/moduls/chat/message_list_item.h"

#include "app_fonts.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/own_style.h"

#include <QAbstractItemView>
#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::moduls::chat {

namespace {

constexpr int kMarginX = 5;       // the card's margin left and right
constexpr int kMarginY = 8;       // and above and below
constexpr int kPaddingX = 10;     // inside the card
constexpr int kPaddingY = 8;
constexpr int kBadgeGap = 10;     // between the badge and the texts
constexpr int kTextSpace = 5;     // on the texts' far side
constexpr int kLineGap = 2;       // between title and subtitle
constexpr int kMinTextWidth = 20;
const QColor kCardColor(Qt::white);
const QColor kSubtitleColor(0x75, 0x75, 0x75);
const QColor kTitleColor(0x21, 0x21, 0x21);
const QColor kUndeliveredColor(0xD3, 0x2F, 0x2F);
constexpr int kUndeliveredMark = 16;  // the "!" disc on the badge's corner

int itemWidth(int windowWidth) { return static_cast<int>(std::lround(windowWidth * MessageListItem::kWidthShare)); }

// The width left for title and subtitle in an item of `width`.
int textWidth(int width) {
    int card = width - MessageListItem::kRightSpace - 2 * kMarginX;
    return std::max(kMinTextWidth, card - 2 * kPaddingX - 2 * MessageListItem::kBadgeRadius - kBadgeGap - kTextSpace);
}

int titleHeight(int width, const QString& text) {
    static const QFontMetrics metrics(MessageListItem::titleFont());
    return metrics.boundingRect(QRect(0, 0, textWidth(width), 1 << 20), Qt::TextWordWrap, text).height();
}

// The subtitle wraps before the time in a narrow window.
int subtitleHeight(int width, const Message& message) {
    static const QFontMetrics metrics(MessageListItem::subtitleFont());
    return metrics
        .boundingRect(QRect(0, 0, textWidth(width), 1 << 20), Qt::TextWordWrap,
                      MessageListItem::subtitleText(message.user, message.time))
        .height();
}

// The relative luminance of a colour, as contrast ratios are reckoned.
double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// White or black, whichever reads better on the badge's colour: one of
// them reaches 4.5:1 on any colour.
QColor badgeTextColor(const QColor& fill) {
    const double l = luminance(fill);
    return 1.05 / (l + 0.05) >= (l + 0.05) / 0.05 ? Qt::white : Qt::black;
}

int windowWidthOf(const QWidget* widget) {
    const QWidget* window = widget ? widget->window() : nullptr;
    return window ? window->width() : 0;
}

}  // namespace

QString MessageListItem::badgeText(const QString& user) {
    // Two characters, not two UTF-16 units: a name may start with an emoji.
    QList<uint> points = user.toUcs4();
    points.resize(std::min<qsizetype>(points.size(), 2));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(points.constData()), points.size()).toUpper();
}

QString MessageListItem::subtitleText(const QString& user, const QDateTime& time) {
    // The name takes its own direction inside an isolate (first strong
    // isolate ... pop), so a right-to-left name never moves or turns the time
    // that follows it. Closing the isolate ends whatever embedding the name
    // left open; an isolate it left open is closed first, or it would take
    // the closing meant for ours.
    constexpr char16_t kFirstStrongIsolate = 0x2068, kPopIsolate = 0x2069;
    const QString name = user.toLower();
    qsizetype open = 0;
    for (const QChar c : name) {
        if (c == QChar(0x2066) || c == QChar(0x2067) || c == QChar(kFirstStrongIsolate))
            ++open;
        else if (c == QChar(kPopIsolate) && open > 0)
            --open;
    }
    return QChar(kFirstStrongIsolate) + name + QString(open + 1, QChar(kPopIsolate)) + "  " + time.toString("HH:mm:ss");
}

QFont MessageListItem::titleFont() { return frontend::appFont("OpenSans", 13); }
QFont MessageListItem::subtitleFont() { return frontend::appFont("OpenSans", 12); }

MessageItemGeometry MessageListItem::geometry(const QRect& row, int windowWidth, const Message& message) {
    const int width = itemWidth(windowWidth);
    const int left = message.isOutgoing ? row.right() + 1 - width : row.left();
    MessageItemGeometry g;
    g.card = QRect(left + kMarginX, row.top() + kMarginY, width - kRightSpace - 2 * kMarginX,
                   row.height() - 2 * kMarginY);
    const int badgeSize = 2 * kBadgeRadius;
    const QRect inner = g.card.adjusted(kPaddingX, kPaddingY, -kPaddingX, -kPaddingY);
    const int textHeight = titleHeight(width, message.content) + kLineGap + subtitleHeight(width, message);
    const int contentTop = inner.top() + std::max(0, (inner.height() - std::max(textHeight, badgeSize)) / 2);
    const int textTop = contentTop + std::max(0, (badgeSize - textHeight) / 2);
    const int badgeTop = contentTop + std::max(0, (textHeight - badgeSize) / 2);
    const int texts = textWidth(width);
    int textLeft = 0;
    if (message.isOutgoing) {
        g.badge = QRect(inner.right() + 1 - badgeSize, badgeTop, badgeSize, badgeSize);
        textLeft = g.badge.left() - kBadgeGap - texts;
    } else {
        g.badge = QRect(inner.left(), badgeTop, badgeSize, badgeSize);
        textLeft = g.badge.right() + 1 + kBadgeGap;
    }
    g.title = QRect(textLeft, textTop, texts, titleHeight(width, message.content));
    g.subtitle = QRect(textLeft, g.title.bottom() + 1 + kLineGap, texts, subtitleHeight(width, message));
    return g;
}

int MessageListItem::rowHeight(int windowWidth, const Message& message) {
    const int width = itemWidth(windowWidth);
    const int text = titleHeight(width, message.content) + kLineGap + subtitleHeight(width, message);
    return std::max(text, 2 * kBadgeRadius) + 2 * kPaddingY + 2 * kMarginY;
}

void MessageListItem::paint(QPainter& p, const QRect& row, int windowWidth, const Message& message,
                            const QColor& color, bool withText) {
    const MessageItemGeometry g = geometry(row, windowWidth, message);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(kCardColor);
    p.drawRoundedRect(g.card, kCardRadius, kCardRadius);

    p.setBrush(color);
    p.drawEllipse(g.badge);
    // The badge's letters shrink until they fit inside the circle.
    QFont badgeFont = frontend::appFont("OpenSans", 14);
    badgeFont.setBold(true);
    const QString letters = badgeText(message.user);
    const int room = static_cast<int>(g.badge.width() * 0.75);
    while (badgeFont.pointSizeF() > common_widgets::kSmallestTextPoints &&
           QFontMetrics(badgeFont).horizontalAdvance(letters) > room)
        badgeFont.setPointSizeF(badgeFont.pointSizeF() - 1);
    p.setFont(badgeFont);
    p.setPen(badgeTextColor(color));
    p.drawText(g.badge, Qt::AlignCenter | Qt::TextSingleLine, letters);

    if (message.undelivered) {
        // A red rim and a "!" on the badge: this line reached nobody.
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(kUndeliveredColor, 2));
        p.drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), kCardRadius, kCardRadius);
        const QRect mark(g.badge.left() - kUndeliveredMark / 4, g.badge.bottom() + 1 - kUndeliveredMark + 4,
                         kUndeliveredMark, kUndeliveredMark);
        p.setPen(QPen(Qt::white, 1.5));
        p.setBrush(kUndeliveredColor);
        p.drawEllipse(mark);
        QFont markFont = frontend::appFont("OpenSans", 9);
        markFont.setBold(true);
        p.setFont(markFont);
        p.setPen(Qt::white);
        p.drawText(mark, Qt::AlignCenter | Qt::TextSingleLine, "!");
    }

    if (withText) {
        p.setFont(titleFont());
        p.setPen(kTitleColor);
        // The body keeps its own direction, as the item's label gives it: a
        // right-to-left line starts at the right.
        const int direction = message.content.isRightToLeft() ? Qt::TextForceRightToLeft : Qt::TextForceLeftToRight;
        p.drawText(g.title, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | direction, message.content);
        p.setFont(subtitleFont());
        p.setPen(kSubtitleColor);
        p.drawText(g.subtitle, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                   subtitleText(message.user, message.time));
    }
    p.restore();
}

MessageListItem::MessageListItem(Message message, QColor color, QWidget* parent)
    : QWidget(parent), message_(std::move(message)), color_(color) {
    setObjectName("messageListItem");
    title_ = new QLabel(this);
    title_->setObjectName("title");
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(true);
    title_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    title_->setFont(titleFont());
    common_widgets::setOwnStyle(title_, QString("color: %1; background: transparent;").arg(kTitleColor.name()));
    // Selecting and copying with the default context menu; no links.
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    title_->setText(message_.content);

    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("subtitle");
    subtitle_->setTextFormat(Qt::PlainText);
    subtitle_->setFont(subtitleFont());
    subtitle_->setWordWrap(true);
    subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    common_widgets::setOwnStyle(subtitle_, QString("color: %1; background: transparent;").arg(kSubtitleColor.name()));
    subtitle_->setText(subtitleText(message_.user, message_.time));
    if (message_.undelivered) setToolTip(kUndeliveredText);
}

int MessageListItem::windowWidth() const { return windowWidthOf(this); }

void MessageListItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const MessageItemGeometry g = geometry(rect(), windowWidth(), message_);
    title_->setGeometry(g.title);
    subtitle_->setGeometry(g.subtitle);
}

void MessageListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, rect(), windowWidth(), message_, color_, false);
}

void MessageListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    const auto* message = index.data(kMessageRole).value<const Message*>();
    if (!message) return;
    MessageListItem::paint(*painter, option.rect, windowWidthOf(option.widget), *message,
                           index.data(kColorRole).value<QColor>());
}

QSize MessageListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const auto* message = index.data(kMessageRole).value<const Message*>();
    if (!message) return {};
    const int windowWidth = windowWidthOf(option.widget);
    if (windowWidth != heightsWidth_ || heights_.size() > 4096) {
        heights_.clear();
        heightsWidth_ = windowWidth;
    }
    // The side is part of the key: both sides measure alike today, but the
    // key should not need to know that.
    const QString key = (message->isOutgoing ? QLatin1Char('>') : QLatin1Char('<')) + message->content;
    auto it = heights_.constFind(key);
    if (it == heights_.cend()) it = heights_.insert(key, MessageListItem::rowHeight(windowWidth, *message));
    return {option.rect.width(), *it};
}

QWidget* MessageListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    const auto* message = index.data(kMessageRole).value<const Message*>();
    if (!message) return nullptr;
    return new MessageListItem(*message, index.data(kColorRole).value<QColor>(), parent);
}

void MessageListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    editor->setGeometry(option.rect);
}

}  // namespace tlk::widgets::moduls::chat
