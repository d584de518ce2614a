/*
 * Shows the ring of buttons around a middle and runs its whole life in an overlay. open wraps a
 * new RadialMenuDetail in a window-sized dialog; the constructor works out the layout, creates the
 * middle and the item views and starts the forward animation, whose changes call placeItems. The
 * menu ends by a tap beside the buttons, by a choice or, for map menus, by a resize. These paths
 * share closing_, so the first to start wins and the others do nothing.
 */
#include "widgets/common_widgets/radial_menu/radial_menu_detail.h"

#include "helper/scheduler.h"

#include <QMouseEvent>
#include <QPainter>

namespace tlk::widgets::common_widgets::radial_menu {

namespace {

using namespace std::chrono_literals;

constexpr QColor kMiddleFill(255, 255, 255, 128);
constexpr auto kResizeCloseDelay = 1ms;

// A middle that closes the menu when tapped: the information circle, with
// the provider's panel centred in it, or the card drawn again.
class Middle : public QWidget {
public:
    Middle(std::function<void()> tapped, QWidget* parent) : QWidget(parent), tapped_(std::move(tapped)) {}

    void showCard(QPixmap card) { card_ = std::move(card); }

    // The provider is captured by reference and must outlive this widget.
    void watchPanel(const frontend::Observable<InfoPanelPtr>& provider) {
        circle_ = true;
        frontend::watch(provider, this, [this, &provider] { setPanel(provider.value()); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!card_.isNull()) p.drawPixmap(rect(), card_);
        if (!circle_) return;
        p.setPen(Qt::NoPen);
        p.setBrush(kMiddleFill);
        p.drawEllipse(QRectF(rect()));
    }
    void mousePressEvent(QMouseEvent* event) override {
        event->accept();
        tapped_();
    }
    void resizeEvent(QResizeEvent*) override { centrePanel(); }

private:
    void setPanel(const InfoPanelPtr& panel) {
        delete panel_;
        // A null panel or an empty build function leaves the circle without content.
        panel_ = panel && panel->build ? panel->build() : nullptr;
        if (!panel_) return;
        panel_->setParent(this);
        // Taps on the panel are taps on the circle.
        panel_->setAttribute(Qt::WA_TransparentForMouseEvents);
        panel_->adjustSize();
        centrePanel();
        // setParent hides a widget, so the panel has to be shown again.
        panel_->show();
    }
    void centrePanel() {
        if (!panel_) return;
        const QSize size = panel_->sizeHint().expandedTo(panel_->minimumSizeHint());
        // In a 200 by 200 middle, rect().center() is (99, 99), so an 80 by 30 panel gets its top
        // left corner at (59, 84).
        panel_->setGeometry(QRect(rect().center() - QPoint(size.width() / 2, size.height() / 2), size));
    }

    std::function<void()> tapped_;
    QPixmap card_;
    bool circle_ = false;
    QPointer<QWidget> panel_;
};

}  // namespace

OverlayDialog* RadialMenuDetail::open(QWidget* context, RadialMenuConfig config) {
    DialogOptions options;
    options.size = context->window()->size();
    options.dismissible = false;  // the dim layer closes, after running back
    options.barrier = Qt::transparent;
    options.shadow = false;
    options.fullWindow = true;
    return DialogHost::of(context).open(new RadialMenuDetail(std::move(config)), options);
}

// angles_ reads config_, and layout_ reads both, so these members must be declared in this order.
// The config parameter has been moved from and must not be read here.
RadialMenuDetail::RadialMenuDetail(RadialMenuConfig config, QWidget* parent)
    : QWidget(parent),
      config_(std::move(config)),
      angles_(config_.kind == MenuKind::Card
                  ? configureAngle(config_.position, config_.size, config_.parentSize)
                  : kFullRing),
      layout_(menuLayout(config_.kind, config_.position, config_.size, angles_.wideRing)),
      animation_(config_.duration, forwardCurve(), reverseCurve(), this) {
    setObjectName("radialMenuDetail");

    auto* middle = new Middle(
        [this] { closeWithoutChoice(config_.kind != MenuKind::Card); }, this);
    middle->setObjectName(config_.kind == MenuKind::Card ? "radialMenuCard" : "radialMenuMiddle");
    middle->setGeometry(layout_.middle.toAlignedRect());
    if (config_.kind == MenuKind::Card) middle->showCard(config_.card);
    if (config_.panel) middle->watchPanel(*config_.panel);
    middle_ = middle;

    for (const RadialMenuItem& item : config_.items) {
        auto* view = new RadialMenuItemView(item, this);
        connect(view, &RadialMenuItemView::clicked, this, [this, view] { choose(view); });
        items_.push_back(view);
    }
    connect(&animation_, &RingAnimation::changed, this, &RadialMenuDetail::placeItems);
    animation_.forward();
}

// Runs on each animation change and places the buttons afresh from the current value, so no
// position carries over from one step to the next.
void RadialMenuDetail::placeItems() {
    const double v = animation_.value();
    const int count = static_cast<int>(items_.size());
    for (int i = 0; i < count; ++i) {
        const ItemPlacement at = placeItem(layout_.origin, layout_.radius, angles_, i, count, v);
        items_[i]->place(at.box, at.turn);
    }
}

void RadialMenuDetail::closeWithoutChoice(bool withCallback) {
    if (closing_) return;
    closing_ = true;
    auto closing = withCallback ? config_.closing : nullptr;
    // The ring runs back first; only then does the callback run, followed by the overlay's
    // closing. closing_ is already set, so taps during the run back are ignored.
    animation_.reverse([this, closing] {
        if (closing) closing();
        closeOverlay();
    });
}

void RadialMenuDetail::choose(RadialMenuItemView* view) {
    if (closing_) return;
    closing_ = true;
    // Copied out first, so that running it does not depend on the view after the overlay is told
    // to close. A choice closes without the run back and does not call the closing callback.
    auto action = view->item().action;
    closeOverlay();
    if (action) action();
}

void RadialMenuDetail::closeOverlay() {
    // Inside an overlay the dialog is closed; with no such parent the widget merely hides.
    if (auto* overlay = qobject_cast<OverlayDialog*>(parentWidget())) overlay->close();
    else hide();
}

void RadialMenuDetail::paintEvent(QPaintEvent*) {
    if (layout_.dim.alpha() == 0) return;
    QPainter(this).fillRect(rect(), layout_.dim);
}

void RadialMenuDetail::mousePressEvent(QMouseEvent* event) {
    event->accept();
    closeWithoutChoice();
}

void RadialMenuDetail::resizeEvent(QResizeEvent*) {
    if (config_.kind != MenuKind::Game) return;
    if (!firstSize_) {
        // The first resize event only records the starting size; later ones with that same size
        // are ignored.
        firstSize_ = size();
        return;
    }
    if (size() == *firstSize_) return;
    helper::Scheduler::instance().after(kResizeCloseDelay, this, [this] {
        // Several resize events can each schedule this call, and a tap may have started a close
        // meanwhile; the flag lets only one of them go through. Here the overlay closes before the
        // callback runs, without the run back.
        if (closing_) return;
        closing_ = true;
        auto closing = config_.closing;
        closeOverlay();
        if (closing) closing();
    });
}

}  // namespace tlk::widgets::common_widgets::radial_menu
