#include "widgets/common_widgets/assign_work/assign_work_dialog.h"

#include "helper/string_helper.h"
#include "widgets/common_widgets/auto_size_label.h"
#include "widgets/common_widgets/common_dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tlk::widgets::common_widgets::assign_work {

namespace {

constexpr int kButtonWidth = 110;
constexpr int kImageHeight = 50;
const QColor kSelectedFill(173, 216, 230);  // light blue

QString appString(const char* key) { return helper::StringHelper::instance().getAppString(key); }

QString text(const std::optional<std::string>& value) { return QString::fromStdString(value.value_or("")); }

// "Al: " in regular weight, the amount in bold; the amount is ours (a
// number), so the rich text carries nothing from outside.
QLabel* costLine(const char* name, std::int64_t amount, const QString& objectName) {
    auto* label = new QLabel(QStringLiteral("%1: <b>%2</b>").arg(QLatin1String(name)).arg(amount));
    label->setTextFormat(Qt::RichText);
    label->setFont(dialogFont(9));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Four lines beside the 50-high image; Baloo's tall line spacing would
    // otherwise push them over each other in a small tile.
    label->setFixedHeight(kImageHeight / 4);
    label->setObjectName(objectName);
    return label;
}

}  // namespace

AssignWorkListItem::AssignWorkListItem(const WorkItem& item, bool selected,
                                       std::function<void(const QString&)> select, QWidget* parent)
    : QWidget(parent), code_(text(item.code)), selected_(selected), select_(std::move(select)) {
    setObjectName("workItem_" + code_);
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);

    auto* upper = new QHBoxLayout;
    auto* picture = new PictureView(text(item.imgUrl), "image", this);
    picture->setFixedSize(kImageHeight, kImageHeight);
    upper->addWidget(picture, 0, Qt::AlignTop);
    auto* costs = new QVBoxLayout;
    costs->setSpacing(0);
    const models::OreAmounts cost = item.cost.value_or(models::OreAmounts{});
    costs->addWidget(costLine("Al", cost.al.value_or(0), "al"));
    costs->addWidget(costLine("Fe", cost.fe.value_or(0), "fe"));
    costs->addWidget(costLine("Cu", cost.cu.value_or(0), "cu"));
    costs->addWidget(costLine("Ti", cost.ti.value_or(0), "ti"));
    upper->addLayout(costs, 1);
    layout->addLayout(upper);

    auto* label = new AutoSizeLabel(text(item.label), 12, 8, 2, this);
    label->setObjectName("label");
    label->setFont(dialogFont(12, true));
    layout->addWidget(label, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(plainLabel("Work required: " + QString::number(item.workRequired.value_or(0)), dialogFont(10),
                                 Qt::AlignLeft, "workRequired"));
    bottom->addWidget(plainLabel("Tier: " + QString::number(item.tier.value_or(0)), dialogFont(10), Qt::AlignRight,
                                 "tier"));
    layout->addLayout(bottom);
}

void AssignWorkListItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    painter.fillPath(card, selected_ ? kSelectedFill : QColor(Qt::white));
    painter.setPen(QPen(GamePanel::kBorder, 1));
    painter.drawPath(card);
}

// Taken here, so that the press does not reach the overlay as a click beside.
void AssignWorkListItem::mousePressEvent(QMouseEvent* event) { event->accept(); }

void AssignWorkListItem::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && select_) {
        // The select action rebuilds the grid, which deletes this tile.
        QMetaObject::invokeMethod(this, [select = select_, code = code_] { select(code); }, Qt::QueuedConnection);
    }
}

WorkItemsList::WorkItemsList(Kind kind, std::optional<WorkItems> items, SelectedWork& selection, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), selection_(selection) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (kind == Kind::Research && (!items_ || items_->empty())) {
        layout->addSpacing(10);
        QLabel* empty =
            plainLabel(appString("no_researchable_items"), dialogFont(28, true, true), Qt::AlignCenter, "noItems");
        empty->setFixedHeight(300);
        layout->addWidget(empty);
        layout->addStretch(1);
        return;
    }
    const char* instruction = kind == Kind::Factory ? "assign_work_factory_text" : "assign_work_research_text";
    layout->addWidget(plainLabel(appString(instruction), dialogFont(14, false, true), Qt::AlignCenter, "instruction"));
    layout->addSpacing(10);
    grid_ = new TileGrid(kAssignWorkGridRules);
    grid_->setObjectName("grid");
    layout->addWidget(panelScrollArea(grid_, "gridScroll"), 1);
    connect(&selection_, &frontend::ObservableBase::changed, this, &WorkItemsList::rebuildTiles);
    rebuildTiles();
}

void WorkItemsList::selectWorkItem(const QString& code) {
    const std::optional<QString>& current = selection_.value();
    selection_.set(current && *current == code ? QString() : code);
}

void WorkItemsList::rebuildTiles() {
    if (!grid_) return;
    const std::optional<QString>& selected = selection_.value();
    std::vector<QWidget*> tiles;
    for (const WorkItem& item : items_.value_or(WorkItems{})) {
        const bool isSelected = selected && !selected->isEmpty() && *selected == text(item.code);
        tiles.push_back(new AssignWorkListItem(item, isSelected, [this](const QString& code) { selectWorkItem(code); }));
    }
    grid_->setTiles(std::move(tiles));
}

OverlayDialog* showAssignWorkDialog(QWidget* context, AssignAction assign, WorkLists lists) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 10, 20, 15);
    layout->setSpacing(0);
    layout->addWidget(plainLabel(appString("assign_work_dialog_header"), dialogFont(28, true), Qt::AlignCenter,
                                 "header"));

    // New with each opening, and gone with the dialog.
    auto* selection = new SelectedWork(std::nullopt);
    selection->setParent(panel);
    selection->setObjectName("selectedWorkProvider");
    WorkItemsList* list = lists.factoryItems
                              ? static_cast<WorkItemsList*>(new FactoryItemsList(std::move(*lists.factoryItems), *selection))
                              : new ResearchItemsList(std::move(lists.researchItems), *selection);
    list->setObjectName("workList");
    list->setFixedHeight(kAssignWorkListHeight);
    layout->addWidget(list);
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    QPushButton* cancel = imageButton("assets/buttons/cancel.png", kButtonWidth, "cancelButton");
    QPushButton* confirm = imageButton("assets/buttons/confirm.png", kButtonWidth, "confirmButton");
    buttons->addWidget(cancel);
    buttons->addWidget(confirm);
    layout->addLayout(buttons);

    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kAssignWorkDialogSize});
    dialog->setObjectName("assignWorkDialog");
    QObject::connect(cancel, &QPushButton::clicked, dialog, [dialog] { dialog->close(); });
    QObject::connect(confirm, &QPushButton::clicked, dialog,
                     [dialog, selection, context = QPointer<QWidget>(context), assign = std::move(assign)] {
                         const std::optional<QString>& code = selection->value();
                         if (code && !code->isEmpty()) {
                             if (assign) assign(context, dialog, *code);
                             return;
                         }
                         showInfoDialog(dialog, appString("no_selected_item_header"),
                                        appString("no_selected_item_content"));
                     });
    return dialog;
}

}  // namespace tlk::widgets::common_widgets::assign_work
