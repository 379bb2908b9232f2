// The TLS client and the AEAD on GnuTLS and Nettle, built for Windows from the same
// sources as on Linux and shipped as DLLs beside the program. The trust is the
// system's ROOT store (GnuTLS reads it) and the data folder's own file.
#include "platform/tls.h"

#include <cstring>

#include "platform/win32/win32_net.h"
#include <bcrypt.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <nettle/siv-cmac.h>

#include "platform/linux/linux_handles.h"

namespace pendulark {

namespace {

bool isAddressLiteral(const std::string& host) {
    unsigned char buf[16];
    return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Waits for the direction the library asked for, the abort signal or the time limit.
TlsStatus waitReady(SOCKET s, bool forWrite, const AbortSignal* abort, int timeoutMs) {
    HANDLE abortEvent = abort ? eventHandleOf(*abort) : nullptr;
    // FD_CLOSE is in the read mask so that a peer that hangs up ends the wait too; the library's
    // next receive then finds out about it. The time limit counts for this one wait, so an
    // exchange of several waits can last longer in total.
    NetStatus w = forWrite ? waitWritable(s, abortEvent, timeoutMs)
                           : waitOnSocket(s, FD_READ | FD_CLOSE, abortEvent, timeoutMs).status;
    if (w == NetStatus::aborted) return TlsStatus::aborted;
    if (w == NetStatus::timedOut) return TlsStatus::timedOut;
    if (w != NetStatus::ok) return TlsStatus::failed;
    return TlsStatus::ok;
}

// Asks for the attributes of the path and does not open the file. The name goes from UTF-8 to
// UTF-16 first, as the W call needs.
bool readable(const std::string& path) {
    std::wstring w(path.begin(), path.end());
    // With -1 as the length the count includes the closing null: "ab" gives 3. A count of 0 means
    // the conversion failed, and the byte-by-byte copy in w stays in use.
    DWORD n = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    if (n) {
        w.assign(n, L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, w.data(), static_cast<int>(n));
    }
    return ::GetFileAttributesW(w.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// One client connection over a socket it does not own: the caller's Socket must outlive it, and so
// must the abort signal in the config. handshake comes first and once, as it creates the session
// that send, receive and exportKey work on.
class GnuTlsSession : public TlsSession {
public:
    GnuTlsSession(SOCKET fd, const TlsConfig& c) : fd_(fd), config_(c) {}
    ~GnuTlsSession() override {
        if (session_) {
            // The closing notice makes sense only on a finished handshake, and only the sending
            // side is shut, so nothing waits here for the peer's answer.
            if (established_) (void)gnutls_bye(session_, GNUTLS_SHUT_WR);  // best effort: the socket is non-blocking
            // The session refers to the credentials, so it goes first and they are freed after it.
            gnutls_deinit(session_);
        }
        if (credentials_) gnutls_certificate_free_credentials(credentials_);
    }
    GnuTlsSession(const GnuTlsSession&) = delete;
    GnuTlsSession& operator=(const GnuTlsSession&) = delete;

    // Sets up trust, version, name and protocol, then drives the library until it succeeds or
    // fails. On failure the members keep what was allocated so far and the destructor frees it.
    TlsStatus handshake(std::string& detail) {
        if (gnutls_certificate_allocate_credentials(&credentials_) < 0) return fail(detail, "no credentials");
        if (gnutls_certificate_set_x509_system_trust(credentials_) < 0 && config_.extraTrust.empty())
            detail = "no system trust store";
        // These certificates are added to the system's and do not replace them. A file that cannot
        // be found or loaded leaves only the system's trust.
        if (!config_.extraTrust.empty() && readable(config_.extraTrust))
            (void)gnutls_certificate_set_x509_trust_file(credentials_, config_.extraTrust.c_str(), GNUTLS_X509_FMT_PEM);
        if (gnutls_init(&session_, GNUTLS_CLIENT | GNUTLS_NONBLOCK) < 0) return fail(detail, "no session");
        const char* errPos = nullptr;
        // Takes all versions out and puts back TLS 1.3 alone, so a server that offers only 1.2
        // fails the handshake.
        if (gnutls_priority_set_direct(session_, "NORMAL:-VERS-ALL:+VERS-TLS1.3", &errPos) < 0)
            return fail(detail, "no TLS 1.3");
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
        // A name goes out as the server name; an address is only checked against the certificate.
        if (!isAddressLiteral(config_.host))
            gnutls_server_name_set(session_, GNUTLS_NAME_DNS, config_.host.data(), config_.host.size());
        // Makes the certificate check part of gnutls_handshake: a bad chain or a wrong name then
        // comes back as GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR, before any request is sent.
        gnutls_session_set_verify_cert(session_, config_.host.c_str(), 0);
        gnutls_datum_t alpn{reinterpret_cast<unsigned char*>(const_cast<char*>(config_.protocol.data())),
                            static_cast<unsigned>(config_.protocol.size())};
        gnutls_alpn_set_protocols(session_, &alpn, 1, GNUTLS_ALPN_MANDATORY);
        gnutls_transport_set_int(session_, static_cast<int>(fd_));
        for (;;) {
            int r = gnutls_handshake(session_);
            if (r == GNUTLS_E_SUCCESS) break;
            if (r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) {
                // Direction 1 means that the library was stopped while writing, 0 while reading.
                // Waiting for the wrong one could last until the time limit.
                TlsStatus w = waitReady(fd_, gnutls_record_get_direction(session_) == 1, config_.abort,
                                        config_.timeoutMs);
                if (w != TlsStatus::ok) return w;
                continue;
            }
            // Non-fatal results, such as a warning alert, leave the session usable, and the
            // handshake is simply continued.
            if (gnutls_error_is_fatal(r) == 0) continue;
            if (r == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR) return certificateStatus(detail);
            if (r == GNUTLS_E_PREMATURE_TERMINATION || r == GNUTLS_E_PULL_ERROR || r == GNUTLS_E_PUSH_ERROR) {
                detail = gnutls_strerror(r);
                return TlsStatus::handshake;
            }
            if (r == GNUTLS_E_NO_APPLICATION_PROTOCOL) return TlsStatus::noProtocol;
            detail = gnutls_strerror(r);
            return TlsStatus::handshake;
        }
        // Set before the protocol check, so that a session refused below still sends its closing
        // notice when it is destroyed.
        established_ = true;
        gnutls_datum_t chosen{};
        // A server may finish the handshake without naming a protocol at all; that ends here as
        // noProtocol, as does any name that differs in length or bytes.
        if (gnutls_alpn_get_selected_protocol(session_, &chosen) < 0 || chosen.size != config_.protocol.size() ||
            std::memcmp(chosen.data, config_.protocol.data(), chosen.size) != 0)
            return TlsStatus::noProtocol;
        return TlsStatus::ok;
    }

    TlsStatus send(const void* data, size_t size) override {
        const char* p = static_cast<const char*>(data);
        while (size > 0) {
            // One call may take only part of the data. If 20000 bytes are given and 16384 taken,
            // the next round sends the remaining 3616. After GNUTLS_E_AGAIN p and size are
            // unchanged, as the library expects the same call again.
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

    // Hands out what one call yields, which may be less than capacity, so callers read on until
    // closed. size stays 0 for every status but ok.
    TlsStatus receive(void* buf, size_t capacity, size_t& size) override {
        size = 0;
        for (;;) {
            ssize_t r = gnutls_record_recv(session_, buf, capacity);
            if (r > 0) {
                size = static_cast<size_t>(r);
                return TlsStatus::ok;
            }
            // An orderly end and a connection cut without a closing notice both give closed; the
            // status does not tell them apart.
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

    // Derives key material that both ends can compute from the finished handshake, the label and
    // the context. The label goes with its length, without a closing null. On false, out must not
    // be used.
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

    // Turns the library's verification bits into one status and puts its readable text into
    // detail.
    TlsStatus certificateStatus(std::string& detail) {
        unsigned s = gnutls_session_get_verify_cert_status(session_);
        gnutls_datum_t text{};
        if (gnutls_certificate_verification_status_print(s, GNUTLS_CRT_X509, &text, 0) == 0) {
            detail.assign(reinterpret_cast<const char*>(text.data), text.size);
            gnutls_free(text.data);
        }
        // Several bits may be set at once and the first match wins: an expired certificate from an
        // unknown signer is reported as notTrusted, not as expired. Bits not tested here also end
        // as notTrusted.
        if (s & GNUTLS_CERT_SIGNER_NOT_FOUND) return TlsStatus::notTrusted;
        if (s & (GNUTLS_CERT_EXPIRED | GNUTLS_CERT_NOT_ACTIVATED)) return TlsStatus::expired;
        if (s & GNUTLS_CERT_UNEXPECTED_OWNER) return TlsStatus::wrongName;
        return TlsStatus::notTrusted;
    }

    SOCKET fd_;
    TlsConfig config_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    bool established_ = false;
};

}  // namespace

// Returns a session only with status ok; otherwise null, with the reason in status and perhaps
// words in detail. The socket stays the caller's in both cases.
std::unique_ptr<TlsSession> startTls(Socket& socket, const TlsConfig& config, TlsStatus& status, std::string& detail) {
    const SOCKET fd = socketHandleOf(socket);
    // The request is one small record right after the handshake: held back for an
    // acknowledgement the server delays, it would cost some 40 ms.
    BOOL one = TRUE;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    auto s = std::make_unique<GnuTlsSession>(fd, config);
    detail.clear();
    status = s->handshake(detail);
    if (status != TlsStatus::ok) return nullptr;
    return s;
}

// out needs room for plainSize + sivTagSize bytes, as the tag is stored together with the
// ciphertext. The nonce must have at least SIV_MIN_NONCE_SIZE bytes.
void sivSeal(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* plain, size_t plainSize, uint8_t* out) {
    siv_cmac_aes128_ctx ctx;
    siv_cmac_aes128_set_key(&ctx, key);
    siv_cmac_aes128_encrypt_message(&ctx, nonceSize, nonce, adSize, ad, plainSize + sivTagSize, out, plain);
}

bool sivOpen(const uint8_t key[sivKeySize], const uint8_t* nonce, size_t nonceSize, const uint8_t* ad, size_t adSize,
             const uint8_t* cipher, size_t cipherSize, uint8_t* out) {
    // Checked before the subtraction below: a message one byte shorter than the tag would wrap
    // round to a huge length.
    if (cipherSize < sivTagSize || nonceSize < SIV_MIN_NONCE_SIZE) return false;
    siv_cmac_aes128_ctx ctx;
    siv_cmac_aes128_set_key(&ctx, key);
    // The result is 1 only if the tag matches key, nonce, ad and ciphertext. On false the bytes in
    // out are not a message and must be dropped.
    return siv_cmac_aes128_decrypt_message(&ctx, nonceSize, nonce, adSize, ad, cipherSize - sivTagSize, out,
                                           cipher) == 1;
}

// The system call takes a 32-bit count: without the test, a size of 4294967296 would be cut to 0
// and out left unfilled.
bool secureRandom(uint8_t* out, size_t size) {
    return size <= ULONG_MAX &&
           BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace pendulark
