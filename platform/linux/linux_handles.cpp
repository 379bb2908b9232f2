// The handles on Linux: a socket is its descriptor, the abort signal an eventfd
// that poll sees readable while it is raised.
#include "platform/handles.h"

#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace pendulark {

void Socket::close() {
    if (handle_ == none) return;
    ::close(static_cast<int>(handle_));
    handle_ = none;
}

AbortSignal::AbortSignal() : handle_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortSignal::AbortSignal(Adopted, intptr_t handle) : handle_(handle) {}

AbortSignal::~AbortSignal() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void AbortSignal::raise() {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t one = 1;
    if (handle_ >= 0) (void)!::write(static_cast<int>(handle_), &one, sizeof one);
    event_.signal();
}

void AbortSignal::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    uint64_t v = 0;
    if (handle_ >= 0)
        while (::read(static_cast<int>(handle_), &v, sizeof v) > 0) {
        }
    event_.reset();
}

bool AbortSignal::raised() { return event_.isSet(); }

}  // namespace pendulark
