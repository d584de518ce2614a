/*
 * Shows the store's messages in a list and sends what the player types, while the store holds the
 * state that outlives the column. Changes arrive through watches: onMessagesChanged() hands the
 * new list to ChatMessageModel, which turns it into row removals and insertions, and then decides
 * whether to scroll. In the other direction the inputs and the scroll bar write their state back
 * as it changes. That is why the constructor restores the saved texts before it connects those
 * signals, and why pendingOffset_ keeps scroll positions from being stored until restoreOffset()
 * has applied the saved one.
 */
#include "widgets/pages/chat.h"

#include "helper/image_cache.h"
#include "helper/scheduler.h"
#include "helper/string_helper.h"
#include "models/backend/a_loop.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "models/providers/game_data_provider.h"
#include "widgets/common_widgets/button_tooltip.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/own_style.h"
#include "widgets/moduls/chat/message_list_item.h"

#include <QAction>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tlk::widgets::pages {

namespace chat = models::providers::chat_provider;
namespace ev = models::providers::event_provider;
namespace cw = common_widgets;
using moduls::chat::MessageListDelegate;

namespace {

constexpr int kBadgeHeight = 22;
constexpr int kMinimizeSize = 30;

// The undelivered flag is left out, so a difference in it alone does not make a row look new.
bool sameMessage(const chat::Message& a, const chat::Message& b) {
    return a.isOutgoing == b.isOutgoing && a.time == b.time && a.user == b.user && a.content == b.content;
}

QIcon closeIcon() {
    const QImage image = helper::InternalImageCache::instance().getCachedImage("assets/buttons/close-x.png")->image();
    return QIcon(QPixmap::fromImage(image));
}

}  // namespace

// messages_ starts as an empty list and setMessages() replaces a null with one, so the other
// methods dereference it unchecked.
ChatMessageModel::ChatMessageModel(chat::ChatUserNotifier& users, QObject* parent)
    : QAbstractListModel(parent), users_(users), messages_(std::make_shared<const std::vector<chat::Message>>()) {}

int ChatMessageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(messages_->size() - first_);
}

QVariant ChatMessageModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const chat::Message& message = (*messages_)[first_ + static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole: return message.content;
    // The delegate gets a pointer into the shared list, not a copy. It is good only while that
    // list is held, so it must not be kept past the next setMessages().
    case MessageListDelegate::kMessageRole: return QVariant::fromValue(&message);
    case MessageListDelegate::kColorRole: return users_.colorOf(message.user).value_or(QColor(Qt::gray));
    default: return {};
    }
}

// Take old A B C and new B C D. At k = 0 three rows would be kept, but A is not B. At k = 1 two
// would be kept: B matches the new front and C matches now[1], so dropped is 1. One row is then
// removed and 3 - (3 - 1) = 1 is added. If no overlap is found, or a filled list becomes empty,
// the model resets.
void ChatMessageModel::setMessages(Messages messages) {
    if (!messages) messages = std::make_shared<const std::vector<chat::Message>>();
    const auto& old = *messages_;
    const auto& now = *messages;
    // The store appends and drops from the front (or clears): find how many
    // old rows went, and check that the rest is still there in order.
    std::optional<std::size_t> dropped;
    if (!old.empty() && !now.empty()) {
        for (std::size_t k = 0; k < old.size(); ++k) {
            const std::size_t kept = old.size() - k;
            // An overlap can't be longer than the new list, and now[kept - 1] would read past its
            // end.
            if (kept > now.size()) continue;
            if (sameMessage(old[k], now.front()) && sameMessage(old.back(), now[kept - 1])) {
                dropped = k;
                break;
            }
        }
    } else if (old.empty()) {
        // With no old rows there is nothing to match, so the new ones go in as a plain insertion.
        dropped = 0;
    }
    if (!dropped) {
        beginResetModel();
        messages_ = std::move(messages);
        first_ = 0;
        endResetModel();
        return;
    }
    const int removed = static_cast<int>(*dropped);
    const int added = static_cast<int>(now.size() - (old.size() - *dropped));
    // The dropped rows leave the old list first; the new ones come with the new.
    if (removed > 0) {
        beginRemoveRows({}, 0, removed - 1);
        // messages_ is still the old list here. Moving first_ shortens the row count between the
        // begin and end calls, as Qt requires, without touching the shared vector.
        first_ += static_cast<std::size_t>(removed);
        endRemoveRows();
    }
    if (added > 0) {
        // The new rows begin after those that stay. The list and first_ change together, since an
        // offset into the old list means nothing in the new one. Don't read old after the swap:
        // its last owner may have let it go.
        const int row = rowCount();
        beginInsertRows({}, row, row + added - 1);
        messages_ = std::move(messages);
        first_ = 0;
        endInsertRows();
    } else {
        messages_ = std::move(messages);
        first_ = 0;
    }
}

