// The key-establishment record parser over arbitrary bytes, as a server (or
// whoever stands in for it) could send them over TLS.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "timeproto/nts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace pendulark::nts;
    KeResponse r = parseKeResponse(data, size);
    // What a parse promises, whatever came in.
    if (r.cookies.size() > maxCookies) std::abort();
    for (const Bytes& c : r.cookies)
        if (c.empty() || c.size() > maxCookieSize) std::abort();
    if (r.status == KeParse::ok && r.cookies.empty()) std::abort();
    if (r.status == KeParse::noCookies && !r.cookies.empty()) std::abort();
    if ((r.status == KeParse::ok || r.status == KeParse::noCookies || r.status == KeParse::refused) &&
        (r.used < 4 || r.used > size))
        std::abort();
    if (r.server.size() > 255) std::abort();
    // Fed in two pieces, the first part alone never claims more than it holds.
    KeResponse head = parseKeResponse(data, size / 2);
    if (head.status != KeParse::incomplete && head.used > size / 2) std::abort();
    return 0;
}
