// Chat: the chat column beside the game's pages. It lists the kept messages
// (the chat state of chat_provider.h), sends the player's messages (M19),
// switches between the main chat and a "#room" (M20) and shows the unread
// badge. The unsent text, the room text and the scroll offset live in the
// store, so a column made anew after minimising starts where the last one
// ended. The minimise control hides the column; the home page's floating
// chat button (FloatingChatButton) brings it back.
//
// A send that the backend refuses (no peer network, say) raises the error
// and adds nothing; the typed text stays in the input. A line sent while the
// snapshot counts no connected player is kept but marked as not delivered,
// and a one-line notice says so while it is the player's latest line.
//
// Threads: the GUI thread only; M19 and M20 are called on it.
#pragma once

#include "api/backend.h"
#include "global_state_container.h"
#include "models/providers/chat_provider.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QPersistentModelIndex>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QAction;

namespace tlk::widgets::pages {

// The kept messages as rows, oldest first. It follows the store's list by
// appending and dropping rows where it can, so the view keeps its place and
// measures only the new rows.
class ChatMessageModel : public QAbstractListModel {
public:
    using Messages = std::shared_ptr<const std::vector<models::providers::chat_provider::Message>>;

    explicit ChatMessageModel(models::providers::chat_provider::ChatUserNotifier& users, QObject* parent = nullptr);

    void setMessages(Messages messages);
    // The whole published list; the rows start at its `first`th message.
    const Messages& messages() const { return messages_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    models::providers::chat_provider::ChatUserNotifier& users_;
    Messages messages_;
    std::size_t first_ = 0;  // rows already dropped from the front of messages_
};

// The unread count as the badge shows it: "999", "1.2K", "12K", "1.5M".
QString compactCount(std::int64_t count);

class Chat : public QWidget {
public:
    static constexpr int kScrollMs = 500;
    static constexpr int kCountResetMs = 100;
    static constexpr int kFollowDistance = 200;  // auto-scroll only this close to the end
    static constexpr int kMaxInputLines = 5;

    struct Options {
        // The time of an own message; the wall clock unless a test injects one.
        std::function<QDateTime()> clock;
    };

    explicit Chat(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                  api::Backend& backend = api::Backend::instance(), Options options = {}, QWidget* parent = nullptr);
    ~Chat() override;

    // What Enter does in the message input, the room input and the room's
    // close control.
    void sendMessage();
    void enterRoom();
    void leaveRoom();
    // Animates the list to its end.
    void scrollToNewest();

    QListView* messageList() const { return list_; }
    const QLabel* undeliveredNotice() const { return undelivered_; }
    const QVariantAnimation& scrollAnimation() const { return scroll_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void onMessagesChanged();
    void resetCountSoon();
    void restoreOffset();
    void fitInputHeight();
    void followPointer(const QModelIndex& index);
    void refreshBadge();
    void placeBadge();
    void refreshRoom();

    frontend::GlobalStateContainer& container_;
    api::Backend& backend_;
    Options options_;
    ChatMessageModel* model_;
    QLineEdit* room_;
    QAction* leaveRoom_;
    QLabel* notice_;
    QLabel* undelivered_;
    QListView* list_;
    QPlainTextEdit* input_;
    QPushButton* badge_;
    QWidget* minimize_;
    QVariantAnimation scroll_;
    QPersistentModelIndex hovered_;
    std::optional<double> pendingOffset_;  // the stored offset, until the list is long enough for it
    QWidget* watchedWindow_ = nullptr;
};

}  // namespace tlk::widgets::pages
