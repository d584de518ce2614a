// Counts kept in a map per key, only while above zero, so that the map stays
// as small as what it counts now.
#pragma once

#include <cstddef>

namespace tlk::netstack {

template <class Map, class Key>
std::size_t countOf(const Map& m, const Key& k) {
    auto it = m.find(k);
    return it == m.end() ? 0 : it->second;
}

template <class Map, class Key>
void countDown(Map& m, const Key& k) {
    if (auto it = m.find(k); it != m.end() && --it->second == 0) m.erase(it);
}

}  // namespace tlk::netstack
