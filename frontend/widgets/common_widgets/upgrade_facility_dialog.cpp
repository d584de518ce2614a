/*
 * Builds a centred row with the facility at level n, an arrow and the facility at level n + 1, and
 * hands it with the four costs to the shared facility dialog.
 */
#include "widgets/common_widgets/upgrade_facility_dialog.h"

#include "helper/string_helper.h"

#include <QHBoxLayout>
#include <QPointer>

namespace tlk::widgets::common_widgets {

OverlayDialog* showUpgradeFacilityDialog(QWidget* context, const QString& title, std::int64_t n,
                                         const QString& picture, const QString& nextPicture, std::int64_t al,
                                         std::int64_t cu, std::int64_t fe, std::int64_t ti,
                                         FacilityLevelConfirm confirm) {
    auto* row = new QWidget;
    row->setObjectName("levelRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(15);
    layout->addStretch(1);
    layout->addWidget(facilityPicture(picture, "Level " + QString::number(n), "current"));
    auto* arrow = new PictureView("assets/icons/level-up-arrow.png", "arrow");
    arrow->setFixedSize(32, 32);
    layout->addWidget(arrow);
    layout->addWidget(facilityPicture(nextPicture, "Level " + QString::number(n + 1), "next"));
    layout->addStretch(1);
    // The callback runs later, when the asking widget may be gone. The guarded pointer then reads
    // null, so confirm has to accept a null caller.
    QPointer<QWidget> caller = context;
    return openFacilityDialog(context, "upgradeFacilityDialog", kUpgradeFacilityDialogSize, title, row,
                              helper::appStringKey("upgrade_facility_text"), {al, cu, fe, ti},
                              [caller, n, confirm = std::move(confirm)](OverlayDialog* d) {
                                  // Calling an empty std::function would throw, hence the test.
                                  // For a facility at level 4 confirm receives 5.
                                  if (confirm) confirm(caller.data(), d, n + 1);
                              });
}

}  // namespace tlk::widgets::common_widgets
