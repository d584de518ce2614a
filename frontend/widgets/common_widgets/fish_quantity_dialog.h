// The release quantity dialog: how many units of one catch entry to release.
// It opens over the fishing dialog and only asks. Confirm closes it with the
// field's number (a qulonglong, 0 when the field reads "0") or, with an empty
// field, with no result; Cancel and a click beside it close it with no
// result. The field always means what it shows (see QuantityPicker).
//
// Children by objectName: "title", "entryPicture", "entryLabel",
// "quantityPicker", "cancelButton", "confirmButton".
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/fishing_content_data.h"
#include "widgets/common_widgets/dialog_host.h"

namespace tlk::widgets::common_widgets {

inline constexpr QSize kFishQuantityDialogSize{400, 325};

OverlayDialog* showFishQuantityDialog(QWidget* context,
                                      const models::backend::fishing_content_data::FishingContent& entry);

}  // namespace tlk::widgets::common_widgets
