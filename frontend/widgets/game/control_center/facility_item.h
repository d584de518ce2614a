// The facility cards of the control centre's cities page: one per city and
// kind (MineItem, FactoryItem, ResearchItem). While the city has no facility
// of the card's kind the card offers to build one at its price; once it
// exists the card shows its level, rate and work, and a tap opens the
// facility's radial menu with its actions.
//
// A card is kept by its column across world changes and given new fields
// (setFields); it reads its options once when made and again after each of
// its own actions, never on a world change alone.
//
// Threads: the GUI thread only; the backend is asked synchronously.
#pragma once

#include "models/game/world_loop.h"
#include "widgets/common_widgets/radial_menu/control_radial_menu.h"
#include "widgets/game/facility_actions.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

namespace tlk::widgets::game {

class FacilityItem : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kMenuDuration{1200};

    ~FacilityItem() override;

    FacilityKind kind() const { return kind_; }
    const QString& code() const { return code_; }
    bool isBuilt() const { return facility_.has_value(); }
    const std::optional<models::game::world_loop::Facility>& facility() const { return facility_; }
    // The actions with the options the card last read.
    const FacilityActions& actions() const { return *actions_; }
    // The facility card's menu (null on the build card).
    common_widgets::radial_menu::ControlRadialMenu* menu() const { return menu_; }

    // New fields from the column: the card redraws and keeps its options.
    void setFields(std::optional<models::game::world_loop::Facility> facility, QString cityLabel);

    // Reloads the world (the sea map redraws on its next tick), then the
    // options the card needed before the reload.
    void updateWorldData();

protected:
    FacilityItem(FacilityKind kind, std::optional<models::game::world_loop::Facility> facility, QString code,
                 QString cityLabel, QWidget* parent);

private:
    void initState();
    void readOptions(bool built);
    void render();
    QWidget* buildCard();
    QWidget* facilityCard();

    FacilityKind kind_;
    std::optional<models::game::world_loop::Facility> facility_;
    QString code_;
    QString cityLabel_;
    std::shared_ptr<CardFacilityActions> actions_;
    QPointer<QWidget> face_;
    QPointer<common_widgets::radial_menu::ControlRadialMenu> menu_;
};

class MineItem final : public FacilityItem {
    Q_OBJECT
public:
    MineItem(std::optional<models::game::world_loop::Facility> facility, QString code, QString cityLabel,
             QWidget* parent = nullptr)
        : FacilityItem(FacilityKind::MINE, std::move(facility), std::move(code), std::move(cityLabel), parent) {}
};

class FactoryItem final : public FacilityItem {
    Q_OBJECT
public:
    FactoryItem(std::optional<models::game::world_loop::Facility> facility, QString code, QString cityLabel,
                QWidget* parent = nullptr)
        : FacilityItem(FacilityKind::FACTORY, std::move(facility), std::move(code), std::move(cityLabel), parent) {}
};

class ResearchItem final : public FacilityItem {
    Q_OBJECT
public:
    ResearchItem(std::optional<models::game::world_loop::Facility> facility, QString code, QString cityLabel,
                 QWidget* parent = nullptr)
        : FacilityItem(FacilityKind::RESEARCH_CENTRE, std::move(facility), std::move(code), std::move(cityLabel),
                       parent) {}
};

}  // namespace tlk::widgets::game
