// The control centre: the overview dialog of the sea world, with the cities
// page (WorldControl) and the ships page (VehicleControl). It reads the world
// before it shows, so both pages start from a fresh one; a world that cannot
// be read leaves the last one in place. The page and the boat group are the
// store's (the openers reset them once the dialog has closed); the filter is
// the dialog's own and starts at "All" at every opening.
//
// It opens as an overlay of 930 by 550 that closes on a click beside it; its
// handle's `closed` signal is the close the openers wait for.
//
// Threads: the GUI thread only.
#pragma once

#include "observable.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QPushButton;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class OverlayDialog;
}

namespace tlk::widgets::game {

class WorldControlDialog : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{930, 550};

    WorldControlDialog();

    // The filter of the ships page ("All" at first).
    frontend::Observable<QString> selectedFilterProvider{"All"};

    // Closes the dialog through its handle.
    void close();
    void setHandle(common_widgets::OverlayDialog* dialog) { dialog_ = dialog; }

private:
    void showPage();
    void refreshHeader();

    QPointer<common_widgets::OverlayDialog> dialog_;
    QPushButton* citiesButton_;
    QPushButton* shipsButton_;
    QComboBox* filterDropDown_;
    QWidget* body_ = nullptr;
    int page_ = 0;
};

// Reads the world, then opens the control centre over `context`'s window.
common_widgets::OverlayDialog* showControlCenterDialog(QWidget* context);

// Registers "showControlCenterDialog".
void registerControlCenterDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::game
