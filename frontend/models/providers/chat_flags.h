// The two chat flags the home page's chat button watches: whether the player
// is in a named room, and whether a message arrived while the chat column
// was minimised.
//
// Threads: the GUI thread only.
#pragma once

#include "global_state_container.h"
#include "observable.h"

namespace tlk::models::providers::chat_flags {

inline const frontend::Provider<frontend::Observable<bool>> isInChatRoomProvider{"isInChatRoomProvider",
                                                                                 &frontend::makeValue<bool, false>};
inline const frontend::Provider<frontend::Observable<bool>> newMsgFlagProvider{"newMsgFlagProvider",
                                                                               &frontend::makeValue<bool, false>};

}  // namespace tlk::models::providers::chat_flags
