#include "platform/termination.h"

namespace platform {

// The window receives the session's end; nothing to route here.
void OnTerminationRequest(std::function<void()>) {}

}  // namespace platform
