// AchievementList: the achievements and melds screen, the body of the
// achievement page. A header bar with the title and the two kind chips
// ("Achieved", "Missing") over one scrolling list of two sections whose bars
// stick and collapse: the player's achievement badges, and the meld
// catalogue by tier. A meld that can be made now runs the meld check (M37),
// the meld dialog and the meld (M38) on a click.
//
// The screen is rebuilt from the store whenever the meld or achievement view
// or one of its three choices changes; the choices are process-wide, so
// they survive leaving the page, and are apart from the inventory's,
// market's and shop's choices of the same kind.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/backend/achievement_data.h"
#include "models/backend/meld_content_data.h"
#include "observable.h"

#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <vector>

namespace tlk::frontend {
class LaterScreens;
}

namespace tlk::widgets::common_widgets {
class FilterChips;
class StickySectionList;
}  // namespace tlk::widgets::common_widgets

namespace tlk::widgets::moduls::achievement {

using models::backend::achievement_data::AchievementData;
using models::backend::meld_content_data::MeldContent;

inline constexpr std::int64_t kAchieved = 1;
inline constexpr std::int64_t kMissing = 2;

struct Kind {
    std::int64_t key;
    const char* text;
};
inline constexpr std::array<Kind, 2> kKinds{{{kAchieved, "Achieved"}, {kMissing, "Missing"}}};

struct Section {
    const char* key;
    const char* text;
};
inline constexpr std::array<Section, 2> kSections{{{"ACH", "Achievement"}, {"MELDS", "Melds"}}};

// The kinds whose chip is off, the collapsed sections and the collapsed
// meld tiers.
inline const frontend::Provider<frontend::Observable<std::vector<std::int64_t>>> typeVisibility{
    "achievementTypeVisibility", &frontend::makeDefault<frontend::Observable<std::vector<std::int64_t>>>};
inline const frontend::Provider<frontend::Observable<std::vector<QString>>> gridVisibility{
    "achievementGridVisibility", &frontend::makeDefault<frontend::Observable<std::vector<QString>>>};
inline const frontend::Provider<frontend::Observable<std::vector<std::int64_t>>> tierVisibility{
    "achievementTierVisibility", &frontend::makeDefault<frontend::Observable<std::vector<std::int64_t>>>};

// Whether the kind filter lets an entry with `has` through.
bool passesKinds(const std::vector<std::int64_t>& hidden, bool has, bool labelled = true);
// Whether the achievement grid has anything to show.
bool achContentVisibility(const std::vector<std::int64_t>& hidden, const std::vector<AchievementData>& achievements);
// Whether the block of `tiers[index]` is shown.
bool meldHeaderVisibility(const std::vector<std::int64_t>& hidden, const std::vector<MeldContent>& melds,
                          const std::vector<std::int64_t>& tiers, std::size_t index);

class AchievementList : public QWidget {
    Q_OBJECT

public:
    static constexpr int kHeaderHeight = 40;

    explicit AchievementList(frontend::GlobalStateContainer& container = frontend::globalStateContainer(),
                             QWidget* parent = nullptr);

    common_widgets::StickySectionList* sectionList() const { return list_; }

    void _meldItem(const QString& meldCode);

private:
    void rebuild();

    frontend::GlobalStateContainer& container_;
    common_widgets::FilterChips* chips_;
    common_widgets::StickySectionList* list_;
    // Bumped by every rebuild: each built section is made again.
    quint64 generation_ = 0;
};

void registerAchievementList(frontend::LaterScreens& screens);

}  // namespace tlk::widgets::moduls::achievement
