/*
 * Turns mouse input on a wrapped card into a radial menu. A left press starts a long-press timer
 * tied to a token object; the release then either counts as a click, which runs the opening
 * callback and opens the overlay once that reports ready, or is swallowed after a long press.
 * openMenu copies the stored items and callbacks into a config, so the card can open its menu
 * repeatedly.
 */
#include "widgets/common_widgets/radial_menu/radial_menu.h"

#include "helper/scheduler.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets::radial_menu {

namespace {

const frontend::Observable<InfoPanelPtr>* panelOf(MenuKind kind) {
    auto& store = frontend::globalStateContainer();
    switch (kind) {
        case MenuKind::Control: return &store.read(providers::controlInfoWidgetProvider);
        case MenuKind::Vehicle: return &store.read(providers::vehicleInfoWidgetProvider);
        case MenuKind::Game: return &store.read(providers::infoWidgetProvider);
        case MenuKind::Card: break;
    }
    // Reached for the Card kind: its middle shows a picture of the card, so it has no panel to
    // watch.
    return nullptr;
}

// The card as it looks, without the window's background in its corners.
QPixmap cardPicture(QWidget& card) {
    const qreal ratio = card.devicePixelRatioF();
    // Sized in device pixels to stay sharp: a 100 by 60 card at ratio 2 gives a 200 by 120 picture
    // that still measures 100 by 60.
    QPixmap picture(card.size() * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    card.render(&picture, QPoint(), QRegion(), QWidget::DrawChildren);
    return picture;
}

}  // namespace

CardRadialMenu::CardRadialMenu(MenuKind kind, QWidget* child, std::vector<RadialMenuItem> items,
                               OpeningCallback opening, std::function<void()> closing,
                               std::chrono::milliseconds duration, QSize maxSize, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      child_(child),
      items_(std::move(items)),
      opening_(std::move(opening)),
      closing_(std::move(closing)),
      duration_(duration),
      parentSize_(maxSize) {
    setObjectName("cardRadialMenu");
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child_);
}

OverlayDialog* CardRadialMenu::openMenu() {
    RadialMenuConfig config;
    config.kind = kind_;
    config.items = items_;
    config.closing = closing_;
    config.duration = duration_;
    // The overlay covers the window, so the card's place is given in window coordinates.
    config.position = child_->mapTo(child_->window(), QPoint(0, 0));
    config.size = child_->size();
    config.parentSize = parentSize_;
    if (kind_ == MenuKind::Card) config.card = cardPicture(*child_);
    config.panel = panelOf(kind_);
    overlay_ = RadialMenuDetail::open(this, std::move(config));
    return overlay_;
}

void CardRadialMenu::click() {
    // The host may call ready later, when this widget could already be gone; the guarded pointer
    // then makes the call do nothing.
    QPointer<CardRadialMenu> self(this);
    auto ready = [self] {
        if (self) self->openMenu();
    };
    if (opening_) opening_(ready);
    else ready();
}

void CardRadialMenu::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    if (press_) delete press_->token;
    press_ = Press{event->position().toPoint(), false, new QObject(this)};
    helper::Scheduler::instance().after(kLongPress, press_->token, [this] {
        if (!press_) return;
        press_->longPress = true;
        // The empty ready callback means the host prepares its panel but no overlay opens.
        if (opening_) opening_([] {});
    });
}

void CardRadialMenu::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    if (!press_ || press_->longPress) return;
    if ((event->position().toPoint() - press_->at).manhattanLength() < QApplication::startDragDistance()) return;
    // A moving press is no long press any more.
    delete press_->token;
    // Cleared so that the release does not delete the token twice. press_ itself stays, so a moved
    // press released inside the card still clicks.
    press_->token = nullptr;
}

void CardRadialMenu::mouseReleaseEvent(QMouseEvent* event) {
    if (!press_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    event->accept();
    const Press press = *press_;
    delete press.token;
    // Ended before click, which runs host code, so that code finds no press in progress.
    press_.reset();
    if (!press.longPress && rect().contains(event->position().toPoint())) click();
}

}  // namespace tlk::widgets::common_widgets::radial_menu
