#include "host/startup.h"

#include <signal.h>

#include <csignal>
#include <exception>
#include <new>

namespace itpost {

namespace {

// Written by the signal handler, so it can only be a flag of the process: a handler has no way to
// reach the host it interrupts.
volatile std::sig_atomic_t g_interruptSignal = 0;

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void NoteStopSignal(int signal) {
    if (g_interruptSignal != 0) {
        // The user insists: the signal does now what it does without the host. Only
        // async-signal-safe calls here; the raised signal is delivered when the handler returns.
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigemptyset(&plain.sa_mask);
        ::sigaction(signal, &plain, nullptr);
        ::raise(signal);
        return;
    }
    g_interruptSignal = signal;
}

// The handlers for as long as the module runs; the dispositions found before are put back after
// it, so a host run inside another program leaves its signals as they were.
class StopSignals {
  public:
    StopSignals() {
        g_interruptSignal = 0;
        struct sigaction noted {};
        noted.sa_handler = NoteStopSignal;
        sigemptyset(&noted.sa_mask);
        // The interrupted system call goes on: the run stops where it asks, never in the middle
        // of a read or a write that would fail for it.
        noted.sa_flags = SA_RESTART;
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            installed_[i] = ::sigaction(kStopSignals[i], &noted, &before_[i]) == 0;
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < std::size(kStopSignals); ++i)
            if (installed_[i]) ::sigaction(kStopSignals[i], &before_[i], nullptr);
        // What came during this module's run is its own: a host used after it (or the next
        // module of a test) starts uninterrupted.
        g_interruptSignal = 0;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    struct sigaction before_[std::size(kStopSignals)]{};
    bool installed_[std::size(kStopSignals)] = {};
};

}  // namespace

int PendingInterrupt() {
    return g_interruptSignal;
}

StartResult StartModule(RealHost& host, const std::function<void()>& body) {
    StartResult result;
    StopSignals signals;
    try {
        body();
    } catch (const ModuleExit&) {
        result.end = ModuleEnd::kFatalExit;
    } catch (const std::bad_alloc&) {
        result.end = ModuleEnd::kOutOfMemory;
    } catch (const std::exception& e) {
        result.end = ModuleEnd::kInternalError;
        try {
            host.notice(std::string("The run stopped on an internal error: ") + e.what());
        } catch (...) {
        }
    }
    if (result.end == ModuleEnd::kOutOfMemory) {
        // The unwinding has freed what the module held, so the text can be shown now.
        try {
            host.showText(" Insufficient Memory ");
        } catch (...) {
        }
    }
    result.cleanup = host.hostCleanup();
    result.interruptSignal = PendingInterrupt();
    return result;
}

}  // namespace itpost
