// RandomSource: where the frontend draws random whole numbers (the battles'
// miss offsets and attack ids). The game draws from a generator seeded by
// the system; a test installs one with a fixed seed, so its draws repeat.
//
// Threads: the GUI thread only.
#pragma once

#include <QRandomGenerator>

#include <optional>

namespace tlk::helper {

class RandomSource {
public:
    // No seed: seeded by the system.
    explicit RandomSource(std::optional<quint32> seed = std::nullopt);

    // A whole number from 0 to bound − 1 (0 when bound is not positive).
    int below(int bound);

    // The source in use: the system-seeded one unless another is installed.
    static RandomSource& instance();
    // Installs `source` (nullptr restores the default); answers the previous.
    static RandomSource* install(RandomSource* source);

private:
    QRandomGenerator generator_;
};

}  // namespace tlk::helper
