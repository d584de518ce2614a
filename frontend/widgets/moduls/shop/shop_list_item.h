// ShopListItem: the card of one shop item on the shop screen. The item's
// picture fills the upper seven thirteenths; below it stand the label (it
// shrinks to fit, then ends in "…") and the price, in coins by the unit preference
// for items sold for coins, else as "<units> <ore ticker>". The card's fill
// tells its state: grey when the item cannot be bought, light cyan while the
// cart holds it, white otherwise. A grey card of item type 2 (bundles such
// as ammunition, which the backend may still let the player change in the
// cart) is drawn faded and still takes clicks; every other grey card ignores
// them. A red "NEW" badge marks recent items, and the "i" button pins the
// item to the shop's info bar.
//
// A click runs the card's action with its code after the click's own event
// has ended, because the action may redraw the screen and replace this card.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace tlk::widgets::common_widgets {
class AutoSizeLabel;
class CountBadge;
class ImageButton;
class PictureView;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::shop {

// What a card shows, in the order the shop screen hands it over, with the
// two named values last.
struct ShopCardValues {
    QString description;  // shown only in the info bar
    QString code;
    bool isNew = false;
    bool disabled = false;
    bool isMonetary = true;  // the price is in satoshis
    bool inCart = false;
    std::int64_t price = 0;  // satoshis, or units of ore
    QString image;
    QString label;
    std::optional<QString> currencyType;  // the ore's ticker, for ore items
    std::optional<std::int64_t> itemType;  // the catalogue's item type, for coin items

    bool operator==(const ShopCardValues&) const = default;
};

class ShopListItem : public QWidget {
    Q_OBJECT

public:
    using OnSelect = std::function<void(const QString& code)>;

    static constexpr int kRadius = 20;
    static constexpr int kBorder = 2;
    static constexpr int kShadowOffset = 3;
    // Room kept above the card and beyond its right edge for the badge.
    static constexpr int kBadgeAbove = 6;
    static constexpr int kBadgeBeyond = 4;
    static constexpr int kBadgePoints = 8;  // the smallest text the game draws
    static constexpr int kTextPoints = 12;
    // A long label shrinks to this size before it is cut with "…".
    static constexpr int kSmallestLabelPoints = 9;
    static constexpr int kInfoWidth = 30;
    static constexpr int kInfoInset = 10;
    static constexpr double kFadedOpacity = 0.6;

    static const QColor kDisabledFill;
    static const QColor kInCartFill;

    ShopListItem(ShopCardValues values, OnSelect onSelect,
                 frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                 QWidget* parent = nullptr);

    const ShopCardValues& values() const { return values_; }
    // The fill the card's state gives it.
    QColor fill() const;
    // Whether a click reaches the action.
    bool takesClicks() const;
    bool isFaded() const;
    // The price line as shown now.
    QString priceText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The card itself, inside the room kept for the badge and the shadow.
    QRectF card() const;

    ShopCardValues values_;
    OnSelect onSelect_;
    common_widgets::PictureView* picture_;
    common_widgets::AutoSizeLabel* label_;
    QLabel* price_ = nullptr;
    common_widgets::ImageButton* info_;
    common_widgets::CountBadge* badge_ = nullptr;
    bool pressed_ = false;
};

}  // namespace tlk::widgets::moduls::shop
