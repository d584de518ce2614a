// AutoSizeLabel: plain text that shrinks from a largest to a smallest point
// size until it fits its box (word-wrapped, in at most n lines and within its
// height), and at the smallest size ends its last line in "…". The box is
// the widget less its contents margins. The font's family and weight are
// the owner's (setFont); only the size is chosen here. The text colour is
// the palette's WindowText.
//
// Threads: the GUI thread.
#pragma once

#include <QStringList>
#include <QWidget>

namespace tlk::widgets::common_widgets {

// No text the game draws is smaller.
inline constexpr int kSmallestTextPoints = 8;

class AutoSizeLabel : public QWidget {
    Q_OBJECT

public:
    AutoSizeLabel(const QString& text, int largestPoints, int smallestPoints, int maxLines, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    void setAlignment(Qt::Alignment alignment);

    // What is drawn at the current width: the point size and the lines.
    int fittedPointSize() const;
    const QStringList& shownLines() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Fits the text again when the size, text or font changed since.
    void fit() const;
    QFont fontAt(int points) const;

    QString text_;
    int largest_;
    int smallest_;
    int maxLines_;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    mutable int fittedPoints_;
    mutable QStringList lines_;
    mutable int fittedWidth_ = -1;  // -1: fit again
    mutable int fittedHeight_ = -1;
};

}  // namespace tlk::widgets::common_widgets
