/*
 * Puts the news feed list under a title in a game panel, opens that panel as an overlay dialog and
 * registers the opener under its dialog name. The list reads the feed while it is being
 * constructed, so the feed has to be stored before showNewsFeedDialog is called.
 */
#include "widgets/game/news_feed/news_feed_dialog.h"

#include "later_screens.h"
#include "widgets/game/news_feed/news_feed_list.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tlk::widgets::game::news_feed {

namespace cw = common_widgets;

cw::OverlayDialog* showNewsFeedDialog(QWidget* context) {
    auto* panel = new cw::GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 12, 20, 20);
    layout->setSpacing(6);
    layout->addWidget(cw::plainLabel("News feed", cw::dialogFont(28, true), Qt::AlignCenter, "header"));
    // The stretch factor of 1 gives the list all the height that the title leaves.
    layout->addWidget(new NewsFeedList, 1);
    cw::OverlayDialog* dialog = cw::DialogHost::of(context).open(panel, {.size = kNewsFeedDialogSize});
    dialog->setObjectName("newsFeedDialog");
    cw::addCloseX(dialog, 35, 10, 10);
    return dialog;
}

void registerNewsFeedDialog(frontend::LaterScreens& screens) {
    screens.registerDialog(frontend::LaterScreens::kNewsFeedDialog,
                           [](QWidget* context, const QVariantList&) { showNewsFeedDialog(context); });
}

}  // namespace tlk::widgets::game::news_feed
