/*
 * Lays out one tile per entry of a fixed city table beside a map, and links the two through a
 * single observable that holds the path of the picture to draw on top. Tiles only write that path
 * and the map only watches it, so neither knows the other. A click leaves this loop and goes to
 * selectHomeCity, which asks the backend first and changes the sea, the navigation and the
 * inventory only after a positive answer.
 */
#include "widgets/common_widgets/home_city_dialog.h"

#include "api/backend.h"
#include "api/fetch_data_api.h"
#include "global_state_container.h"
#include "helper/answer.h"
#include "helper/image_cache.h"
#include "helper/string_helper.h"
#include "models/providers/error_provider.h"
#include "models/providers/event_provider.h"
#include "observable.h"
#include "widgets/bloc.navigation_bloc/navigation_bloc.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <functional>

namespace tlk::widgets::common_widgets {

namespace {

constexpr int kBadgeWidth = 70;
const QString kBaseMap = "assets/images/game/mala-mapa.png";

// One row of the table. The code is sent to the backend as the home city and also ends the tile's
// object name, as in "city_AL", so changing it affects both.
struct City {
    const char* code;
    const char* name;
    const char* resource;
    const char* routes;
    const char* badge;
    const char* map;
};

// The resource texts are the game's own, blank or not.
constexpr City kCities[] = {
    {"AL", "Alderon", "Aluminium (AL)", "2", "assets/icons/CanEmbarkAlderon.png",
     "assets/images/game/mala-mapa-al.png"},
    {"CU", "Cudworth", "Copper(CU)", "2", "assets/icons/CanEmbarkCudworth.png", "assets/images/game/mala-mapa-cu.png"},
    {"FE", "Fengxiang", "Iron(FE)", "3", "assets/icons/CanEmbarkFengxiang.png", "assets/images/game/mala-mapa-fe.png"},
    {"TI", "Tijuana", "Titanium(TI)", "2", "assets/icons/CanEmbarkTijuana.png", "assets/images/game/mala-mapa-ti.png"},
};

const QImage& picture(const QString& path) {
    return helper::InternalImageCache::instance().getCachedImage(path)->image();
}

// A city's tile: it tells the dialog when the pointer enters or leaves it
// and when it is clicked.
class CityTile : public QWidget {
public:
    // Both callbacks are called without a check, so they must not be empty.
    CityTile(const City& city, std::function<void(bool)> hovered, std::function<void()> clicked)
        : hovered_(std::move(hovered)), clicked_(std::move(clicked)) {
        setObjectName(QString("city_") + city.code);
        setCursor(Qt::PointingHandCursor);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto* badge = new PictureView(city.badge, "badge");
        badge->setFixedSize(kBadgeWidth, kBadgeWidth);
        layout->addWidget(badge);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        texts->addWidget(plainLabel(city.name, dialogFont(14, true), Qt::AlignLeft, "name"));
        // Fixed texts of the game: rich text only for the bold values.
        const auto pair = [](const QString& label, const QString& value, const QString& objectName) {
            // Label and value are escaped because the text is read as HTML; a "<" or "&" in the
            // table would otherwise be taken as markup.
            auto* text = new QLabel("<span style=\"font-weight:400\">" + label.toHtmlEscaped() + "</span><b>" +
                                    value.toHtmlEscaped() + "</b>");
            text->setObjectName(objectName);
            text->setTextFormat(Qt::RichText);
            text->setFont(dialogFont(13));
            // The accessible name carries the bare value, without the label or the HTML tags.
            text->setAccessibleName(value);
            return text;
        };
        texts->addWidget(pair("Resource: ", city.resource, "resource"));
        texts->addWidget(pair("Travel routes: ", city.routes, "routes"));
        layout->addLayout(texts, 1);
    }

protected:
    void enterEvent(QEnterEvent*) override { hovered_(true); }
    void leaveEvent(QEvent*) override { hovered_(false); }
    // Accepting the press keeps it from travelling on to the parent widgets.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override {
        // As with a normal button, the click counts on release: dragging off the tile before
        // letting go cancels it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void(bool)> hovered_;
    std::function<void()> clicked_;
};

// The base map with the hovered city's map over it, both scaled alike.
class HoverMap : public QWidget {
public:
    // The observable is held by reference in the watcher, so it must live as long as the map;
    // showHomeCityDialog makes it a child of the same panel.
    explicit HoverMap(frontend::Observable<QString>& hover) : base_(picture(kBaseMap)) {
        setObjectName("map");
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        frontend::watch(hover, this, [this, &hover] {
            // While no city is pointed at, the path is the base map's own, so the base is simply
            // drawn over itself.
            overlay_ = picture(hover.value());
            setAccessibleName(hover.value());
            update();
        });
    }

