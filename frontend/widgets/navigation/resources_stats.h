// ResourcesStats: the top bar's ore stocks from the latest loop snapshot, a
// column of four boxes (aluminium, iron, copper, titanium), each an ore
// picture and the amount; a missing amount is an empty text.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"

#include <QWidget>

#include <array>

class QLabel;

namespace tlk::widgets::navigation {

class ResourcesStats : public QWidget {
public:
    explicit ResourcesStats(frontend::GlobalStateContainer& container, QWidget* parent = nullptr);

    // The four amounts as shown: al, fe, cu, ti.
    std::array<QString, 4> texts() const;

private:
    void refresh();

    frontend::GlobalStateContainer& container_;
    std::array<QLabel*, 4> amounts_{};
};

}  // namespace tlk::widgets::navigation
