/*
 * Shows the achievements and the melds as two sticky sections, the melds split by tier, with chips
 * that filter by earned or missing. The widgets are built once; rebuild() then derives the chips,
 * the sections and the bar styles from five observables: two data views and three lists of hidden
 * or collapsed entries. A tap on a chip or bar changes only one of those lists, and the change
 * signal leads back to rebuild(). Tile contents are handed over as closures that own their data. A
 * tap on a meld tile goes to the meld dialog.
 */
#include "widgets/moduls/achievement/achievement_list.h"

#include "later_screens.h"
#include "models/providers/view_providers.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/filter_chips.h"
#include "widgets/common_widgets/screen_header.h"
#include "widgets/common_widgets/sticky_section_list.h"
#include "widgets/common_widgets/tile_grid.h"
#include "widgets/moduls/achievement/achievement_list_item.h"
#include "widgets/moduls/achievement/meld_list_item.h"
#include "widgets/moduls/inventory/meld_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollBar>
#include <QSet>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tlk::widgets::moduls::achievement {
namespace {

namespace cw = common_widgets;
namespace vp = models::providers::view_providers;

const QColor kDarkBlueGreen = cw::GamePanel::kText;
const QColor kDarkTeal = cw::GamePanel::kBorder;

const cw::TileGridRules kAchievementRules{150, 1, 10, 10, 10};
const cw::TileGridRules kMeldRules{200, 2, 10, 10, 10};

QString fromStd(const std::optional<std::string>& text) {
    return text ? QString::fromStdString(*text) : QString();
}

QFont semiBold(qreal points) {
    QFont font = cw::dialogFont(points);
    font.setWeight(QFont::DemiBold);
    return font;
}

bool contains(const std::vector<std::int64_t>& list, std::int64_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// The list without `value` if it held it, else with `value` appended.
template <class T>
std::vector<T> toggled(std::vector<T> list, const T& value) {
    // Works on its own copy, so the observable keeps its old value until set() receives the
    // result. Toggling "b" in {"a"} gives {"a", "b"}; toggling "a" then gives {"b"}.
    if (auto it = std::find(list.begin(), list.end(), value); it != list.end()) list.erase(it);
    else list.push_back(value);
    return list;
}

// A record without the flag counts as not earned.
bool hasAchievement(const AchievementData& a) { return a.hasAchivement.value_or(false); }
bool hasMeld(const MeldContent& m) { return m.hasMeld.value_or(false); }
// A meld without an asset or a tier falls into tier 0, so it still appears, under "Tier 0".
std::int64_t tierOf(const MeldContent& m) { return m.asset && m.asset->tier ? *m.asset->tier : 0; }

// A grid of `count` tiles made by `tile`, or an empty box while `shown` is false.
cw::StickyContent gridContent(const cw::TileGridRules& rules, int count, bool shown, quint64 revision,
                              std::function<std::vector<QWidget*>()> tiles, const QString& objectName) {
    // The closures capture by value because they run after this call has returned. The count must
    // equal the number of tiles the builder makes, as the height and the row positions are
    // computed from it without building a tile.
    cw::StickyContent content;
    content.height = [rules, count, shown](int width) {
        // Rounded up so that a fractional grid height does not cut off the last pixel row; a grid
        // that is not shown takes no height.
        return shown ? static_cast<int>(std::ceil(cw::tileGridHeight(rules, width, count))) : 0;
    };
    content.rows = [rules, count](int width) { return cw::tileGridRowTops(rules, width, count); };
    content.build = [rules, shown, tiles = std::move(tiles), objectName]() -> QWidget* {
        if (!shown) return new QWidget;
        auto* grid = new cw::TileGrid(rules);
        grid->setObjectName(objectName);
        grid->setTiles(tiles());
        return grid;
    };
    content.revision = revision;
    return content;
}


}  // namespace

// Tells whether an entry stays visible under the hidden kinds. With the achieved ones hidden, an
// earned entry fails and an unearned one passes; with the missing ones hidden it is the other way
// round. The label counts only while neither kind is hidden. With both hidden the first test
// decides, but rebuild() hides the whole list then.
bool passesKinds(const std::vector<std::int64_t>& hidden, bool has, bool labelled) {
    if (contains(hidden, kAchieved)) return !has;
    if (contains(hidden, kMissing)) return has;
    return labelled;
}

// Without a filter the grid is shown even when there are no achievements; with one, at least one
// achievement has to pass.
bool achContentVisibility(const std::vector<std::int64_t>& hidden, const std::vector<AchievementData>& achievements) {
    if (!contains(hidden, kAchieved) && !contains(hidden, kMissing)) return true;
    return std::any_of(achievements.begin(), achievements.end(),
                       [&](const AchievementData& a) { return passesKinds(hidden, hasAchievement(a)); });
}

// A tier gets its header only if one of its melds passes the filter. The index is checked before
// the tier is read, so an index past the end gives false.
bool meldHeaderVisibility(const std::vector<std::int64_t>& hidden, const std::vector<MeldContent>& melds,
                          const std::vector<std::int64_t>& tiers, std::size_t index) {
    if (index >= tiers.size()) return false;
    return std::any_of(melds.begin(), melds.end(), [&](const MeldContent& m) {
        return tierOf(m) == tiers[index] && passesKinds(hidden, hasMeld(m));
    });
}

AchievementList::AchievementList(frontend::GlobalStateContainer& container, QWidget* parent)
    : QWidget(parent), container_(container) {
    setObjectName("achievementList");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // screenHeaderBar takes the pointer by reference and sets it to the header's layout, which the
    // title and the chips are then added to.
    QHBoxLayout* row = nullptr;
    QWidget* header = cw::screenHeaderBar("achievementHeader", kHeaderHeight, row);
    QLabel* title = cw::plainLabel("Achievements & Melds", semiBold(20), Qt::AlignLeft | Qt::AlignVCenter, "title");
    title->setWordWrap(false);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText, cw::GamePanel::kDeepText);
    title->setPalette(titlePalette);
    row->addWidget(title);
    row->addStretch(1);
    std::vector<cw::Chip> chips;
    // The chip's key is the kind's number written as text; the tap handler below parses it back
    // before toggling it in the list of hidden kinds.
    for (const Kind& kind : kKinds) chips.push_back({QString::number(kind.key), kind.text});
    chips_ = new cw::FilterChips(std::move(chips), [this](const QString& key) {
        auto& hidden = container_.read(typeVisibility);
        hidden.set(toggled(hidden.value(), static_cast<std::int64_t>(key.toLongLong())));
    });
    chips_->setObjectName("kindChips");
    chips_->setFont(semiBold(14));
    row->addWidget(chips_);
    column->addWidget(header);

