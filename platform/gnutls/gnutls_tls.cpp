// The TLS client and the AEAD on GnuTLS and Nettle, the same on every system: the
// module pendulark-tls (.so or .dll) that the program loads on its first NTS query.
// The socket's waits, the random source and the export are the system's
// (platform/<system>/*_tls.cpp, through platform/tls_port.h).
#include "platform/tls_port.h"

#include <cstring>
#include <mutex>
#include <vector>

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <nettle/siv-cmac.h>

namespace pendulark {

namespace {

// The trusted certificates: the system's store and the extra ones. Loading the
// system's store takes some 10 ms, so one set is kept for the process and shared
// by its sessions, built again only when the extra certificates change. With extra
// certificates the system's store waits until a chain does not lead to them (a
// server of one's own network then costs no store at all).
struct Trust {
    gnutls_certificate_credentials_t credentials = nullptr;
    std::string extraPem;
    bool withSystem = false;  // the system's store is in credentials
    ~Trust() {
        if (credentials) gnutls_certificate_free_credentials(credentials);
    }
};

// The system's store on its own, loaded on first need and kept for the process.
std::mutex systemLock;
gnutls_x509_trust_list_t systemList = nullptr;
bool systemTried = false;

// The verdict of the system's store on the peer's chain (GNUTLS_CERT_* bits).
unsigned systemVerdict(gnutls_session_t session, gnutls_typed_vdata_st* data, unsigned items) {
    const unsigned untrusted = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
    std::lock_guard<std::mutex> g(systemLock);
    if (!systemTried) {
        systemTried = true;
        if (gnutls_x509_trust_list_init(&systemList, 0) < 0) systemList = nullptr;
        else if (gnutls_x509_trust_list_add_system_trust(systemList, 0, 0) < 0) {
            gnutls_x509_trust_list_deinit(systemList, 1);
            systemList = nullptr;
        }
    }
    unsigned count = 0;
    const gnutls_datum_t* der = gnutls_certificate_get_peers(session, &count);
    if (!systemList || !der || count == 0) return untrusted;
    std::vector<gnutls_x509_crt_t> chain;
    unsigned status = untrusted;
    bool imported = true;
    for (unsigned i = 0; i < count && imported; ++i) {
        gnutls_x509_crt_t c = nullptr;
        imported = gnutls_x509_crt_init(&c) >= 0;
        if (imported) chain.push_back(c);
        imported = imported && gnutls_x509_crt_import(c, &der[i], GNUTLS_X509_FMT_DER) >= 0;
    }
    if (imported && gnutls_x509_trust_list_verify_crt2(systemList, chain.data(), static_cast<unsigned>(chain.size()),
                                                       data, items, 0, &status, nullptr) < 0)
        status = untrusted;
    for (gnutls_x509_crt_t c : chain) gnutls_x509_crt_deinit(c);
    return status;
}

std::mutex trustLock;
std::shared_ptr<Trust> keptTrust;

std::shared_ptr<Trust> trustFor(const std::string& extraPem, std::string& why) {
    std::lock_guard<std::mutex> g(trustLock);
    if (keptTrust && keptTrust->extraPem == extraPem) return keptTrust;
    auto t = std::make_shared<Trust>();
    if (gnutls_certificate_allocate_credentials(&t->credentials) < 0) {
        t->credentials = nullptr;
        why = "no credentials";
        return nullptr;
    }
    t->extraPem = extraPem;
    if (extraPem.empty()) {
        (void)gnutls_certificate_set_x509_system_trust(t->credentials);  // none: nothing is trusted
        t->withSystem = true;
    } else {
        gnutls_datum_t pem{reinterpret_cast<unsigned char*>(const_cast<char*>(extraPem.data())),
                           static_cast<unsigned>(extraPem.size())};
        (void)gnutls_certificate_set_x509_trust_mem(t->credentials, &pem, GNUTLS_X509_FMT_PEM);
    }
    keptTrust = t;
    return t;
}

class GnuTlsSession : public TlsSession {
public:
    GnuTlsSession(intptr_t socket, const TlsConfig& c) : fd_(socket), config_(c) {}
    ~GnuTlsSession() override {
        if (session_) {
            if (established_) (void)gnutls_bye(session_, GNUTLS_SHUT_WR);  // best effort: the socket is non-blocking
            gnutls_deinit(session_);
        }
    }
    GnuTlsSession(const GnuTlsSession&) = delete;
    GnuTlsSession& operator=(const GnuTlsSession&) = delete;

