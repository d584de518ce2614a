#include "widgets/navigation/app_bar_item.h"

#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/navigation/stat_widgets.h"

#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace tlk::widgets::navigation {

AppBarItemView::AppBarItemView(const QString& objectName, QWidget* parent) : QWidget(parent) {
    setObjectName(objectName);
    setFixedSize(kIconWidth, kIconWidth);
    button_ = pictureButton("menuButton", QSize(kIconWidth, kIconWidth));
    tip_ = new common_widgets::ButtonTooltip(QString(), button_, this);
    tip_->setFixedSize(kIconWidth, kIconWidth);
    connect(button_, &QPushButton::clicked, this, [this] { tap(); });

    badge_ = new QLabel(this);
    badge_->setObjectName("badge");
    badge_->setTextFormat(Qt::PlainText);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    common_widgets::setOwnStyle(badge_, QString("background: #D32F2F; color: white; font-weight: bold; font-size: 9pt;"
                                  " border-radius: %1px; padding: 0 5px;")
                              .arg(kBadgeHeight / 2));
    badge_->hide();
}

void AppBarItemView::setItem(AppBarItem item) {
    item_ = std::move(item);
    tip_->setMessage(item_.label);
    setButtonPicture(button_, shownIcon());
    const bool badged = item_.counter && *item_.counter >= 1;
    const QString text = badged ? QString::number(*item_.counter) : QString();
    if (badge_->text() != text) {
        badge_->setText(text);
        const int width = std::max(kBadgeHeight, badge_->sizeHint().width());
        badge_->setGeometry(kIconWidth - width, 0, width, kBadgeHeight);
    }
    badge_->setVisible(badged);
}

QString AppBarItemView::shownIcon() const { return item_.isActive ? item_.activeIcon : item_.icon; }

QString AppBarItemView::badgeText() const { return badge_->isVisibleTo(this) ? badge_->text() : QString(); }

void AppBarItemView::tap() {
    // The action may rebuild the bar, and with it this item: it runs on a copy.
    if (auto action = item_.onTap) action();
}

}  // namespace tlk::widgets::navigation