// 1234 becomes 1.234 and reads 1.2K, 12345 reads 12K, and 2000 reads 2K because a zero decimal is
// dropped. Rounding comes before the unit is settled: 999600 rounds to 1000 in K, so it moves on
// and reads 1M. At T the loop stops whatever the size.
QString compactCount(std::int64_t count) {
    if (count < 1000) return QString::number(count);
    static constexpr const char* kUnits[] = {"K", "M", "B", "T"};
    double value = static_cast<double>(count);
    std::size_t unit = 0;
    value /= 1000;
    for (;;) {
        // Two significant digits below 10, whole numbers above.
        double shown = value < 10 ? std::round(value * 10) / 10 : std::round(value);
        if (shown < 1000 || unit + 1 == std::size(kUnits)) {
            return QString::number(shown, 'f', shown < 10 && shown != std::floor(shown) ? 1 : 0) + kUnits[unit];
        }
        value /= 1000;
        ++unit;
    }
}

Chat::Chat(frontend::GlobalStateContainer& container, api::Backend& backend, Options options, QWidget* parent)
    : QWidget(parent), container_(container), backend_(backend), options_(std::move(options)) {
    setObjectName("chat");
    if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new cw::GamePanel;
    panel->setObjectName("chatPanel");
    outer->addWidget(panel);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(12, 12, 12, 16);
    layout->setSpacing(8);

    const QString inputStyle =
        "background: white; border: 2px solid #004D40; border-radius: 10px; padding: 2px 8px;";
    const QColor inputText(0x21, 0x21, 0x21);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    room_ = new QLineEdit;
    room_->setObjectName("roomInput");
    room_->setPlaceholderText("#hashtag");
    room_->setFont(cw::dialogFont(13));
    room_->setMinimumHeight(34);
    room_->setStyleSheet("QLineEdit { " + inputStyle + " }");
    cw::setFieldColours(room_, inputText);
    leaveRoom_ = room_->addAction(closeIcon(), QLineEdit::TrailingPosition);
    leaveRoom_->setObjectName("leaveRoom");
    top->addWidget(room_, 1);
    QPushButton* minimizeButton = cw::imageButton("assets/buttons/minimize.png", kMinimizeSize, "minimizeButton");
    minimize_ = new cw::ButtonTooltip("Minimize chat", minimizeButton);
    minimize_->setObjectName("minimizeChat");
    top->addWidget(minimize_, 0, Qt::AlignTop);
    layout->addLayout(top);

    notice_ = cw::plainLabel(helper::StringHelper::instance().getAppString("chat_information"),
                             cw::dialogFont(12, false, true), Qt::AlignJustify, "chatInformation");
    layout->addWidget(notice_);

    auto& users = container_.read(chat::chatUserProvider);
    model_ = new ChatMessageModel(users, this);
    list_ = new QListView;
    list_->setObjectName("messageList");
    list_->setModel(model_);
    list_->setItemDelegate(new MessageListDelegate(list_));
    // Per-pixel scrolling makes the bar's values pixels, the unit in which kFollowDistance and the
    // stored offset are used.
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    // Without tracking, the view would emit entered() only while a mouse button is held, and
    // followPointer() depends on that signal.
    list_->setMouseTracking(true);
    list_->setStyleSheet(
        "QListView { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
        "QScrollBar::handle:vertical { background: #00796B; border-radius: 4px; min-height: 24px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
    list_->viewport()->setAutoFillBackground(false);
    layout->addWidget(list_, 1);

    undelivered_ = cw::plainLabel(moduls::chat::kUndeliveredText, cw::dialogFont(12, true), Qt::AlignLeft,
                                  "undeliveredNotice");
    common_widgets::setOwnStyle(undelivered_, "color: #C62828;");  // red, shade 800: reads on the panel
    undelivered_->setWordWrap(false);
    undelivered_->hide();
    layout->addWidget(undelivered_);

    input_ = new QPlainTextEdit;
    input_->setObjectName("messageInput");
    input_->setPlaceholderText("Enter Message");
    input_->setFont(cw::dialogFont(13));
    input_->setTabChangesFocus(true);
    input_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    input_->setStyleSheet("QPlainTextEdit { " + inputStyle + " }");
    cw::setFieldColours(input_, inputText);
    // The filter catches Enter before the field inserts a line break, and lets the badge follow
    // the field's moves and resizes.
    input_->installEventFilter(this);
    layout->addWidget(input_);

    // A child of the panel but in no layout: placeBadge() moves it, in the same coordinates as the
    // input's geometry.
    badge_ = new QPushButton(panel);
    badge_->setObjectName("unreadBadge");
    badge_->setFlat(true);
    badge_->setCursor(Qt::PointingHandCursor);
    badge_->setFont(cw::dialogFont(10, true));
    badge_->setStyleSheet(
        "QPushButton { background: #D32F2F; color: white; border: none; border-radius: 11px; padding: 0 6px; }");
    badge_->setFixedHeight(kBadgeHeight);
    badge_->setMinimumWidth(kBadgeHeight);

    // The last appearance's state, before the inputs write to the store.
    input_->setPlainText(container_.read(chat::newMsgTextProvider).value().value_or(QString()));
    input_->moveCursor(QTextCursor::End);
    room_->setText(container_.read(chat::chatRoomProvider).value().value_or(QString()));
    pendingOffset_ = container_.read(chat::lastChatPositionProvider).value();
    model_->setMessages(container_.read(chat::chatMessageProvider).value());

    scroll_.setDuration(kScrollMs);
    scroll_.setEasingCurve(QEasingCurve::InOutCubic);
    connect(&scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { list_->verticalScrollBar()->setValue(value.toInt()); });
    // The list may have grown while the animation ran.
    connect(&scroll_, &QVariantAnimation::finished, this,
            [this] { list_->verticalScrollBar()->setValue(list_->verticalScrollBar()->maximum()); });

    connect(room_, &QLineEdit::textChanged, this,
            [this](const QString& text) { container_.read(chat::chatRoomProvider).set(text); });
    connect(room_, &QLineEdit::returnPressed, this, [this] { enterRoom(); });
    connect(leaveRoom_, &QAction::triggered, this, [this] { leaveRoom(); });
    connect(input_, &QPlainTextEdit::textChanged, this, [this] {
        container_.read(chat::newMsgTextProvider).set(input_->toPlainText());
        fitInputHeight();
    });
    connect(badge_, &QPushButton::clicked, this, [this] {
        if (container_.read(chat::newMsgCount).value() <= 0) return;
        scrollToNewest();
        resetCountSoon();
    });
    connect(minimizeButton, &QPushButton::clicked, this,
            [this] { container_.read(ev::chatHiddenProvider).set(true); });
    QScrollBar* bar = list_->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        // Laying out the list can move the bar before the saved offset is applied; storing those
        // values would overwrite it.
        if (!pendingOffset_) container_.read(chat::lastChatPositionProvider).set(value);
    });
    connect(list_, &QListView::entered, this, [this](const QModelIndex& index) { followPointer(index); });
    // The view drops its editors on a reset, so the row that had one is forgotten too.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { hovered_ = QPersistentModelIndex(); });

    frontend::watch(container_.read(chat::chatMessageProvider), this, [this] { onMessagesChanged(); });
    frontend::watch(container_.read(chat::newMsgCount), this, [this] { refreshBadge(); });
    frontend::watch(container_.read(chat::isInChatRoomProvider), this, [this] { refreshRoom(); });
    frontend::watch(container_.read(ev::canHideChatProvider), this, [this] {
        minimize_->setVisible(container_.read(ev::canHideChatProvider).value());
    });
    fitInputHeight();
    input_->setFocus();
}

