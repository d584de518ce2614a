// ControlItem: one column of the control centre's cities page, the facility
// cards of one kind ("mine", "factory" or "research-centre"), one per city
// in the world's order between an empty first and last entry, in its own
// scrolling box with dividers. A column of any other kind shows only the
// empty entries.
//
// Cards are kept by city code: a new world gives each card new fields and
// keeps its options.
//
// Threads: the GUI thread only.
#pragma once

#include "models/game/world_loop.h"
#include "widgets/game/control_center/facility_item.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>

namespace tlk::widgets::game {

class ControlItem : public QScrollArea {
    Q_OBJECT

public:
    static constexpr QSize kBoxSize{280, 435};

    explicit ControlItem(QString type, QWidget* parent = nullptr);

    // Lays the column out for `world` (none: no cities).
    void setWorld(const models::game::world_loop::WorldLoop* world);

    // The entries in order, the empty ones as plain widgets.
    QList<QWidget*> entries() const;
    FacilityItem* card(const QString& cityCode) const { return cards_.value(cityCode); }

private:
    FacilityItem* makeCard(const models::game::world_loop::City& city,
                           std::optional<models::game::world_loop::Facility> facility);

    QString type_;
    QWidget* list_;
    QHash<QString, QPointer<FacilityItem>> cards_;
};

}  // namespace tlk::widgets::game