    TlsStatus handshake(std::string& detail) {
        trust_ = trustFor(config_.extraTrustPem, detail);
        if (!trust_) return TlsStatus::handshake;
        if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0) return fail(detail, "no session");
        const char* errPos = nullptr;
        if (gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3", &errPos) < 0)
            return fail(detail, "no TLS 1.3");
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, trust_->credentials);
        // A name goes out as the server name; an address is only checked against the certificate.
        if (!isAddressLiteral(config_.host))
            gnutls_server_name_set(session_, GNUTLS_NAME_DNS, config_.host.data(), config_.host.size());
        if (trust_->withSystem) {
            gnutls_session_set_verify_cert(session_, config_.host.c_str(), 0);
        } else {
            gnutls_session_set_ptr(session_, this);
            gnutls_session_set_verify_function(session_, &verifyPeer);
        }
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(config_.protocol.data())),
                            static_cast<unsigned>(config_.protocol.size())};
        gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        gnutls_transport_set_int(session_, static_cast<int>(fd_));
        for (;;) {
            int r = gnutls_handshake(session_);
            if (r == GNUTLS_E_SUCCESS) break;
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
                TlsStatus w = waitReady(fd_, gnutls_record_get_direction(session_) == 1, config_.abort,
                                        config_.timeoutMs);
                if (w != TlsStatus::ok) return w;
                continue;
            }
            if (gnutls_error_is_fatal(r) == 0) continue;
            if (r == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || r == GNUTLS_E_CERTIFICATE_ERROR)
                return certificateStatus(detail);
            if (r == GNUTLS_E_PREMATURE_TERMINATION || r == GNUTLS_E_PULL_ERROR || r == GNUTLS_E_PUSH_ERROR) {
                detail = gnutls_strerror(r);
                return TlsStatus::handshake;
            }
            if (r == GNUTLS_E_NO_APPLICATION_PROTOCOL) return TlsStatus::noProtocol;
            detail = gnutls_strerror(r);
            return TlsStatus::handshake;
        }
        established_ = true;
        gnutls_datum_t chosen{};
        if (gnutls_alpn_get_selected_protocol(session_, &chosen) < 0 || chosen.size != config_.protocol.size() ||
            std::memcmp(chosen.data, config_.protocol.data(), chosen.size) != 0)
            return TlsStatus::noProtocol;
        return TlsStatus::ok;
    }

    TlsStatus send(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            ssize_t r = gnutls_record_send(session_, p, size);
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
                TlsStatus w = waitReady(fd_, true, config_.abort, config_.timeoutMs);
                if (w != TlsStatus::ok) return w;
                continue;
            }
            if (r < 0) return TlsStatus::failed;
            p += r;
            size -= static_cast<size_t>(r);
        }
        return TlsStatus::ok;
    }

    TlsStatus receive(void* buf, size_t capacity, size_t& size) override {
        size = 0;
        for (;;) {
            ssize_t r = gnutls_record_recv(session_, buf, capacity);
            if (r > 0) {
                size = static_cast<size_t>(r);
                return TlsStatus::ok;
            }
            if (r == 0 || r == GNUTLS_E_PREMATURE_TERMINATION) return TlsStatus::closed;
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
                TlsStatus w = waitReady(fd_, false, config_.abort, config_.timeoutMs);
                if (w != TlsStatus::ok) return w;
                continue;
            }
            if (gnutls_error_is_fatal(static_cast<int>(r)) == 0) continue;  // e.g. a new session ticket
            return TlsStatus::failed;
        }
    }

    bool exportKey(const std::string& label, const std::vector<uint8_t>& context, uint8_t* out,
                   size_t size) override {
        return gnutls_prf_rfc5705(session_, label.size(), label.data(), context.size(),
                                  reinterpret_cast<const char*>(context.data()), size,
                                  reinterpret_cast<char*>(out)) == GNUTLS_E_SUCCESS;
    }