    QSize sizeHint() const override {
        // The base map's size is fitted into 500 by 400 with its shape kept: 1000 by 600 would
        // give 500 by 300. Without a picture a fixed size holds the place.
        return base_.isNull() ? QSize(500, 340) : base_.size().scaled(500, 400, Qt::KeepAspectRatio);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (base_.isNull()) return;
        QSize shown = base_.size();
        // The map is shrunk to fit but not enlarged. A picture of 800 by 600 in a widget of 400 by
        // 400 is drawn at 400 by 300, starting 50 pixels from the top.
        if (shown.width() > width() || shown.height() > height()) shown.scale(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(target, base_);
        // The overlay is stretched into the base map's rectangle, so a city map needs the same
        // proportions and framing for its mark to fall on the right place.
        if (!overlay_.isNull()) p.drawImage(target, overlay_);
    }

private:
    QImage base_;
    QImage overlay_;
};

// Makes `code` the home city; on "OK" the player goes to sea and sees the
// home page with the new home's inventory. Closes the dialog either way.
void selectHomeCity(OverlayDialog* dialog, const QString& code) {
    // A dialog that is already closing ignores further clicks, so a second one can't choose
    // another home.
    if (dialog->isClosing()) return;
    auto& store = frontend::globalStateContainer();
    api::Backend& backend = api::Backend::instance();
    if (Status chosen = helper::bareAnswer(backend.game().gSetHomeCity(code)); chosen) {
        // The next snapshot reports the sea; nothing here depends on the answer.
        (void)backend.game().gSetEcoSystem(2);
        namespace nav = navigation_bloc;
        // From here on the store is brought in line with the new home: menu, chat and page first,
        // then the inventory count is reset before the inventory is loaded. A failed load is only
        // logged, since the home is already set.
        store.read(nav::activeMenuProvider).set(1);
        store.read(models::providers::event_provider::canHideChatProvider).set(true);
        store.read(nav::navigationProvider).set(nav::NavigationEvents::HomePageClickedEvent);
        store.read(models::providers::event_provider::eventCountProvider).resetInventoryCount();
        api::logLoadFailure("getInventoryData", api::FetchDataApi(store, backend).getInventoryData());
    } else {
        // On a refusal the sea, the page and the inventory stay as they are, and the message goes
        // to the error provider.
        store.read(models::providers::error_provider::errorProvider)
            .raiseErrorWithParams(QString::fromStdString(chosen.error().message()));
    }
    dialog->close();
}

}  // namespace

OverlayDialog* showHomeCityDialog(QWidget* context) {
    auto* panel = new GamePanel;
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(25, 15, 25, 20);
    layout->setSpacing(10);
    const auto& strings = helper::StringHelper::instance();
    layout->addWidget(
        plainLabel(strings.getAppString("home_city_dialog_header"), dialogFont(28, true), Qt::AlignCenter, "header"));
    layout->addWidget(plainLabel(strings.getAppString("home_city_dialog_message"), dialogFont(14, false, true),
                                 Qt::AlignCenter, "body"));
    auto* row = new QHBoxLayout;
    auto* tiles = new QVBoxLayout;
    row->addLayout(tiles, 1);
    layout->addLayout(row, 1);

    // The picture drawn over the base map: the base itself until a city is
    // pointed at.
    auto* hoverCityProvider = new frontend::Observable<QString>(kBaseMap);
    // The panel owns the observable, so the raw pointers held by the map and the tiles stay valid
    // while the panel exists.
    hoverCityProvider->setParent(panel);
    hoverCityProvider->setObjectName("hoverCityProvider");
    row->addWidget(new HoverMap(*hoverCityProvider), 2);

    // Opened before the tiles are made, because each tile's click handler needs the dialog
    // pointer.
    OverlayDialog* dialog = DialogHost::of(context).open(panel, {.size = kHomeCityDialogSize, .dismissible = false});
    dialog->setObjectName("homeCityDialog");
    tiles->addStretch(1);
    for (const City& city : kCities) {
        const QString map = city.map;
        const QString code = city.code;
        tiles->addWidget(new CityTile(
            city, [hoverCityProvider, map](bool in) { hoverCityProvider->set(in ? map : kBaseMap); },
            [dialog, code] { selectHomeCity(dialog, code); }));
        // The equal stretches before, between and after the tiles spread them evenly over the
        // height.
        tiles->addStretch(1);
    }
    return dialog;
}

void registerHomeCityDialog(frontend::LaterScreens& screens) {
    screens.registerDialog(frontend::LaterScreens::kHomeCityDialog,
                           [](QWidget* context, const QVariantList&) { showHomeCityDialog(context); });
}

}  // namespace tlk::widgets::common_widgets
