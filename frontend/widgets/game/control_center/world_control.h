// WorldControl: the control centre's cities page, three columns headed
// "Mines", "Factories" and "Research centres", each a ControlItem. It follows
// `worldLoopProvider` and lays its columns out anew from every world.
//
// Threads: the GUI thread only.
#pragma once

#include <QWidget>

#include <array>

namespace tlk::widgets::game {

class ControlItem;

class WorldControl : public QWidget {
    Q_OBJECT

public:
    explicit WorldControl(QWidget* parent = nullptr);

    // Mines, factories, research centres.
    const std::array<ControlItem*, 3>& columns() const { return columns_; }

private:
    void refresh();

    std::array<ControlItem*, 3> columns_{};
};

}  // namespace tlk::widgets::game
