// One frame of the splash screen (plasma, start-up animation and mute
// button) drawn at 1100 by 650 into an image. The splash animates at about
// 60 frames per second on the GUI thread while the backend starts, so a
// frame must take well under 16 ms; the "fps" counter says how many fit in a
// second (goal: at least 60).
#include "backgroundaudio.h"
#include "models/providers/preferences.h"
#include "widgets/pages/splash_screen.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>


namespace {

using namespace std::chrono_literals;

void BM_SplashFrame(benchmark::State& state) {
    // The fake serves the built pictures, the splash animation among them.
    if (!tlk::bench::serveGeneratedAssets(state)) return;

    QTemporaryDir dir;
    tlk::models::providers::preferences::Preferences preferences(dir.filePath("prefs.ini"));
    preferences.init();
    tlk::frontend::BackgroundAudio audio(tlk::bench::fakeFacade(), preferences);
    auto now = 0ms;
    tlk::widgets::pages::SplashScreen splash(audio, preferences, [&now] { return now; }, tlk::bench::fakeFacade());
    if (!splash.hasAnimation()) {
        state.SkipWithError("the start-up animation was not served");
        return;
    }
    splash.resize(1100, 650);
    QImage frame(splash.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        now += 16ms;
        splash.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplashFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
