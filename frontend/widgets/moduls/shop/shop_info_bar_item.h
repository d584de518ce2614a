// ShopInfoBarItem: a pinned shop item as it was when pinned, and its card.
//
// Threads: the GUI thread.
#pragma once

#include "global_state_container.h"

#include <QString>
#include <QWidget>

namespace tlk::widgets::moduls::shop {

struct ShopInfoBarItem {
    QString code;
    QString label;
    QString imagePath;
    QString description;
};

// Picture and label, the description, and a close button that unpins the
// item by its code.
QWidget* buildShopCard(const ShopInfoBarItem& item, frontend::GlobalStateContainer& container,
                       QWidget* parent = nullptr);

}  // namespace tlk::widgets::moduls::shop
