// One chat line arriving in a full chat column: the store drops its oldest
// of 1,000 messages and appends the new one, the list follows, and the
// visible part of the column is drawn again. Lines arrive with every poll
// on the GUI thread; goal: under 2 ms each.
#include "app_fonts.h"
#include "global_state_container.h"
#include "models/providers/chat_provider.h"
#include "widgets/pages/chat.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>

#include <cstdlib>

namespace {

namespace chat = tlk::models::providers::chat_provider;

void BM_ChatLineIntoAFullList(benchmark::State& state) {
    tlk::frontend::GlobalStateContainer store;
    auto& messages = store.read(chat::chatMessageProvider);
    const QDateTime start(QDate(2026, 6, 1), QTime(12, 0));
    const QStringList users{"Marlin", "Bosun_Kate", "Skipper", "x", "Reef_Runner"};
    auto line = [&](int i) {
        return chat::Message{users[i % users.size()],
                             QString("line %1: the tuna are running near the north cape again").arg(i),
                             i % 7 == 0, start.addSecs(i)};
    };
    for (int i = 0; i < 1000; ++i) messages.addMessage(line(i));

    QWidget window;
    window.resize(1100, 650);
    auto* column = new tlk::widgets::pages::Chat(store);
    column->setParent(&window);
    column->setGeometry(786, 0, 314, 650);
    window.show();
    QCoreApplication::processEvents();
    // Read back through the list, away from the end: no scrolling animation.
    column->messageList()->verticalScrollBar()->setValue(0);
    QImage frame(column->size(), QImage::Format_ARGB32_Premultiplied);

    int i = 1000;
    for (auto _ : state) {
        messages.addMessage(line(i++));
        column->messageList()->doItemsLayout();
        column->render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ChatLineIntoAFullList)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("TLK_BACKEND_LIB", TLK_FAKE_LIB, 0);
    QApplication app(argc, argv);
    tlk::frontend::registerAppFonts();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
