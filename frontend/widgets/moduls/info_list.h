// InfoList<E>: the pinned elements of one info bar, oldest first. Every
// change publishes a new list; a pin that adds something then sets
// `chatHiddenProvider`, which every page's side column watches, so the
// chat gives way to the bar (or the bar is drawn again and scrolls to its
// end). Unpinning never touches the chat flag.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "models/providers/event_provider.h"
#include "observable.h"

#include <QList>

#include <algorithm>
#include <utility>

namespace tlk::widgets::moduls {

template <class E>
class InfoList : public frontend::Observable<QList<E>> {
public:
    explicit InfoList(frontend::GlobalStateContainer& container) : container_(container) {}

protected:
    // Appends `element` unless an element with its key (`sameKey`) is
    // pinned already; a repeated pin changes nothing at all.
    template <class SameKey>
    void pin(E element, SameKey sameKey) {
        const auto& list = this->value();
        if (std::any_of(list.begin(), list.end(), sameKey)) return;
        QList<E> next = list;
        next.append(std::move(element));
        this->set(std::move(next));
        container_.read(models::providers::event_provider::chatHiddenProvider).set(true);
    }

    // Drops the elements matching `matches`; publishes when something was
    // dropped, or always with `publishAlways`.
    template <class Matches>
    void unpin(Matches matches, bool publishAlways = false) {
        QList<E> next = this->value();
        const auto removed = next.removeIf(matches);
        if (removed == 0 && !publishAlways) return;
        this->set(std::move(next));
    }

private:
    frontend::GlobalStateContainer& container_;
};

}  // namespace tlk::widgets::moduls
