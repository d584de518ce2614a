#include "models/providers/error_provider.h"

namespace tlk::models::providers::error_provider {

void ErrorNotifier::raiseError(Error error) {
    container_.read(errorFlagProvider).set(true);
    set(std::move(error));
}

}  // namespace tlk::models::providers::error_provider
