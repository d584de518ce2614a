/*
 * Builds one shop card from a set of values and draws its frame by hand. The constructor makes the
 * picture, label, price and info button as children, resizeEvent places them, and paintEvent fills
 * the shadow and the card beneath them. Painting and layout both start from card(), which keeps
 * frame and contents aligned. Colour, fading and clickability all derive from values_, through
 * fill, isFaded and takesClicks. A left press followed by a left release inside the widget counts
 * as a click, and the stored action is then queued on the application object.
 */
#include "widgets/moduls/shop/shop_list_item.h"

#include "helper/currency_helper.h"
#include "models/providers/preferences.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/count_badge.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/image_button.h"
#include "widgets/moduls/shop/shop_info_bar.h"

#include <QCoreApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tlk::widgets::moduls::shop {
namespace {

namespace cw = common_widgets;

constexpr int kPadding = 6;
// The picture's and the text's shares of the card's inner height.
constexpr int kPictureShares = 7;
constexpr int kTextShares = 6;

}  // namespace

const QColor ShopListItem::kDisabledFill(0xBD, 0xBD, 0xBD);
const QColor ShopListItem::kInCartFill(0xB2, 0xEB, 0xF2);

// Cursor, palette, badge and fading are set once here from values_, so a changed state needs a new
// card.
ShopListItem::ShopListItem(ShopCardValues values, OnSelect onSelect, frontend::GlobalStateContainer& container,
                           QWidget* parent)
    : QWidget(parent), values_(std::move(values)), onSelect_(std::move(onSelect)) {
    setObjectName("shopItem:" + values_.code);
    if (takesClicks()) setCursor(Qt::PointingHandCursor);

    picture_ = new cw::PictureView(values_.image, "cardPicture", this);
    label_ = new cw::AutoSizeLabel(values_.label, kTextPoints, kSmallestLabelPoints, 2, this);
    label_->setObjectName("cardLabel");
    label_->setFont(cw::dialogFont(kTextPoints, true));
    label_->setAlignment(Qt::AlignCenter);
    QPalette palette = label_->palette();
    // A faded card is faded whole over the sea, its texts too: in the
    // darkest shade they still read.
    palette.setColor(QPalette::WindowText, isFaded() ? cw::GamePanel::kFadedText : cw::GamePanel::kText);
    label_->setPalette(palette);

    const bool showSatoshi = container.read(models::providers::preferences::sharedPrefsProvider).showSatoshi();
    // priceText() runs here while price_ is still null. That works because this branch is for
    // items not priced in coins, for which priceText() never looks at price_.
    price_ = cw::plainLabel(values_.isMonetary ? helper::CurrencyHelper::getStringValue(values_.price, showSatoshi)
                                               : priceText(),
                            cw::dialogFont(kTextPoints), Qt::AlignCenter, "cardPrice", this);
    price_->setWordWrap(false);
    price_->setPalette(palette);

    info_ = new cw::ImageButton("assets/buttons/information-i.png", kInfoWidth, this);
    info_->setObjectName("infoButton");
    info_->setCursor(Qt::PointingHandCursor);
    info_->resize(info_->sizeHint());
    // The container is captured by address, so it must outlive the card.
    connect(info_, &QAbstractButton::clicked, this, [this, container = &container] {
        container->read(infoShopItemsProvider)
            .addShopItem(values_.code, {values_.code, values_.label, values_.image, values_.description});
    });

    if (values_.isNew) {
        cw::BadgeLook look;
        look.points = kBadgePoints;
        badge_ = new cw::CountBadge(this, Qt::TopRightCorner, QPoint(0, 0), look);
        badge_->setObjectName("newBadge");
        badge_->setBadgeText("NEW");
    }
    // The effect covers the widget together with its children, and setGraphicsEffect takes
    // ownership of it.
    if (isFaded()) {
        auto* faded = new QGraphicsOpacityEffect(this);
        faded->setOpacity(kFadedOpacity);
        setGraphicsEffect(faded);
    }
}

