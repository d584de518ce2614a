/*
 * Hands out bounded draws from one process-wide generator, which an installed source can stand in
 * for.
 */
#include "helper/random_source.h"

namespace tlk::helper {

namespace {
RandomSource* installed = nullptr;
}  // namespace

RandomSource::RandomSource(std::optional<quint32> seed)
    : generator_(seed ? QRandomGenerator(*seed) : QRandomGenerator(QRandomGenerator::system()->generate())) {}

int RandomSource::below(int bound) { return bound > 0 ? int(generator_.bounded(bound)) : 0; }

RandomSource& RandomSource::instance() {
    static RandomSource system;
    return installed ? *installed : system;
}

RandomSource* RandomSource::install(RandomSource* source) {
    RandomSource* before = installed;
    // The pointer is not owned: the source must outlive its installation.
    installed = source;
    return before;
}

}  // namespace tlk::helper
