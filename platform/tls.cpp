// The TLS calls, forwarded to the back end's module, which the first of them loads.
#include <cstring>
#include <mutex>

#include "platform/module.h"
#include "platform/tls_backend.h"

namespace pendulark {

namespace {

struct Loader {
    std::mutex m;
    std::string folder;
    const TlsBackend* backend = nullptr;
    std::string failure;
    bool tried = false;
};

// Built on first use: the folder may be set from another file's static initialiser.
Loader& loader() {
    static Loader l;
    return l;
}

// The back end, or null with the reason; a failed load is not tried again.
const TlsBackend* loadBackend(std::string& why) {
    Loader& l = loader();
    std::lock_guard<std::mutex> g(l.m);
    if (!l.tried) {
        l.tried = true;
        using Entry = const TlsBackend* (*)();
        const std::string path = l.folder + moduleFileName(tlsModuleStem);
        auto entry = reinterpret_cast<Entry>(loadModuleSymbol(path, tlsBackendSymbol, l.failure));
        const TlsBackend* b = entry ? entry() : nullptr;
        if (entry && (!b || b->size != sizeof(TlsBackend) || b->configSize != sizeof(TlsConfig)))
            l.failure = path + ": built for another version of the program";
        else if (b)
            l.backend = b;
    }
    if (!l.backend) why = l.failure;
    return l.backend;
}

}  // namespace

void setTlsModuleFolder(const std::string& folder) {
    Loader& l = loader();
    std::lock_guard<std::mutex> g(l.m);
    l.folder = folder;
}

bool prepareTls(const TlsConfig& config, std::string& why) {
    const TlsBackend* b = loadBackend(why);
    return b && b->prepare(config, why);
}

std::unique_ptr<TlsSession> startTls(Socket& socket, const TlsConfig& config, TlsStatus& status, std::string& detail) {
    const TlsBackend* b = loadBackend(detail);
    if (!b) {
        status = TlsStatus::failed;
        return nullptr;
    }
    return b->start(NativeHandle::of(socket), config, status, detail);
}

void sivSeal(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* plain, size_t plainSize, uint8_t* out) {
    std::string why;
    if (const TlsBackend* b = loadBackend(why)) return b->seal(key, nonce, nonceSize, ad, adSize, plain, plainSize, out);
    // No back end: a tag of zeros, which nothing authenticates.
    std::memset(out, 0, plainSize + sivTagSize);
}

bool sivOpen(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* cipher, size_t cipherSize, uint8_t* out) {
    std::string why;
    const TlsBackend* b = loadBackend(why);
    return b && b->open(key, nonce, nonceSize, ad, adSize, cipher, cipherSize, out);
}

bool secureRandom(uint8_t* out, size_t size) {
    std::string why;
    const TlsBackend* b = loadBackend(why);
    return b && b->random(out, size);
}

}  // namespace pendulark
