#include "app_layout.h"

namespace tlk::frontend {

AppLayout::AppLayout(QWidget* parent) : QWidget(parent) { setObjectName("appLayout"); }

}  // namespace tlk::frontend
