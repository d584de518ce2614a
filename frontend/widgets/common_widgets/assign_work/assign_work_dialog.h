// The work assignment dialog: the player picks a facility's next job (a
// factory's product or a research centre's item) from the list the caller
// fetched, and the caller's assign action receives the chosen code. The
// dialog calls no backend export; the assign action closes it.
//
// The selection (`selectedWorkProvider`) lives with the dialog: none at the
// start, a code once a tile is tapped, "" after the selected tile is tapped
// again. Every opening starts with nothing selected.
//
// Threads: the GUI thread only.
#pragma once

#include "models/game/factory_items.h"
#include "models/game/research_items.h"
#include "observable.h"
#include "widgets/common_widgets/dialog_host.h"
#include "widgets/common_widgets/tile_grid.h"

#include <functional>
#include <optional>
#include <vector>

namespace tlk::widgets::common_widgets::assign_work {

using WorkItem = models::game::factory_items::FactoryItems;
using WorkItems = std::vector<WorkItem>;

inline constexpr QSize kAssignWorkDialogSize{590, 475};
inline constexpr int kAssignWorkListHeight = 320;
// Cells at most 180 wide, 25 : 17, 10 apart, with a margin of 15.
inline const TileGridRules kAssignWorkGridRules{180, 25.0 / 17.0, 15, 10, 10};

// The selected code: none at the start, "" after a deselection.
using SelectedWork = frontend::Observable<std::optional<QString>>;

// Receives the context given to showAssignWorkDialog, the dialog (which it
// closes) and the selected code.
using AssignAction = std::function<void(QWidget* context, OverlayDialog* dialog, const QString& code)>;

// Exactly one of the two lists is shown: the factory list when `factoryItems`
// is given, else the research list (which may be absent).
struct WorkLists {
    static WorkLists factory(WorkItems items) { return {std::move(items), std::nullopt}; }
    static WorkLists research(std::optional<WorkItems> items) { return {std::nullopt, std::move(items)}; }

    std::optional<WorkItems> factoryItems;
    std::optional<WorkItems> researchItems;
};

OverlayDialog* showAssignWorkDialog(QWidget* context, AssignAction assign, WorkLists lists);

// One tile: image, the four metal costs, label, work required and tier;
// light blue when selected. A click selects (or deselects) its code.
class AssignWorkListItem : public QWidget {
    Q_OBJECT

public:
    AssignWorkListItem(const WorkItem& item, bool selected, std::function<void(const QString&)> select,
                       QWidget* parent = nullptr);
    const QString& code() const { return code_; }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString code_;
    bool selected_;
    std::function<void(const QString&)> select_;
};

// The list of one kind: its instruction over the grid, rebuilt whenever the
// selection changes. An absent or empty research list shows only "No
// researchable items"; an empty factory list keeps its instruction.
class WorkItemsList : public QWidget {
    Q_OBJECT

public:
    enum class Kind { Factory, Research };

    TileGrid* grid() const { return grid_; }
    // Tapping the selected code deselects it; another code moves the selection.
    void selectWorkItem(const QString& code);

protected:
    WorkItemsList(Kind kind, std::optional<WorkItems> items, SelectedWork& selection, QWidget* parent);

private:
    void rebuildTiles();

    std::optional<WorkItems> items_;
    SelectedWork& selection_;
    TileGrid* grid_ = nullptr;
};

class FactoryItemsList : public WorkItemsList {
    Q_OBJECT

public:
    FactoryItemsList(WorkItems items, SelectedWork& selection, QWidget* parent = nullptr)
        : WorkItemsList(Kind::Factory, std::move(items), selection, parent) {}
};

class ResearchItemsList : public WorkItemsList {
    Q_OBJECT

public:
    ResearchItemsList(std::optional<WorkItems> items, SelectedWork& selection, QWidget* parent = nullptr)
        : WorkItemsList(Kind::Research, std::move(items), selection, parent) {}
};

}  // namespace tlk::widgets::common_widgets::assign_work
