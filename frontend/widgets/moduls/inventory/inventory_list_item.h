// InventoryListItem: one item's tile on the inventory screen. A white card
// with the item's picture over a row of its label and quantity, and the "i"
// button over its top left corner, which pins the item to the inventory
// info bar. The tile holds no state: the screen makes it anew with every
// build of its section and wraps it in the item's ring menu.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/inventory_content_data.h"

#include <QString>
#include <QWidget>

#include <cstdint>

namespace tlk::widgets::moduls::inventory {

class InventoryListItem : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRadius = 30;
    static constexpr int kBorder = 2;
    static constexpr int kShadowOffset = 4;
    static constexpr int kInfoButtonWidth = 30;
    static constexpr int kInfoButtonInset = 10;

    InventoryListItem(const QString& code, const QString& label, const QString& image, std::int64_t quantity,
                      const models::backend::inventory_content_data::Item& item, QWidget* parent = nullptr);

    const QString& code() const { return code_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pin() const;

    QString code_;
    QString label_;
    QString image_;
    models::backend::inventory_content_data::Item item_;
    QWidget* infoButton_;
};

}  // namespace tlk::widgets::moduls::inventory