private:
    TlsStatus fail(std::string& detail, const char* why) {
        detail = why;
        return TlsStatus::handshake;
    }

    TlsStatus certificateStatus(std::string& detail) {
        const unsigned s = trust_->withSystem ? gnutls_session_get_verify_cert_status(session_) : verifyStatus_;
        gnutls_datum_t text{};
        if (gnutls_certificate_verification_status_print(s, GNUTLS_CRT_X509, &text, 0) == 0) {
            detail.assign(reinterpret_cast<const char*>(text.data), text.size);
            gnutls_free(text.data);
        }
        // Any fault of the chain itself (no signer, a signature that fails ...) makes
        // it untrusted, whatever the dates say: a forgery may name an expired issuer.
        const unsigned dates = GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED;
        if (s & ~(GNUTLS_CERT_INVALID | dates | GNUTLS_CERT_UNEXPECTED_OWNER)) return TlsStatus::notTrusted;
        if (s & dates) return TlsStatus::expired;
        if (s & GNUTLS_CERT_UNEXPECTED_OWNER) return TlsStatus::wrongName;
        return TlsStatus::notTrusted;
    }

    // The chain against the extra certificates, then, when it leads to none of
    // them, against the system's store; the name (or address) and the purpose as
    // the library's own check has them.
    static int verifyPeer(gnutls_session_t session) {
        auto* self = static_cast<GnuTlsSession*>(gnutls_session_get_ptr(session));
        gnutls_typed_vdata_st data[2] = {
            {GNUTLS_DT_DNS_HOSTNAME, reinterpret_cast<unsigned char*>(const_cast<char*>(self->config_.host.c_str())), 0},
            {GNUTLS_DT_KEY_PURPOSE_OID, reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_SERVER)), 0},
        };
        unsigned status = 0;
        if (gnutls_certificate_verify_peers(session, data, 2, &status) < 0)
            status = GNUTLS_CERT_INVALID | GNUTLS_CERT_SIGNER_NOT_FOUND;
        if (status & GNUTLS_CERT_SIGNER_NOT_FOUND) status = systemVerdict(session, data, 2);
        self->verifyStatus_ = status;
        return status == 0 ? 0 : GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    }

    intptr_t fd_;
    TlsConfig config_;
    std::shared_ptr<Trust> trust_;
    unsigned verifyStatus_ = 0;
    gnutls_session_t session_ = nullptr;
    bool established_ = false;
};

bool backendPrepare(const TlsConfig& config, std::string& why) { return trustFor(config.extraTrustPem, why) != nullptr; }

std::unique_ptr<TlsSession> backendStart(intptr_t handle, const TlsConfig& config, TlsStatus& status,
                                         std::string& detail) {
    // The request is one small record right after the handshake: held back for an
    // acknowledgement the server delays, it would cost some 40 ms.
    sendWithoutDelay(handle);
    auto s = std::make_unique<GnuTlsSession>(handle, config);
    detail.clear();
    status = s->handshake(detail);
    if (status != TlsStatus::ok) return nullptr;
    return s;
}

void backendSeal(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
                 const uint8_t* plain, size_t plainSize, uint8_t* out) {
    siv_cmac_aes128_ctx ctx;
    siv_cmac_aes128_set_key(&ctx, key);
    siv_cmac_aes128_encrypt_message(&ctx, nonceSize, nonce, adSize, ad, plainSize + sivTagSize, out, plain);
}

bool backendOpen(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
                 const uint8_t* cipher, size_t cipherSize, uint8_t* out) {
    if (cipherSize < sivTagSize || nonceSize < SIV_MIN_NONCE_SIZE) return false;
    siv_cmac_aes128_ctx ctx;
    siv_cmac_aes128_set_key(&ctx, key);
    return siv_cmac_aes128_decrypt_message(&ctx, nonceSize, nonce, adSize, ad, cipherSize - sivTagSize, out,
                                           cipher) == 1;
}

}  // namespace

}  // namespace pendulark

extern "C" PENDULARK_TLS_EXPORT const pendulark::TlsBackend* pendularkTlsBackend() {
    using namespace pendulark;
    static const TlsBackend table{sizeof(TlsBackend), sizeof(TlsConfig), &backendPrepare, &backendStart, &backendSeal,
                                  &backendOpen, &backendRandom};
    return &table;
}