Chat::~Chat() {
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
}

void Chat::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Items are a fifth of the window wide: follow the window's resizes.
    if (window() != watchedWindow_) {
        if (watchedWindow_) watchedWindow_->removeEventFilter(this);
        watchedWindow_ = window();
        watchedWindow_->installEventFilter(this);
    }
    restoreOffset();
}

bool Chat::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            sendMessage();
            // Swallows the key so that no line break is added. With Shift held the event passes on
            // and the field breaks the line.
            return true;
        }
    } else if (watched == input_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeBadge();
    } else if (watched == watchedWindow_ && event->type() == QEvent::Resize && model_->rowCount() > 0) {
        // One signal for the first row is enough: the view answers a delegate's sizeHintChanged()
        // by laying out its items again. Without rows there is no index to send.
        emit list_->itemDelegate()->sizeHintChanged(model_->index(0));
    }
    return QWidget::eventFilter(watched, event);
}

void Chat::onMessagesChanged() {
    QScrollBar* bar = list_->verticalScrollBar();
    // Measured before the list grows: the player was following the end.
    const bool nearEnd = bar->maximum() - bar->value() <= kFollowDistance;
    model_->setMessages(container_.read(chat::chatMessageProvider).value());
    const auto& messages = *model_->messages();
    // For an empty list none_of is true, so the information text shows until the player has a line
    // in the list.
    notice_->setVisible(std::none_of(messages.begin(), messages.end(),
                                     [](const chat::Message& m) { return m.isOutgoing; }));
    // The notice speaks of the player's latest line only.
    const auto lastOwn = std::find_if(messages.rbegin(), messages.rend(),
                                      [](const chat::Message& m) { return m.isOutgoing; });
    undelivered_->setVisible(lastOwn != messages.rend() && lastOwn->undelivered);
    if (container_.read(chat::newMsgCount).value() > 0 && list_->isVisible() && nearEnd) {
        scrollToNewest();
        resetCountSoon();
    }
}

