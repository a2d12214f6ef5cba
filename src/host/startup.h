// The host's entry into the module. The module's main routine runs inside StartModule; however it
// ends - by returning, by the module's fatal exit, or because memory ran out - the host then puts
// its shared resources back: a transaction still open is rolled back, every lock still held is
// released, a report still open is ended, and the screen shows what is pending.
#pragma once
#include <functional>
#include <string>

#include "host/real_host.h"

namespace itpost {

enum class ModuleEnd {
    kReturned,       // the main routine returned
    kFatalExit,      // the module ended itself (ModuleExit)
    kOutOfMemory,    // an allocation failed; " Insufficient Memory " was shown
    kInternalError,  // an unexpected exception; its text was shown as a host notice
};

struct StartResult {
    ModuleEnd end = ModuleEnd::kReturned;
    RealHost::Cleanup cleanup;  // what the host had to undo afterwards
    // The stop signal (SIGINT, SIGTERM, SIGHUP) that came while the module ran, 0 when none did.
    int interruptSignal = 0;
};

// Runs body (the module's main routine, calling the module through host or through a host that
// wraps it) and cleans up host afterwards. While body runs, SIGINT, SIGTERM and SIGHUP do not
// end the process: the first one is noted, and the module, asking the host between entries
// (1F00h), ends the run there with everything closed as at its end. A second one ends the
// process at once, as the signal would have without the host (the store's transaction keeps
// the entry in hand whole or undone, and the kernel releases the posting lock).
StartResult StartModule(RealHost& host, const std::function<void()>& body);

// The stop signal noted since the module was entered last, 0 when none was.
int PendingInterrupt();

}  // namespace itpost
