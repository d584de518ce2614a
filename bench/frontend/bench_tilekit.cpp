// The tile-map kit on the GUI thread. Loading the sea map: the map, its
// tileset and its 3008 by 2048 tile image through the fake's M91 (Base64
// decode, PNG decode, scene build); the first showing blocks the interface
// thread for all of it (goal: under 200 ms), every later one for the map and
// tileset reads only. One frame painted at 786 by 510 with the whole map
// visible and every decoration sheet animating (goal: under 8 ms).
#include "platform/tilekit/game_view.h"
#include "widgets/game/map_kit.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <QImage>


namespace {

namespace tk = tlk::platform::tilekit;
using namespace std::chrono_literals;

// A clock the benchmark moves; no ticker runs.
std::chrono::milliseconds gNow{0};
tk::GameClock benchClock() {
    return {[] { return gNow; }, [](std::chrono::milliseconds, QObject*, std::function<void()>) {}};
}

std::unique_ptr<tk::GameView> seaView() {
    return std::make_unique<tk::GameView>(tlk::widgets::game::makeMapLoader("game/tile/ocean_map.json", tlk::bench::fakeFacade()),
                                          QColor(0x00, 0xA1, 0xFF), benchClock());
}

void BM_SeaMapFirstLoad(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    for (auto _ : state) {
        tk::ImageStore::instance().clear();
        auto view = seaView();
        if (view->loader().map().empty() || !view->loader().tilesetImage(0)) state.SkipWithError("no sea map");
        benchmark::DoNotOptimize(view.get());
    }
}
BENCHMARK(BM_SeaMapFirstLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SeaMapLaterLoad(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    seaView();  // the tile image is in the store from here on
    for (auto _ : state) {
        auto view = seaView();
        benchmark::DoNotOptimize(view.get());
    }
}
BENCHMARK(BM_SeaMapLaterLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every animated sheet of both maps, each at its place on the sea map.
void addEverySheet(tk::GameView& view) {
    const auto fetch = tlk::widgets::game::imageGetter(tlk::bench::fakeFacade());
    struct Sheet {
        QString anchor, path;
        int frames;
        QSizeF size;
        double step;
    };
    std::vector<Sheet> sheets{{"y", "game/lighthouse-sprite.png", 10, {76, 102}, 0.4}};
    for (const char* city : {"AL", "CU", "FE", "TI"}) {
        sheets.push_back({QString(city) + "_factory", "game/Factory-sprite-min.png", 8, {119, 119}, 0.1});
        sheets.push_back({QString(city) + "_mine", QString("game/mine-%1-sprite.png").arg(city), 14, {116, 76}, 0.2});
    }
    sheets.push_back({"AL_home", "game/ribic-sprite.png", 5, {500, 436}, 0.3});
    sheets.push_back({"CU_home", "game/ribic-na-camcu-sprite.png", 5, {704, 512}, 0.3});
    sheets.push_back({"FE_home", "game/ribic-na-motornom-sprite.png", 5, {769, 474}, 0.3});
    for (const Sheet& s : sheets) {
        const auto anchors = view.loader().getObjectAnchors(s.anchor);
        if (anchors.empty()) continue;
        auto* d = new tk::Decoration(s.anchor, QPointF(anchors[0].x, anchors[0].y), s.size);
        d->setAnimation(tk::SpriteAnimation(s.path, s.frames, fetch, s.size.height(), s.size.width(), s.step));
        view.addDecoration(d);
    }
}

void BM_SeaMapFrame(benchmark::State& state) {
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    auto view = seaView();
    view->resize(786, 510);
    addEverySheet(*view);
    view->camera().setPosition(QPointF(1504, 1024));
    view->camera().setZoom(510.0 / 2048);  // the whole map in the view
    view->applyCamera();
    QImage frame(786, 510, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        gNow += 16ms;
        view->viewport()->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["decorations"] = double(view->decorations().size());
}
BENCHMARK(BM_SeaMapFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