// The order decides: a card that is both disabled and in the cart is grey.
QColor ShopListItem::fill() const {
    if (values_.disabled) return kDisabledFill;
    if (values_.inCart) return kInCartFill;
    return Qt::white;
}

// An empty itemType compares unequal to 2, so a disabled item without a type is not faded.
bool ShopListItem::isFaded() const { return values_.disabled && values_.itemType == 2; }

bool ShopListItem::takesClicks() const { return !values_.disabled || values_.itemType == 2; }

// For coin prices the text is read back from the label, so it keeps the unit chosen at
// construction. Otherwise it is built anew: price 25 with currency "ABC" gives "25 ABC", and
// without a currency the trailing space stays.
QString ShopListItem::priceText() const {
    if (values_.isMonetary) return price_ ? price_->text() : QString();
    return QString::number(values_.price) + ' ' + values_.currencyType.value_or(QString());
}

void ShopListItem::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held clears the flag, so that gesture no
    // longer ends as a click.
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void ShopListItem::mouseReleaseEvent(QMouseEvent* event) {
    // A release outside the widget cancels the click. rect() also takes in the strips kept for the
    // badge and the shadow.
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (!click || !takesClicks() || !onSelect_) return;
    // The action and the code are copied into the call, and its context is the application, so it
    // still runs if this card is deleted first. With the card as context, deletion would drop it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [select = onSelect_, code = values_.code] { select(code); },
        Qt::QueuedConnection);
}

QRectF ShopListItem::card() const {
    // The half border is there because the pen is centred on the outline. A widget of 200 by 150
    // loses 1 at the left, 7 at the top, 8 at the right and 4 at the bottom, leaving a card of 191
    // by 139.
    return QRectF(rect()).adjusted(kBorder / 2.0, kBadgeAbove + kBorder / 2.0,
                                   -kBadgeBeyond - kShadowOffset - kBorder / 2.0, -kShadowOffset - kBorder / 2.0);
}

void ShopListItem::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const QRect inner = card().adjusted(kBorder + kPadding, kBorder + 2, -kBorder - kPadding, -kBorder - 2).toRect();
    // Integer division rounds down: an inner height of 131 gives 131 * 7 / 13 = 70.
    const int pictureHeight = inner.height() * kPictureShares / (kPictureShares + kTextShares);
    picture_->setGeometry(inner.x(), inner.y(), inner.width(), pictureHeight);
    // The font's line box is far taller than its letters (capitals take
    // about two fifths of it), and the text's share of a card is less than
    // two boxes high. The two lines' boxes therefore overlap where they are
    // empty, and the price's box reaches into the padding below.
    const QFontMetrics metrics(price_->font());
    const int box = metrics.height();
    // The blank part above the capitals, less 2 pixels, is how far the label's box may sink into
    // the price's. Ascent 20 and capital height 12 give 6; the lower bound of 0 keeps the boxes
    // from drifting apart.
    const int spare = std::max(0, metrics.ascent() - metrics.capHeight() - 2);
    const int priceTop = inner.bottom() + 1 - box + metrics.descent() / 2;
    price_->setGeometry(inner.x(), priceTop, inner.width(), box);
    label_->setGeometry(inner.x(), priceTop - box + spare, inner.width(), box);
    const QPointF cardTopLeft = card().topLeft();
    info_->move(static_cast<int>(cardTopLeft.x()) + kInfoInset, static_cast<int>(cardTopLeft.y()) + kInfoInset);
    // The button lies over the picture's corner, so it must stay on top to be seen and pressed.
    info_->raise();
}

void ShopListItem::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = this->card();
    // The shadow goes first, so that the card covers all of it but the offset edge.
    QPainterPath shadow;
    shadow.addRoundedRect(card.translated(kShadowOffset, kShadowOffset), kRadius, kRadius);
    p.fillPath(shadow, cw::GamePanel::kShadow);
    QPainterPath path;
    path.addRoundedRect(card, kRadius, kRadius);
    p.fillPath(path, fill());
    p.setPen(QPen(cw::GamePanel::kBorder, kBorder));
    p.drawPath(path);
}

}  // namespace tlk::widgets::moduls::shop
