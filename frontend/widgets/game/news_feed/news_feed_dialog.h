// The news feed dialog, opened from the top bar's news button once it has
// stored the feed in `newsFeedProvider`: the title over the route timeline
// (news_feed_list.h), a close button on the panel's corner; a click beside
// the panel closes it too.
//
// Threads: the GUI thread only.
#pragma once

#include "widgets/common_widgets/dialog_host.h"

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::game::news_feed {

inline constexpr QSize kNewsFeedDialogSize{550, 550};

// Opens the dialog over `context`'s window; it reports `closed` once.
common_widgets::OverlayDialog* showNewsFeedDialog(QWidget* context);

// Registers the dialog as "showNewsFeedDialog" with the later screens.
void registerNewsFeedDialog(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::game::news_feed
