// BoatItem: a boat's card in the control centre. It shows the boat's state
// at a glance (picture, inventory capacity, health, crew, name and level,
// where it lies or sails and how far, its cargo) and opens the boat's
// radial menu around itself with the boat actions.
//
// The card reads the boat's options when it is made and again after the
// equipment, transfer and repair dialogs close (with the world, which also
// tells the sea map to redraw); between those moments its buttons act on
// the options last read, and the game refuses what no longer applies.
// Options that do not decode leave every button disabled.
//
// Threads: the GUI thread only.
#pragma once

#include "models/game/world_loop.h"

#include <QWidget>

class QLabel;

#include <chrono>
#include <functional>
#include <memory>

namespace tlk::widgets::common_widgets::radial_menu {
class VehicleRadialMenu;
}

namespace tlk::widgets::game {

class BoatActions;
class BoatCardLabel;

class BoatItem : public QWidget {
    Q_OBJECT

public:
    // The anchored green in a shade that reads on the white card.
    static constexpr QRgb kAnchoredColour = 0xFF54792A;
    static constexpr QRgb kTextColour = 0xFF004A5B;
    static constexpr std::chrono::milliseconds kMenuDuration{1200};

    // `closeControlCentre` closes the dialog the card is shown in.
    BoatItem(models::game::world_loop::Vechicle boat, std::function<void()> closeControlCentre,
             QWidget* parent = nullptr);
    ~BoatItem() override;

    const models::game::world_loop::Vechicle& boat() const { return boat_; }
    // A fresh record of the same boat (the list rebuilt): the card shows it
    // and keeps its options.
    void setBoat(models::game::world_loop::Vechicle boat);
    common_widgets::radial_menu::VehicleRadialMenu& menu() const { return *menu_; }

    // Reloads the world (the sea map redraws on its next tick) and the
    // boat's options; stops at the first answer that does not decode.
    void updateWorldData();

private:
    // What decides the card's arrangement; the texts within it change in place.
    struct Shape {
        bool anchored = false;
        bool fish = false;
        bool resources = false;
        bool operator==(const Shape&) const = default;
    };
    static Shape shapeOf(const models::game::world_loop::Vechicle& boat);

    // Builds the card's face for the record's shape, then fills it.
    void render();
    // Writes the record's texts into the face built for its shape.
    void fill();

    models::game::world_loop::Vechicle boat_;
    // The player's profession when the card was made.
    bool pirate_ = false;
    std::shared_ptr<BoatActions> actions_;
    QWidget* card_;
    common_widgets::radial_menu::VehicleRadialMenu* menu_;
    Shape shape_;
    QLabel* capacity_ = nullptr;
    QLabel* health_ = nullptr;
    QLabel* crew_ = nullptr;
    BoatCardLabel* name_ = nullptr;
    BoatCardLabel* level_ = nullptr;
    BoatCardLabel* location_ = nullptr;
    BoatCardLabel* destination_ = nullptr;  // on a route only
    BoatCardLabel* progress_ = nullptr;     // on a route only
};

}  // namespace tlk::widgets::game
