// The information panels in the middle of the control, vehicle and map
// menus. A provider holds a panel description, not a widget: the providers
// outlive every overlay, and one widget cannot sit in two of them. The
// middle circle builds a fresh widget from the description whenever its
// provider changes (hosts write one on every hover and before each opening).
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

namespace tlk::widgets::common_widgets::radial_menu {

struct InfoPanel {
    // Makes the panel's widget; the caller takes it.
    std::function<QWidget*()> build;
};
using InfoPanelPtr = std::shared_ptr<const InfoPanel>;

// The menus' usual panel: a text, 24 points, bold and centred, plain text
// ("\n" breaks the line).
InfoPanelPtr textPanel(const QString& text);

namespace providers {
using frontend::Observable;
using frontend::Provider;
// The panel of the map menus (the sea-map decorations write it).
inline const Provider<Observable<InfoPanelPtr>> infoWidgetProvider{"infoWidgetProvider",
                                                                   &frontend::makeDefault<Observable<InfoPanelPtr>>};
// The panel of the facility cards' menus.
inline const Provider<Observable<InfoPanelPtr>> controlInfoWidgetProvider{
    "controlInfoWidgetProvider", &frontend::makeDefault<Observable<InfoPanelPtr>>};
// The panel of the boat cards' menus.
inline const Provider<Observable<InfoPanelPtr>> vehicleInfoWidgetProvider{
    "vehicleInfoWidgetProvider", &frontend::makeDefault<Observable<InfoPanelPtr>>};
}  // namespace providers

}  // namespace tlk::widgets::common_widgets::radial_menu
