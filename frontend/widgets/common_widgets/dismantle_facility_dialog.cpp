/*
 * Builds the picture and name row, then leaves the rest of the panel to openFacilityDialog,
 * wrapping confirm so that a Yes click also gets the caller and n.
 */
#include "widgets/common_widgets/dismantle_facility_dialog.h"

#include "helper/string_helper.h"

#include <QPointer>

namespace tlk::widgets::common_widgets {

OverlayDialog* showDismantleFacilityDialog(QWidget* context, const QString& title, std::int64_t n,
                                           const QString& picture, const QString& name, std::int64_t al,
                                           std::int64_t cu, std::int64_t fe, std::int64_t ti,
                                           FacilityLevelConfirm confirm) {
    // The caller may be destroyed before Yes is clicked; the guarded pointer then gives confirm a
    // null context instead of a dangling one.
    QPointer<QWidget> caller = context;
    return openFacilityDialog(context, "dismantleFacilityDialog", kDismantleFacilityDialogSize, title,
                              pictureAndName(picture, name), helper::appStringKey("dismantle_facility_text"),
                              {al, cu, fe, ti}, [caller, n, confirm = std::move(confirm)](OverlayDialog* d) {
                                  if (confirm) confirm(caller.data(), d, n);
                              });
}

}  // namespace tlk::widgets::common_widgets