    cw::StickyBarLook look;
    look.fill = kDarkBlueGreen;
    look.subFill = kDarkBlueGreen;
    look.text = cw::kStripText;
    look.points = 16;
    look.subPoints = 16;
    list_ = new cw::StickySectionList(
        [this](const QString& key, const QString& subKey) {
            // An empty sub key means the tap was on a section bar, so the section key is toggled.
            // Otherwise it was on a tier bar: sub key "3" toggles the number 3 in the collapsed
            // tiers.
            if (subKey.isEmpty()) {
                auto& collapsed = container_.read(gridVisibility);
                collapsed.set(toggled(collapsed.value(), key));
            } else {
                auto& collapsed = container_.read(tierVisibility);
                collapsed.set(toggled(collapsed.value(), static_cast<std::int64_t>(subKey.toLongLong())));
            }
        },
        look);
    list_->setObjectName("achievementSections");
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    cw::styleListScrollBar(list_->verticalScrollBar());
    // The tiles lie on the game's sea, as the inventory's do.
    list_->viewport()->setAutoFillBackground(false);
    list_->widget()->setAutoFillBackground(false);
    column->addWidget(list_, 1);

    // The list is the context object of each connection, so Qt drops them when it is destroyed and
    // no observable calls a dead widget. Connecting does not deliver the present values, hence the
    // direct rebuild() afterwards.
    for (const frontend::ObservableBase* source :
         std::initializer_list<const frontend::ObservableBase*>{
             &container_.read(vp::meldDataProvider), &container_.read(vp::achievementDataProvider),
             &container_.read(typeVisibility), &container_.read(gridVisibility), &container_.read(tierVisibility)})
        connect(source, &frontend::ObservableBase::changed, this, [this] { rebuild(); });
    rebuild();
}

