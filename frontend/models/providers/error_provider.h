// The error state, the one channel by which the frontend tells the player of
// a failed backend call, and the flag that the start-up views are loaded.
//
// A raise sets `errorFlagProvider` first and then the error state; the error
// dialog's host reacts to the flag through a queued call, so by the time it
// reads `errorProvider` the new text is there.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

#include <QString>

namespace tlk::models::providers::error_provider {

struct Error {
    QString errorDescription;  // shown to the player; may be empty
};

class ErrorNotifier : public frontend::Observable<Error> {
public:
    explicit ErrorNotifier(frontend::GlobalStateContainer& container) : container_(container) {}

    void raiseError(Error error);
    void raiseErrorWithParams(const QString& text) { raiseError(Error{text}); }

private:
    frontend::GlobalStateContainer& container_;
};

inline const frontend::Provider<ErrorNotifier> errorProvider{
    "errorProvider", [](frontend::GlobalStateContainer& c) { return std::make_unique<ErrorNotifier>(c); }};
// True from a raise until the error dialog's host takes the error.
inline const frontend::Provider<frontend::Observable<bool>> errorFlagProvider{"errorFlagProvider",
                                                                              &frontend::makeValue<bool, false>};
// Set once, when the start-up load is done; never set back.
inline const frontend::Provider<frontend::Observable<bool>> allDataLoadedProvider{"allDataLoadedProvider",
                                                                                  &frontend::makeValue<bool, false>};

}  // namespace tlk::models::providers::error_provider
