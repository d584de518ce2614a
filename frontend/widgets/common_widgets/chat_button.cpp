/*
 * Draws the chat icon and spins it once when the new-message flag is raised in a chat room. A flag
 * change reaches onNewMessage, which starts the animation; each step stores the turn and requests
 * a repaint, and paintEvent makes an angle of it.
 */
#include "widgets/common_widgets/chat_button.h"

#include "helper/image_cache.h"
#include "models/providers/chat_flags.h"

#include <QPainter>

namespace tlk::widgets::common_widgets {

namespace flags = models::providers::chat_flags;

ChatButton::ChatButton(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent),
      container_(container),
      icon_(helper::InternalImageCache::instance().getCachedImage("assets/icons/chat.png")->image()) {
    setObjectName("chatButton");
    // Clicks go to the button beneath, not to the icon.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_.setDuration(kTurnMs);
    animation_.setStartValue(0.0);
    animation_.setEndValue(1.0);
    connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        turn_ = value.toDouble();
        update();
    });
    connect(&animation_, &QVariantAnimation::finished, this, [this] {
        turn_ = 0;
        update();
    });
    connect(&container_.read(flags::newMsgFlagProvider), &frontend::ObservableBase::changed, this,
            [this] { onNewMessage(); });
}

void ChatButton::onNewMessage() {
    auto& flag = container_.read(flags::newMsgFlagProvider);
    if (!flag.value() || !container_.read(flags::isInChatRoomProvider).value()) return;
    // If clearing the flag calls this method again, that call ends at the test above.
    flag.set(false);
    animation_.stop();
    animation_.start();
}

void ChatButton::paintEvent(QPaintEvent*) {
    if (icon_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // With the origin at the centre the icon spins in place; a turn of 0.25 gives 90 degrees.
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(turn_ * 360.0);
    QRectF target(-width() / 2.0, -height() / 2.0, width(), height());
    p.drawImage(target, icon_);
}

}  // namespace tlk::widgets::common_widgets
