/*
 * Turns loop snapshots into timed toasts. Arrivals and expiry both work on the published list by
 * copying it, editing the copy and publishing that, so a list a watcher already holds does not
 * change. The count of added toasts is kept apart from the list, because expiry shortens the list
 * but lowers the count only once the list is empty.
 */
#include "models/providers/snack_provider.h"

#include "helper/scheduler.h"
#include "notification_audio.h"

#include <algorithm>

namespace tlk::models::providers::snack_provider {

using namespace std::chrono_literals;

SnackDataNotifier::SnackDataNotifier(frontend::GlobalStateContainer& container)
    : Observable(std::make_shared<const SnackList>()), container_(container) {}

void SnackDataNotifier::addSnack(Snack snack) {
    SnackList list = *value();
    list.push_back(std::move(snack));
    set(std::make_shared<const SnackList>(std::move(list)));
    auto& count = container_.read(snackCountProvider);
    count.set(count.value() + 1);
}

void SnackDataNotifier::removeSnack(const Snack& snack) {
    SnackList list = *value();
    std::erase(list, snack);
    set(std::make_shared<const SnackList>(std::move(list)));
}

void takeSnack(frontend::GlobalStateContainer& container,
               const std::optional<std::vector<backend::a_loop::SnackEntry>>& snacks) {
    auto& count = container.read(snackCountProvider);
    if (!snacks || snacks->empty()) {
        // Toasts may still be queued here; with the count at 0 the next one gets no delay.
        count.set(0);
        return;
    }
    const backend::a_loop::SnackEntry& entry = snacks->front();
    auto& queue = container.read(allSnacksProvider);
    // Must be worked out before addSnack, which raises the count and fills the queue. With toasts
    // queued and a count of 3, the new one is due in 6 s.
    const std::chrono::milliseconds delay = queue.value()->empty() ? 0ms : count.value() * 2000ms;
    queue.addSnack(std::make_shared<const SnackClass>(
        SnackClass{QString::fromStdString(entry.message.value_or(std::string())),
                   helper::Scheduler::instance().now() + delay}));
    const std::string sound = entry.soundFile.value_or(std::string());
    if (!sound.empty()) frontend::NotificationAudio::instance().playSound(QString::fromStdString(sound), delay);
}

void expireSnacks(frontend::GlobalStateContainer& container) {
    auto& queue = container.read(allSnacksProvider);
    // A copy, since removeSnack replaces the published list during the loop.
    const SnackList copy = *queue.value();
    if (copy.empty()) {
        container.read(snackCountProvider).set(0);
        return;
    }
    const std::chrono::milliseconds now = helper::Scheduler::instance().now();
    // The cast cuts towards zero: 4999 ms past gives -4 and stays, 5000 ms gives -5 and goes.
    for (const Snack& snack : copy)
        if (std::chrono::duration_cast<std::chrono::seconds>(snack->time - now).count() <= -5)
            queue.removeSnack(snack);
}

}  // namespace tlk::models::providers::snack_provider
