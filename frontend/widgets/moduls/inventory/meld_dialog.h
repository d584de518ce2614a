// The inventory's meld: the meld options dialog, which shows every meld an
// item is an ingredient of, and the flow behind the ring's "Meld item":
// options, the backend's prepared meld (M37) in the meld dialog, and one
// meld on Confirm (M38), after which the achievements, melds and inventory
// are read again.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/inventory_content_data.h"
#include "models/backend/inventory_item_options.h"
#include "global_state_container.h"
#include "observable.h"

#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class OverlayDialog;
}

namespace tlk::widgets::moduls::inventory {

class InventoryList;

inline constexpr QSize kMeldOptionsDialogSize{450, 450};

// Opens the options dialog over `context`'s window without waiting. An
// enabled card puts its meld code into `selectedMeld` and closes the dialog;
// the close button and a click beside the panel clear it and close it.
common_widgets::OverlayDialog* showMeldOptionsDialog(
    QWidget* context, const std::vector<models::backend::inventory_item_options::Meld>& melds,
    frontend::Observable<std::optional<QString>>& selectedMeld);

// The ring's meld flow for `item` of the screen `list` at `location`. An
// item without melds opens nothing.
void meldFromInventory(InventoryList* list, const QString& location,
                       const models::backend::inventory_content_data::Item& item,
                       const models::backend::inventory_item_options::InventoryItemOptions& options);

enum class MeldOutcome { CheckRefused, Melded, MeldRefused };

// One meld of `code`, as both the inventory and the achievements and melds
// screen make it: the check (M37), whose refusal is raised; the meld dialog
// over the application's window (or `context`'s); on Confirm one meld (M38)
// with its sound and the achievement count, or its refusal raised.
// `finished` hears every outcome but a dialog closed without Confirm.
void meldThroughDialog(QWidget* context, const QString& code, frontend::GlobalStateContainer& container,
                       std::function<void(MeldOutcome)> finished = {});

// Registers the flow as the ring's "Meld item".
void registerInventoryMeldFlow(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::inventory
