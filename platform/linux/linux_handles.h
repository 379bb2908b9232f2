// The descriptors inside the handles of platform/handles.h, for the Linux back
// end and its tests.
#pragma once
#include "platform/handles.h"

namespace pendulark {

// The descriptor of a socket or an abort signal (-1 for none).
inline int descriptorOf(const Socket& s) { return static_cast<int>(NativeHandle::of(s)); }
inline int descriptorOf(const AbortSignal& a) { return static_cast<int>(NativeHandle::of(a)); }
// A socket made of a descriptor the back end opened (none for -1).
inline Socket socketOf(int fd) { return NativeHandle::adopt(fd); }

}  // namespace pendulark
