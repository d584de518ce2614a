// The common frame of the five info bars (market, shop, wallet, inventory,
// achievement): a scrolling column of detail cards on the side column's
// dark fill, or the page's help card while no card is shown, and the card
// frame they share.
//
// A bar lives while the side column shows it. It redraws its cards on every
// change of what it watches, and scrolls to its end (500 ms, ease in and
// out, on the injectable scheduler) when it is first shown and on every
// pin, which sets the chat flag again; an unpin only redraws.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QList>
#include <QWidget>

#include <functional>
#include <initializer_list>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace tlk::widgets::moduls {

class InfoBar : public QWidget {
    Q_OBJECT

public:
    // The cards of the current state, in list order (none: the help card).
    using CardMaker = std::function<QList<QWidget*>()>;

    static constexpr int kScrollMs = 500;

    InfoBar(frontend::GlobalStateContainer& container, const QString& objectName, const QString& helpKey,
            bool helpScrolls, QWidget* parent = nullptr);

    // Redraws on every change of `sources`, and once now.
    void start(std::initializer_list<const frontend::ObservableBase*> sources, CardMaker cards);

    QScrollArea* scrollArea() const { return scroll_; }
    // The cards now shown (empty while the help card shows).
    const QList<QWidget*>& cards() const { return cards_; }
    bool showsHelp() const { return cards_.isEmpty(); }

private:
    void redraw();
    void scrollToBottom();

    frontend::GlobalStateContainer& container_;
    QString helpKey_;
    bool helpScrolls_;
    CardMaker makeCards_;
    QScrollArea* scroll_;
    QWidget* content_;
    QVBoxLayout* column_;
    QList<QWidget*> cards_;
    QObject* animation_ = nullptr;
};

// An entry card: the game panel with the information background at its
// left, `height` high inside margins of 5 and 10, and the close button over
// its top right corner. Fill `body()`'s layout.
class InfoCard : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeight = 200;
    static constexpr int kTallHeight = 320;

    InfoCard(int height, std::function<void()> onClose, QWidget* parent = nullptr);
    QWidget* body() const { return body_; }
    QVBoxLayout* bodyLayout() const { return bodyLayout_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* panel_;
    QWidget* body_;
    QVBoxLayout* bodyLayout_;
    QWidget* close_;
};

// Outside text (labels, descriptions, tickers): plain, shrinking to fit in
// at most `maxLines`, ending in "…" where cut.
QWidget* infoText(const QString& text, int maxLines, bool bold, const QString& objectName,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter);
// The shop and inventory card: picture (100 wide) and label (six lines),
// then the description in at most `descriptionLines`; names prefixed by
// `prefix` ("shopInfo", "inventoryInfo").
InfoCard* itemCard(const QString& prefix, const QString& label, const QString& imagePath, const QString& description,
                   int descriptionLines, std::function<void()> onClose, QWidget* parent);
// A picture from the image cache at `width`.
QWidget* infoPicture(const QString& path, int width, const QString& objectName);
// "Copy hash" and "Open in browser" for `hash`, 40 wide, with tooltips.
QWidget* hashActions(const QString& hash, const std::function<void(const QString&)>& open);

}  // namespace tlk::widgets::moduls
