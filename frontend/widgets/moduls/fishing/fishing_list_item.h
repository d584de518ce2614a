// FishingListItem: one catch entry of the fishing dialog as a white card:
// "T" and its tier at the top left with its picture beside it, its label and
// quantity below, each in a place of its own inside the card's round
// corners, and the round release button over the card's top right corner. The button
// calls the release action with the entry's id and the room it takes, from
// the event loop once the click is over.
//
// The widget is the card plus the room the button reaches beyond it.
// Children by objectName: "tier", "label", "quantity", "picture",
// "releaseButton".
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/fishing_content_data.h"

#include <QWidget>

#include <cstdint>
#include <functional>

namespace tlk::widgets::moduls::fishing {

using models::backend::fishing_content_data::FishingContent;

// The room one entry takes: quantity × volume when the volume is above 0.
double entryRoom(const FishingContent& entry);

class FishingListItem : public QWidget {
    Q_OBJECT

public:
    using ReleaseAction = std::function<void(std::int64_t id, double room)>;

    static constexpr int kButtonSize = 30;
    static constexpr int kButtonAbove = 10;
    static constexpr int kButtonRight = 8;

    FishingListItem(const FishingContent& entry, ReleaseAction release, QWidget* parent = nullptr);

    // The card's rectangle inside the widget.
    QRect card() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* body_;
    QWidget* picture_;
    QWidget* button_;
};

}  // namespace tlk::widgets::moduls::fishing
