// The upgrade dialog: asks to raise a facility from level n to n + 1,
// showing both levels and what it costs. Yes hands n + 1 to `confirm`.
#pragma once

#include "widgets/common_widgets/facility_dialog_parts.h"

namespace tlk::widgets::common_widgets {

OverlayDialog* showUpgradeFacilityDialog(QWidget* context, const QString& title, std::int64_t n,
                                         const QString& picture, const QString& nextPicture, std::int64_t al,
                                         std::int64_t cu, std::int64_t fe, std::int64_t ti,
                                         FacilityLevelConfirm confirm);

}  // namespace tlk::widgets::common_widgets