void AchievementList::rebuild() {
    // Every rebuild stamps its grids with a new revision number, so their contents can be told
    // apart from those of the rebuild before.
    ++generation_;
    const std::vector<std::int64_t> hidden = container_.read(typeVisibility).value();
    const std::vector<QString>& collapsedSections = container_.read(gridVisibility).value();
    const std::vector<std::int64_t>& collapsedTiers = container_.read(tierVisibility).value();

    // The observable holds the hidden kinds while the chips mark the shown ones, so the set is
    // inverted here.
    QSet<QString> selected;
    for (const Kind& kind : kKinds)
        if (!contains(hidden, kind.key)) selected.insert(QString::number(kind.key));
    chips_->setSelected(selected);

    const bool bothOff = contains(hidden, kAchieved) && contains(hidden, kMissing);
    list_->setVisible(!bothOff);

    // The view arrives highest number first; it is shown in ascending order.
    const auto& achievementView = container_.read(vp::achievementDataProvider).value();
    // Sorting needs a copy, because the view's own order must stay as it is for its other readers.
    // A view that has not arrived counts as empty.
    auto achievements = std::make_shared<std::vector<AchievementData>>(
        achievementView ? *achievementView : std::vector<AchievementData>{});
    std::stable_sort(achievements->begin(), achievements->end(),
                     [](const AchievementData& a, const AchievementData& b) { return a.id < b.id; });
    // Shared ownership keeps the filtered records alive for the tile builder, which may run after
    // this method has returned and the view has been replaced.
    auto shownAchievements = std::make_shared<std::vector<AchievementData>>();
    for (const AchievementData& a : *achievements)
        if (passesKinds(hidden, hasAchievement(a), !fromStd(a.label).isEmpty())) shownAchievements->push_back(a);

    const auto& meldView = container_.read(vp::meldDataProvider).value();
    const std::vector<MeldContent> melds = meldView ? *meldView : std::vector<MeldContent>{};
    // Collects each tier once, in the order the melds first mention it and without sorting: melds
    // of tiers 2, 1, 2 give the sections 2, 1.
    std::vector<std::int64_t> tiers;
    for (const MeldContent& m : melds)
        if (!contains(tiers, tierOf(m))) tiers.push_back(tierOf(m));

    auto isCollapsed = [&](const char* key) {
        return std::find(collapsedSections.begin(), collapsedSections.end(), QString(key)) != collapsedSections.end();
    };
    std::vector<cw::StickySection> sections;

    cw::StickySection ach;
    ach.key = kSections[0].key;
    ach.title = kSections[0].text;
    ach.collapsed = isCollapsed(kSections[0].key);
    // The size comes from the filtered list, the visibility from the full one, which
    // achContentVisibility filters itself.
    ach.content = gridContent(kAchievementRules, static_cast<int>(shownAchievements->size()),
                              achContentVisibility(hidden, *achievements), generation_,
                              [shownAchievements] {
                                  std::vector<QWidget*> tiles;
                                  for (const AchievementData& a : *shownAchievements) {
                                      const bool earned = hasAchievement(a);
                                      tiles.push_back(new AchievementListItem(fromStd(a.code), fromStd(a.label),
                                                                              fromStd(earned ? a.imgActive : a.imgNa),
                                                                              earned));
                                  }
                                  return tiles;
                              },
                              "achievementGrid");
    sections.push_back(std::move(ach));

    cw::StickySection meldSection;
    meldSection.key = kSections[1].key;
    meldSection.title = kSections[1].text;
    meldSection.collapsed = isCollapsed(kSections[1].key);
    // The tiles' tap callbacks hold this guarded pointer instead of a bare one; it turns null when
    // the list is destroyed, and a late tap then does nothing.
    QPointer<AchievementList> self(this);
    for (std::size_t i = 0; i < tiers.size(); ++i) {
        if (!meldHeaderVisibility(hidden, melds, tiers, i)) continue;
        const std::int64_t tier = tiers[i];
        auto shown = std::make_shared<std::vector<MeldContent>>();
        for (const MeldContent& m : melds)
            if (tierOf(m) == tier && passesKinds(hidden, hasMeld(m))) shown->push_back(m);
        const QString key = QString::number(tier);
        // A collapsed tier keeps its bar, but its grid gets height 0 and an empty box instead of
        // tiles. The achievement section passes its collapsed state through the section's own flag
        // instead.
        meldSection.subsections.push_back(
            {key, "Tier " + key,
             gridContent(kMeldRules, static_cast<int>(shown->size()), !contains(collapsedTiers, tier), generation_,
                         [shown, self] {
                             std::vector<QWidget*> tiles;
                             for (const MeldContent& m : *shown) {
                                 const auto& asset = m.asset;
                                 // A meld without an asset gets empty texts, and a missing
                                 // quantity counts as 0, so the tile is not marked as owned.
                                 tiles.push_back(new MeldListItem(
                                     asset ? fromStd(asset->code) : QString(), asset ? fromStd(asset->label) : QString(),
                                     asset ? fromStd(asset->image) : QString(), m.quantity.value_or(0) >= 1,
                                     m.isMeldable.value_or(false), [self](const QString& code) {
                                         if (self) self->_meldItem(code);
                                     }));
                             }
                             return tiles;
                         },
                         "meldGrid:" + key)});
    }
    sections.push_back(std::move(meldSection));
    list_->setSections(std::move(sections));

    const QString barStyle = QString("QLabel { background-color: %1; color: %2; border-bottom: 3px solid %3;"
                                     " padding: 0 10px; }")
                                 .arg(kDarkBlueGreen.name(), cw::kStripText.name(), kDarkTeal.name());
    // Runs after setSections, since it styles the bars of the sections just set. The null check
    // matters for tiers that the filter left out: they are still in the list of tiers but got no
    // section.
    auto styleBar = [&](const QString& path) {
        if (QWidget* bar = list_->bar(path)) {
            bar->setStyleSheet(barStyle);
            bar->setFont(semiBold(16));
        }
    };
    for (const Section& s : kSections) styleBar(s.key);
    // A tier bar's path is the section key, a slash and the tier number, built from the same keys
    // as the sections above; the two must change together.
    for (const std::int64_t tier : tiers) styleBar(QString(kSections[1].key) + "/" + QString::number(tier));
}

// Unlike the inventory's, this meld neither unpins nor reloads the
// inventory: the screen redraws from the views the achievement count reloads.
void AchievementList::_meldItem(const QString& meldCode) { inventory::meldThroughDialog(this, meldCode, container_); }

// The builder ignores its arguments and returns a list without a parent, so the caller has to
// place it.
void registerAchievementList(frontend::LaterScreens& screens) {
    screens.registerWidget(frontend::LaterScreens::kAchievementList,
                           [](const QVariantList&) { return new AchievementList; });
}

}  // namespace tlk::widgets::moduls::achievement
