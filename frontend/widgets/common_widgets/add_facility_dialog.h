// The build dialog: asks to build a facility in a city, showing its picture,
// its name and what it costs. Yes hands the facility type to `confirm`.
#pragma once

#include "widgets/common_widgets/facility_dialog_parts.h"

namespace tlk::widgets::common_widgets {

OverlayDialog* showAddFacilityDialog(QWidget* context, const QString& title, const QString& picture,
                                     const QString& name, std::int64_t al, std::int64_t cu, std::int64_t fe,
                                     std::int64_t ti, FacilityType type, AddFacilityConfirm confirm);

}  // namespace tlk::widgets::common_widgets
