// MeldOptionList: the meld options grid, a line of guidance over a scrolling
// grid of one card per meld, in the order of the list. Choosing an enabled
// card records its meld code and closes the options dialog.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/inventory_item_options.h"

#include <QWidget>

#include <functional>
#include <vector>

namespace tlk::widgets::moduls::inventory {

class MeldOptionList : public QWidget {
    Q_OBJECT

public:
    // `select` records the choice and closes the dialog.
    MeldOptionList(std::vector<models::backend::inventory_item_options::Meld> melds,
                   std::function<void(const QString& meldCode)> select, QWidget* parent = nullptr);

    const std::vector<models::backend::inventory_item_options::Meld>& melds() const { return melds_; }

    void _selectMeldItem(const QString& meldCode);

private:
    std::vector<models::backend::inventory_item_options::Meld> melds_;
    std::function<void(const QString& meldCode)> select_;
};

}  // namespace tlk::widgets::moduls::inventory
