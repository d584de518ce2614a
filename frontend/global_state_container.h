// The frontend's one store of shared state: every provider's value is
// created on its first use, with its initial state, and kept for the life of
// the container. Screens read and watch the values; non-screen code (the
// dispatcher, the view loaders, the counters) writes them.
//
// A provider is a constant naming what it holds and how to make it; the
// container keys each value by the provider's address, so each provider has
// one value per container. The game uses `globalStateContainer()`; tests make
// a container of their own for a clean start.
//
// Threads: the GUI thread only.
#pragma once

#include "observable.h"

#include <QObject>

#include <memory>
#include <unordered_map>

namespace tlk::frontend {

class GlobalStateContainer;

template <class T>
struct Provider {
    const char* name;
    std::unique_ptr<T> (*create)(GlobalStateContainer&);
};

// A provider of a plain value with a fixed initial state.
template <class T, auto Initial>
inline std::unique_ptr<Observable<T>> makeValue(GlobalStateContainer&) {
    return std::make_unique<Observable<T>>(Initial);
}

template <class T>
inline std::unique_ptr<T> makeDefault(GlobalStateContainer&) {
    return std::make_unique<T>();
}

class GlobalStateContainer {
public:
    GlobalStateContainer() = default;
    GlobalStateContainer(const GlobalStateContainer&) = delete;
    GlobalStateContainer& operator=(const GlobalStateContainer&) = delete;

    // The provider's value, created on first use.
    template <class T>
    T& read(const Provider<T>& provider) {
        Q_ASSERT_X(onGuiThread(), provider.name, "the state store is used on the GUI thread only");
        auto it = values_.find(&provider);
        if (it == values_.end()) {
            // Made before it is stored: a value whose maker reads another
            // provider may add that one to the map meanwhile.
            std::unique_ptr<QObject> made = provider.create(*this);
            it = values_.emplace(&provider, std::move(made)).first;
        }
        return static_cast<T&>(*it->second);
    }

private:
    std::unordered_map<const void*, std::unique_ptr<QObject>> values_;
};

// The game's container; made on first use, never destroyed.
GlobalStateContainer& globalStateContainer();

}  // namespace tlk::frontend
