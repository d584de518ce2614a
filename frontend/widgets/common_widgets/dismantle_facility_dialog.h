// The dismantle dialog: asks to take a facility of level n down, showing its
// picture, its name and what the player gets back. Yes hands n to `confirm`.
#pragma once

#include "widgets/common_widgets/facility_dialog_parts.h"

namespace tlk::widgets::common_widgets {

OverlayDialog* showDismantleFacilityDialog(QWidget* context, const QString& title, std::int64_t n,
                                           const QString& picture, const QString& name, std::int64_t al,
                                           std::int64_t cu, std::int64_t fe, std::int64_t ti,
                                           FacilityLevelConfirm confirm);

}  // namespace tlk::widgets::common_widgets
