#include "widgets/common_widgets/add_facility_dialog.h"

#include "helper/string_helper.h"

#include <QPointer>

namespace tlk::widgets::common_widgets {

OverlayDialog* showAddFacilityDialog(QWidget* context, const QString& title, const QString& picture,
                                     const QString& name, std::int64_t al, std::int64_t cu, std::int64_t fe,
                                     std::int64_t ti, FacilityType type, AddFacilityConfirm confirm) {
    QPointer<QWidget> caller = context;
    return openFacilityDialog(context, "addFacilityDialog", kAddFacilityDialogSize, title,
                              pictureAndName(picture, name), helper::appStringKey("add_facility_text"),
                              {al, cu, fe, ti}, [caller, type, confirm = std::move(confirm)](OverlayDialog* d) {
                                  if (confirm) confirm(caller.data(), d, type);
                              });
}

}  // namespace tlk::widgets::common_widgets
