#pragma once
// The system asking the process to end in order, as at logoff or shutdown (Linux: SIGTERM).
// Windows delivers that request to the window (WM_QUERYENDSESSION), so there this does
// nothing.
//
// Threads: `handler` runs on a thread of its own, once per request, and must only hand the
// request on (post it to the window). Set and cleared from the main thread.
#include <functional>

namespace platform {

// Routes termination requests to `handler` from now on; an empty handler restores the
// system's default (the process ends at once). Once this returns, the handler it replaced
// is not running and never runs again.
void OnTerminationRequest(std::function<void()> handler);

}  // namespace platform
