// MessageListItem: one chat message as the chat column shows it, a white
// card a fifth of the window wide. The player's own messages stand on the
// right with the sender's badge after the text; other players' stand on the
// left with the badge before it. The badge is a circle in the sender's
// colour with the first two characters of the name; below the text, the
// name in lower case and the time of day. An own message that reached no
// player carries a red rim and a "!" on its badge.
//
// The chat list draws its rows with `paint` (no widget per message); the
// row under the pointer becomes a MessageListItem widget, whose text the
// player can select and copy. Every text is plain text: markup from other
// players shows as typed. A message keeps its own direction (a right-to-left
// line starts at the right), and the name stands isolated from the time.
//
// Threads: the GUI thread only.
#pragma once

#include "models/providers/chat_provider.h"

#include <QColor>
#include <QHash>
#include <QRect>
#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;

namespace tlk::widgets::moduls::chat {

using models::providers::chat_provider::Message;

// What the chat says about an own message that reached no player.
inline constexpr const char* kUndeliveredText = "Not delivered: no other player is online.";

// Where each part of an item goes within its row.
struct MessageItemGeometry {
    QRect card;
    QRect badge;
    QRect title;
    QRect subtitle;
};

class MessageListItem : public QWidget {
    Q_OBJECT

public:
    static constexpr double kWidthShare = 0.2;  // of the window's width
    static constexpr int kRightSpace = 10;
    static constexpr int kCardRadius = 30;
    static constexpr int kBadgeRadius = 20;

    MessageListItem(Message message, QColor color, QWidget* parent = nullptr);

    // The badge's text: the first two characters in upper case (a shorter
    // name whole).
    static QString badgeText(const QString& user);
    // The name in lower case, isolated from what follows it, two blanks and
    // the time as HH:mm:ss.
    static QString subtitleText(const QString& user, const QDateTime& time);
    static QFont titleFont();
    static QFont subtitleFont();

    // The parts of an item for a row at `row` in a window `windowWidth` wide.
    static MessageItemGeometry geometry(const QRect& row, int windowWidth, const Message& message);
    // The row height the message needs in a window `windowWidth` wide.
    static int rowHeight(int windowWidth, const Message& message);
    // Draws the whole item into `row`; `withText` false leaves the title and
    // subtitle to the widget's labels.
    static void paint(QPainter& painter, const QRect& row, int windowWidth, const Message& message,
                      const QColor& color, bool withText = true);

    const Message& message() const { return message_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int windowWidth() const;

    Message message_;
    QColor color_;
    QLabel* title_;
    QLabel* subtitle_;
};

// Draws the rows of a list of messages. The model answers each row's
// message and colour through the two roles below.
class MessageListDelegate : public QStyledItemDelegate {
public:
    static constexpr int kMessageRole = Qt::UserRole + 1;  // a const Message*
    static constexpr int kColorRole = Qt::UserRole + 2;    // a QColor

    explicit MessageListDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}

private:
    // Row heights by text and side, for one window width: a relayout of a
    // thousand rows measures no text twice.
    mutable QHash<QString, int> heights_;
    mutable int heightsWidth_ = -1;
};

}  // namespace tlk::widgets::moduls::chat
