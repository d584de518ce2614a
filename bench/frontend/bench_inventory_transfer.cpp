// The inventory transfer dialog's refresh after one move, with 500 stacks on
// each side: both inventories decoded from the fake backend's answers and
// both grids laid out again. It runs on the interface thread after every
// click; the goal is under 50 ms.
#include "support.h"

#include "widgets/common_widgets/boat_inventory_transfer/inventory_transfer.h"
#include "widgets/common_widgets/dialog_host.h"

#include <QWidget>

#include <string>

namespace {

namespace bt = tlk::widgets::common_widgets::boat_inventory_transfer;

template <class Fn>
Fn fakeFn(const char* name) {
    static void* fake = dlopen(TLK_FAKE_LIB, RTLD_NOW);
    return fake ? reinterpret_cast<Fn>(dlsym(fake, name)) : nullptr;
}

std::string inventory(const std::string& code, int stacks) {
    std::string items;
    for (int i = 0; i < stacks; ++i) {
        items += (i ? "," : "") + std::string(R"({"ID":)") + std::to_string(i) + R"(,"Code":"fish-)" +
                 std::to_string(i) + R"(","Label":"Fish )" + std::to_string(i) +
                 R"(","Description":"Caught fresh. #VOL# #tier#","Image":"assets/fishes/05-zander.png","Quantity":)" +
                 std::to_string(i % 9 + 1) + R"(,"Tier":1,"XpValue":4,"Type":"FISH","Volume":1.5})";
    }
    return R"({"LocationCode":")" + code + R"(","LocationLabel":"Place","MaxCapacity":4000,"CurrentCapacity":1200.5,)"
                                           R"("Items":[)" +
           items + "]}";
}

void BM_TransferRefreshAfterMove(benchmark::State& state) {
    tlk::bench::fakeFacade();
    if (!tlk::bench::serveGeneratedAssets(state)) return;
    auto push = fakeFn<int (*)(const char*, const char*)>("fake_push");
    const std::string boat = inventory("B7", 500);
    const std::string city = inventory("AL", 500);
    push("M28", boat.c_str());
    push("M28", city.c_str());
    push("M82", R"({"CurrentCapacity":1200.5,"MaxCapacity":4000})");
    push("M82", R"({"CurrentCapacity":1200.5,"MaxCapacity":4000})");

    QWidget window;
    window.resize(1100, 650);
    window.show();
    auto* dialog = bt::showInventoryTransferDialog(&window, "B7", "AL");
    auto* list = dialog ? dialog->findChild<bt::TransferList*>() : nullptr;
    if (!list) {
        state.SkipWithError("the transfer dialog did not open");
        return;
    }
    for (auto _ : state) {
        push("M28", boat.c_str());
        push("M28", city.c_str());
        // A location that is neither side: only the re-read of both lists.
        list->selectItem("fish-0", "nowhere");
    }
    state.SetLabel("goal: under 50 ms per refresh");
}
BENCHMARK(BM_TransferRefreshAfterMove)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return tlk::bench::runOffscreen(argc, argv); }
