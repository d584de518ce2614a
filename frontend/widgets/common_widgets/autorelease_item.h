// AutoReleaseItem: one releasable item type of the auto-release settings: a
// card with the type's picture over its label, light amber with the
// auto-release badge over its top right corner while the type is released
// automatically, white otherwise. A click hands the tile to its callback.
//
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tlk::widgets::common_widgets {

class AutoReleaseItem : public QWidget {
    Q_OBJECT

public:
    using Tapped = std::function<void(AutoReleaseItem& tile)>;

    AutoReleaseItem(const QString& code, const QString& label, const QString& image, bool isSet, Tapped tapped,
                    QWidget* parent = nullptr);

    const QString& code() const { return code_; }
    bool isSet() const { return set_; }

    // The card's own box inside the widget, which leaves room for the
    // badge and the shadow.
    QRect cardRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString code_;
    bool set_;
    Tapped tapped_;
    QWidget* badge_ = nullptr;
};

}  // namespace tlk::widgets::common_widgets