// The count drops 100 ms after the call, well before the 500 ms scroll ends. The watch on
// newMsgCount then hides the badge.
void Chat::resetCountSoon() {
    helper::Scheduler::instance().after(std::chrono::milliseconds(kCountResetMs), this,
                                        [this] { container_.read(chat::newMsgCount).set(0); });
}

void Chat::scrollToNewest() {
    if (!list_->isVisible()) return;
    // The view lays out new rows lazily; without this, maximum() could still describe the shorter
    // list.
    list_->doItemsLayout();
    QScrollBar* bar = list_->verticalScrollBar();
    scroll_.stop();
    scroll_.setStartValue(bar->value());
    scroll_.setEndValue(bar->maximum());
    scroll_.start();
}

// Applies the saved offset once. The list must be visible and laid out, or the bar's range is too
// short and setValue() clamps the offset. pendingOffset_ is cleared only after setValue(), so the
// restoring itself is not stored while later scrolling is.
void Chat::restoreOffset() {
    if (!pendingOffset_ || !isVisible()) return;
    list_->doItemsLayout();
    list_->verticalScrollBar()->setValue(static_cast<int>(std::lround(*pendingOffset_)));
    pendingOffset_.reset();
}

void Chat::fitInputHeight() {
    // One to five lines, wrapped lines included.
    int lines = 0;
    // A block is one paragraph, and its lineCount() includes wrapped lines. One that is not laid
    // out yet reports zero and counts as one.
    for (QTextBlock block = input_->document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() && block.layout()->lineCount() > 0 ? block.layout()->lineCount() : 1;
    // Tested before the clamp: seven lines need the scroll bar and get the height of five. Three
    // lines at a spacing of 18 take 54 pixels plus the margins.
    input_->setVerticalScrollBarPolicy(lines > kMaxInputLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    lines = std::clamp(lines, 1, kMaxInputLines);
    const QMargins margins = input_->contentsMargins();
    input_->setFixedHeight(lines * input_->fontMetrics().lineSpacing() +
                           2 * static_cast<int>(input_->document()->documentMargin()) + margins.top() +
                           margins.bottom() + 4);
}

void Chat::followPointer(const QModelIndex& index) {
    // Only the row under the pointer is a widget, for selecting its text.
    if (index == hovered_) return;
    // A persistent index still names the same message after rows are dropped from the front, so
    // the right editor is closed.
    if (hovered_.isValid()) list_->closePersistentEditor(hovered_);
    hovered_ = index;
    if (index.isValid()) list_->openPersistentEditor(index);
}

void Chat::refreshBadge() {
    const std::int64_t count = container_.read(chat::newMsgCount).value();
    badge_->setVisible(count > 0);
    if (count <= 0) return;
    badge_->setText(compactCount(count));
    // The text decides the width and placeBadge() uses the width, so the order matters.
    badge_->adjustSize();
    placeBadge();
}

void Chat::placeBadge() {
    // Over the input's top-right corner.
    const QRect input = input_->geometry();
    // The badge sticks out to the right and by half its height above: with the input's right edge
    // at 300 and a width of 22, x = 300 - 22 + 6 = 284.
    badge_->move(input.right() - badge_->width() + 6, input.top() - badge_->height() / 2);
    badge_->raise();
}

void Chat::refreshRoom() { leaveRoom_->setVisible(container_.read(chat::isInChatRoomProvider).value()); }

// An own line enters the list only after the backend has accepted it, with the content the backend
// returned rather than the typed text.
void Chat::sendMessage() {
    const auto& snapshot = container_.read(models::providers::game_data_provider::gameDataProvider).value();
    const QString user =
        snapshot ? QString::fromStdString(snapshot->playerUsername.value_or(std::string())) : QString();
    auto content = models::backend::a_loop::envelopeContent(
        backend_.game().aSendChatMessge(input_->toPlainText(), user));
    if (!content) {
        // The text stays for another try once the network is back.
        container_.read(models::providers::error_provider::errorProvider)
            .raiseErrorWithParams(QString::fromStdString(content.error().message()));
        return;
    }
    // The backend queues every line; with no player connected it reaches
    // nobody, and the player should know rather than think it was read.
    const auto& network = snapshot ? snapshot->network : std::nullopt;
    // Missing data counts as nobody: no snapshot, no network part, a status other than READY or no
    // peer count. READY with one peer leaves the line unmarked.
    const bool nobodyOnline =
        !network || network->status != "READY" || network->noOfConnectedPeers.value_or(0) < 1;
    chat::Message message{user, QString::fromStdString(*content), true, options_.clock(), nobodyOnline};
    input_->clear();
    // clear() fires textChanged, whose handler stores an empty string; setting nullopt afterwards
    // leaves the store without a text.
    container_.read(chat::newMsgTextProvider).set(std::nullopt);
    container_.read(chat::chatMessageProvider).addMessage(std::move(message));
    input_->setFocus();
    scrollToNewest();
}

void Chat::enterRoom() {
    const std::optional<QString> room = container_.read(chat::chatRoomProvider).value();
    // "#tides" gets through, while "tides" or an empty field leaves the chat as it is.
    if (!room || !room->startsWith('#')) return;
    // The lines kept so far belong to the chat being left, so the room starts with an empty list.
    container_.read(chat::chatMessageProvider).clearAllMessages();
    (void)backend_.game().aSetChatFilter(*room);
    container_.read(chat::isInChatRoomProvider).set(true);
}

void Chat::leaveRoom() {
    container_.read(chat::chatMessageProvider).clearAllMessages();
    (void)backend_.game().aSetChatFilter(QString());
    room_->clear();
    // This has to follow clear(), whose textChanged handler stores an empty string, just as in
    // sendMessage().
    container_.read(chat::chatRoomProvider).set(std::nullopt);
    container_.read(chat::isInChatRoomProvider).set(false);
}

}  // namespace tlk::widgets::pages
