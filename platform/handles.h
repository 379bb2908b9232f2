// The system's objects as the layers above hold them: a socket, and the signal
// that ends a wait on one. Each keeps the back end's own handle (a descriptor, a
// SOCKET, an event handle) where only the back end reads it, and closes it itself.
#pragma once
#include <cstdint>
#include <mutex>

#include "platform/event.h"

namespace pendulark {

// A socket of the back end's; none until one is opened. Moving hands it on.
class Socket {
public:
    Socket() = default;
    ~Socket() { close(); }
    Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = none; }
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = other.handle_;
            other.handle_ = none;
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool isOpen() const { return handle_ != none; }
    // Closes it now (nothing when none); it is none afterwards.
    void close();

private:
    friend struct NativeHandle;
    static constexpr intptr_t none = -1;
    intptr_t handle_ = none;
};

// A signal that one thread raises and others wait on: through the platform's clock
// (Platform::waitFor) or inside a socket wait, which it ends at once. It stays
// raised until cleared; raising twice is harmless.
class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    void raise();
    void clear();
    bool raised();

private:
    friend struct NativeHandle;
    friend class Platform;
    friend class Deadline;
    struct Adopted {};
    // A signal whose handle the back end made (and it now owns): only waited on.
    AbortSignal(Adopted, intptr_t handle);
    std::mutex mutex_;  // the handle and the event change together
    WakeEvent event_;
    intptr_t handle_;
};

// The back end's own handle inside; for the back ends and their tests only.
struct NativeHandle {
    static intptr_t of(const Socket& s) { return s.handle_; }
    static intptr_t of(const AbortSignal& a) { return a.handle_; }
    // Takes over a handle the back end opened.
    static Socket adopt(intptr_t handle) {
        Socket s;
        s.handle_ = handle;
        return s;
    }
};

}  // namespace pendulark
