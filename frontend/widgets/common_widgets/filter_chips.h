// FilterChips: a row of choice chips without a check mark, filled light cyan
// while selected and white otherwise. The owner keeps the selection: a click
// only reports the chip's key, and setSelected shows what the owner chose.
// Chips are found by objectName "chip:<key>"; labels are plain text.
//
// Threads: the GUI thread.
#pragma once

#include <QSet>
#include <QWidget>

#include <functional>
#include <vector>

namespace tlk::widgets::common_widgets {

struct Chip {
    QString key;
    QString label;
};

class FilterChips : public QWidget {
    Q_OBJECT

public:
    using ClickHandler = std::function<void(const QString& key)>;

    FilterChips(std::vector<Chip> chips, ClickHandler onClick, QWidget* parent = nullptr);

    void setSelected(const QSet<QString>& keys);
    bool isSelected(const QString& key) const { return selected_.contains(key); }
    // The chip's clickable widget, as a test or a layout needs it.
    QWidget* chip(const QString& key) const;

private:
    std::vector<Chip> chips_;
    QSet<QString> selected_;
};

}  // namespace tlk::widgets::common_widgets
