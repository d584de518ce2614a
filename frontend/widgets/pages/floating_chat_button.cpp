/*
 * Builds a fixed-size round button with a counter badge and derives its look from shared
 * providers. The click handler only writes to those providers; the badge and the widget's
 * visibility follow in refresh(), which is connected to their changed signals. refresh() reads all
 * its values afresh on each run, so the order in which the providers report changes does not
 * matter.
 */
#include "widgets/pages/floating_chat_button.h"

#include "models/providers/event_provider.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/chat_button.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tlk::widgets::pages {

namespace ev = models::providers::event_provider;
namespace cw = common_widgets;

namespace {

// Doubles as the badge's minimum width, so with the 12 px corner radius a short count sits in a 24
// by 24 circle and longer ones stretch it into a pill.
constexpr int kButtonBadgeHeight = 24;

}  // namespace

FloatingChatButton::FloatingChatButton(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("floatingChatButton");
    setFixedSize(kSize);

    button_ = new QPushButton;
    button_->setObjectName("openChatButton");
    button_->setFlat(true);
    button_->setCursor(Qt::PointingHandCursor);
    button_->setFixedSize(kSize);
    button_->setStyleSheet(
        "QPushButton { background: #E0F7FA; border: 2px solid #004D40; border-radius: 37px; }"
        "QPushButton:hover { background: #B2EBF2; }");
    auto* inner = new QVBoxLayout(button_);
    inner->setContentsMargins(14, 14, 14, 14);
    inner->addWidget(new cw::ChatButton(container_));
    auto* tooltip = new cw::ButtonTooltip("Open chat", button_, this);
    tooltip->setFixedSize(kSize);

    badge_ = new QLabel(this);
    badge_->setObjectName("chatCounterBadge");
    badge_->setTextFormat(Qt::PlainText);
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFont(cw::dialogFont(10, true));
    common_widgets::setOwnStyle(badge_, "background: #D32F2F; color: white; border-radius: 12px; padding: 0 6px;");
    badge_->setFixedHeight(kButtonBadgeHeight);
    badge_->setMinimumWidth(kButtonBadgeHeight);
    // The badge overlaps the button's corner; mouse events pass through it to what lies beneath.
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);

    connect(button_, &QPushButton::clicked, this, [this] {
        auto& hidden = container_.read(ev::chatHiddenProvider);
        hidden.set(!hidden.value());
        container_.read(ev::eventCountProvider).resetChatCount();
    });

    // The casts give the list a single element type, since the providers need not share a class
    // beyond ObservableBase.
    for (const frontend::ObservableBase* source :
         {static_cast<const frontend::ObservableBase*>(&container_.read(ev::chatHiddenProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(ev::canHideChatProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(navigation_bloc::activeMenuProvider)),
          static_cast<const frontend::ObservableBase*>(&container_.read(ev::eventCountProvider))})
        connect(source, &frontend::ObservableBase::changed, this, [this] { refresh(); });
    // The plain connections above report only later changes, so the first state is set here.
    refresh();
}

void FloatingChatButton::refresh() {
    const std::int64_t count = container_.read(ev::eventCountProvider).value().chatCounter;
    badge_->setVisible(count > 0);
    if (count > 0) {
        badge_->setText(QString::number(count));
        badge_->adjustSize();
        // Right-aligned after adjustSize(), because the width depends on the text: a 24 px badge
        // starts at x = 75 - 24 = 51, a 32 px one at 43.
        badge_->move(width() - badge_->width(), 0);
        badge_->raise();
    }
    setVisible(container_.read(ev::chatHiddenProvider).value() && container_.read(ev::canHideChatProvider).value() &&
               container_.read(navigation_bloc::activeMenuProvider).value() != kSettingsMenu);
}

}  // namespace tlk::widgets::pages
