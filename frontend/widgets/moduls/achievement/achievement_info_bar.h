// The achievement page's info bar: the achievements and melds the player
// pinned (by code), drawn from the current achievement and meld views at
// every redraw, or a help card while none of them is shown. A pinned code
// that its view no longer holds is left out and comes back with its record.
//
// Threads: the GUI thread only.
#pragma once

#include "models/backend/meld_content_data.h"
#include "widgets/moduls/info_list.h"

#include <QWidget>

#include <optional>
#include <vector>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::moduls::achievement {

struct AchInfoItem {
    QString code;
    bool type = false;  // a meld
};

class InfoAchItemsNotifier : public InfoList<AchInfoItem> {
public:
    using InfoList::InfoList;
    void addItemCode(const QString& code, bool type);
    void removeItemCode(const QString& code, bool type);
};

inline const frontend::Provider<InfoAchItemsNotifier> infoAchItemsProvider{
    "infoAchItemsProvider",
    [](frontend::GlobalStateContainer& c) { return std::make_unique<InfoAchItemsNotifier>(c); }};

struct AchievementInfoBarItem {
    QString code;
    QString label;
    QString imagePath;
    QString description;
    bool type = false;
    std::optional<std::vector<models::backend::meld_content_data::MeldItemMissingItem>> missingItems;
};

// Picture and label, the description, the missing ingredients of a meld
// (then 320 high), and a close button that unpins the code.
QWidget* buildAchievementCard(const AchievementInfoBarItem& item, frontend::GlobalStateContainer& container,
                              QWidget* parent = nullptr);

QWidget* makeAchievementInfoBar(frontend::GlobalStateContainer& container);

void registerAchievementInfoBar(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::achievement
