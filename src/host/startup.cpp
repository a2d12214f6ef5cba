#include "host/startup.h"

#include <exception>
#include <new>

namespace itpost {

StartResult StartModule(RealHost& host, const std::function<void()>& body) {
    StartResult result;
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
    return result;
}

}  // namespace itpost
