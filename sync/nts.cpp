#include "sync/nts.h"

#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "platform/files.h"
#include "platform/tls.h"
#include "sync/exchange.h"
#include "sync/monitor.h"

namespace pendulark {

namespace {

constexpr size_t uniqueIdSize = ntsUniqueIdSize, nonceSize = 16;
// A request stays near the size of a plain one with one cookie: placeholders
// beyond this would make it (and the reply) large enough to be fragmented or dropped.
constexpr size_t requestBudget = 1200;
// A trust file is a few certificates; anything far larger is not one.
constexpr size_t maxTrustFileSize = 1u << 20;

std::string jarKey(const std::string& host, uint16_t port) { return host + "\n" + std::to_string(port); }

std::mutex jarCreation;

NtsJar& jarOf(Engine& e) {
    std::lock_guard<std::mutex> g(jarCreation);
    if (!e.nts.jar) e.nts.jar = std::make_shared<NtsJar>();
    return *e.nts.jar;
}

QueryReason reasonOf(TlsStatus s) {
    switch (s) {
        case TlsStatus::ok: return QueryReason::ok;
        case TlsStatus::aborted:
        case TlsStatus::timedOut: return QueryReason::timedOut;
        case TlsStatus::closed: return QueryReason::closed;
        case TlsStatus::notTrusted: return QueryReason::certNotTrusted;
        case TlsStatus::expired: return QueryReason::certExpired;
        case TlsStatus::wrongName: return QueryReason::certWrongName;
        case TlsStatus::noProtocol: return QueryReason::keFailed;
        case TlsStatus::handshake:
        case TlsStatus::failed: break;
    }
    return QueryReason::tlsFailed;
}

// The trust file's certificates, or q failed when the file is there but cannot be
// one (a FIFO, a folder, a device, far too large): read without blocking, by bytes.
bool readTrustFile(Run& q, std::string& pem) {
    pem.clear();
    if (q.e.dataDir.empty()) return true;
    const std::string path = q.e.dataDir + ntsTrustFileName;
    if (readWholeFile(path, pem, maxTrustFileSize + 1) == FileRead::Missing) {
        if (!pathExists(path)) return true;
        q.e.reply.failureDetail.set(std::string(ntsTrustFileName) + " is not a regular file");
        q.fail(QueryReason::trustFileUnusable);
        return false;
    }
    if (pem.size() > maxTrustFileSize) {
        pem.clear();
        q.e.reply.failureDetail.set(std::string(ntsTrustFileName) + " is larger than 1 MB");
        q.fail(QueryReason::trustFileUnusable);
        return false;
    }
    return true;
}

// The key establishment: keys and cookies into server, or q failed.
bool establishKeys(Run& q, const std::string& host, uint16_t port, NtsServer& server) {
    Engine& e = q.e;
    TlsConfig config;
    config.host = host;
    config.protocol = nts::alpn;
    if (!readTrustFile(q, config.extraTrustPem)) return false;
    // The back end and the trust store before the connection: the server need not
    // hold a session open while they load.
    std::string why;
    if (!prepareTls(config, why)) {
        e.reply.failureDetail.set(why);
        q.fail(QueryReason::tlsUnavailable);
        return false;
    }
    if (!connectTo(q, host, port, true)) return false;
    // Without a server record, NTP goes to this very address (a name may have several).
    const std::string keAddress = e.list.shownServerIp.get();
    config.abort = &q.abort;
    config.timeoutMs = static_cast<int>(syncTimeoutOf(e.settings)) * 1000;
    TlsStatus status = TlsStatus::failed;
    std::string detail;
    std::unique_ptr<TlsSession> tls = startTls(q.socket, config, status, detail);
    if (!tls) {
        if (status == TlsStatus::noProtocol) detail = "no ntske/1";
        e.reply.failureDetail.set(detail);
        q.fail(reasonOf(status));
        return false;
    }
    const nts::Bytes request = nts::keRequest();
    status = tls->send(request.data(), request.size());
    if (status != TlsStatus::ok) {
        q.fail(reasonOf(status));
        return false;
    }
    nts::Bytes got;
    nts::KeResponse answer;
    while (answer.status == nts::KeParse::incomplete) {
        if (got.size() >= nts::maxKeResponse) {
            answer.status = nts::KeParse::malformed;
            break;
        }
        uint8_t piece[4096];
        size_t n = 0;
        status = tls->receive(piece, std::min(sizeof piece, nts::maxKeResponse - got.size()), n);
        if (status != TlsStatus::ok) {
            q.fail(reasonOf(status));
            return false;
        }
        got.insert(got.end(), piece, piece + n);
        answer = nts::parseKeResponse(got.data(), got.size());
    }
    switch (answer.status) {
        case nts::KeParse::ok: break;
        case nts::KeParse::noCookies: q.fail(QueryReason::noCookies); return false;
        case nts::KeParse::refused:
            e.reply.failureDetail.set(answer.error     ? "error " + std::to_string(answer.errorCode)
                                      : answer.warning ? "warning " + std::to_string(answer.warningCode)
                                                       : std::string("nothing agreed"));
            q.fail(QueryReason::keFailed);
            return false;
        default:
            e.reply.failureDetail.set("malformed response");
            q.fail(QueryReason::keFailed);
            return false;
    }
    if (!tls->exportKey(nts::exporterLabel, nts::exporterContext(false), server.c2s, nts::keySize) ||
        !tls->exportKey(nts::exporterLabel, nts::exporterContext(true), server.s2c, nts::keySize)) {
        e.reply.failureDetail.set("no keys exported");
        q.fail(QueryReason::tlsFailed);
        return false;
    }
    server.cookies.assign(answer.cookies.begin(), answer.cookies.end());
    server.ntpHost = answer.server.empty() ? keAddress : answer.server;
    server.ntpPort = answer.port;
    return true;
}

// The request: the header, then unique id, cookie, placeholders and authenticator.
// Empty when no random nonce could be had.
nts::Bytes buildRequest(const NtsServer& s, const nts::Bytes& cookie, uint64_t nonce, const uint8_t* uid) {
    nts::Bytes p(sntpPacketSize);
    buildSntpRequest(nonce, p.data());
    p[0] = 0x23;  // version 4: extension fields need it
    nts::appendField(p, nts::fieldUniqueId, uid, uniqueIdSize);
    const size_t beforeCookie = p.size();
    nts::appendField(p, nts::fieldCookie, cookie.data(), cookie.size());
    // Placeholders towards a full jar, as many as the size budget allows.
    const nts::Bytes blank(cookie.size(), 0);
    const size_t fieldSize = p.size() - beforeCookie;
    const size_t authenticatorSize = 4 + 4 + nonceSize + sivTagSize;
    for (size_t have = s.cookies.size() + 1;
         have < nts::maxCookies && p.size() + fieldSize + authenticatorSize <= requestBudget; ++have)
        nts::appendField(p, nts::fieldPlaceholder, blank.data(), blank.size());
    uint8_t aeadNonce[nonceSize], tag[sivTagSize];
    if (!secureRandom(aeadNonce, sizeof aeadNonce)) return {};
    sivSeal(s.c2s, aeadNonce, sizeof aeadNonce, p.data(), p.size(), nullptr, 0, tag);
    const nts::Bytes auth = nts::authenticatorBody(aeadNonce, sizeof aeadNonce, tag, sizeof tag);
    nts::appendField(p, nts::fieldAuthenticator, auth.data(), auth.size());
    return p;
}

// A random origin nonce (never zero), or 0 when the source failed.
uint64_t nonzeroRandom() {
    uint64_t v = 0;
    for (int tries = 0; v == 0 && tries < 4; ++tries)
        if (!secureRandom(reinterpret_cast<uint8_t*>(&v), sizeof v)) return 0;
    return v;
}

}  // namespace

NtsReply judgeNts(const uint8_t* d, size_t size, const uint8_t* uid, NtsServer& s) {
    using Reply = NtsReply;
    std::vector<nts::Field> fields;
    if (size < sntpPacketSize || !nts::parseFields(d, size, sntpPacketSize, fields)) return Reply::junk;
    const nts::Field* auth = nullptr;
    bool ours = false;
    for (const nts::Field& f : fields) {
        if (f.type == nts::fieldUniqueId && !auth)
            ours = ours || (f.size == uniqueIdSize && std::memcmp(f.body, uid, uniqueIdSize) == 0);
        if (f.type == nts::fieldAuthenticator && !auth) auth = &f;
    }
    if (!ours) return Reply::junk;
    if (d[1] == 0 && std::memcmp(d + 12, "NTSN", 4) == 0) return Reply::nak;
    nts::Authenticator a;
    if (!auth || !nts::parseAuthenticator(*auth, a) || a.cipherSize < sivTagSize) return Reply::forged;
    nts::Bytes plain(a.cipherSize - sivTagSize);
    if (!sivOpen(s.s2c, a.nonce, a.nonceSize, d, auth->offset, a.cipher, a.cipherSize, plain.data()))
        return Reply::forged;
    std::vector<nts::Field> inner;
    if (nts::parseFields(plain.data(), plain.size(), 0, inner)) {
        for (const nts::Field& f : inner)
            if (f.type == nts::fieldCookie && f.size > 0 && f.size <= nts::maxCookieSize &&
                s.cookies.size() < nts::maxCookies)
                s.cookies.emplace_back(f.body, f.body + f.size);
    }
    return Reply::authentic;
}

size_t ntsCookiesKept(Engine& e, const std::string& host, uint16_t port) {
    NtsJar& jar = jarOf(e);
    std::lock_guard<std::mutex> g(jar.m);
    auto it = jar.servers.find(jarKey(host, port));
    return it == jar.servers.end() ? 0 : it->second.cookies.size();
}

void exchangeNts(Run& q, const std::string& host, uint16_t port) {
    Engine& e = q.e;
    NtsJar& jar = jarOf(e);
    const std::string key = jarKey(host, port);
    NtsServer s;
    bool kept = false;
    {
        std::lock_guard<std::mutex> g(jar.m);
        auto it = jar.servers.find(key);
        if (it != jar.servers.end() && !it->second.cookies.empty() && !it->second.renew) {
            s = it->second;
            kept = true;
        }
    }
    // Kept cookies (even after a NAK) are replaced only by a key establishment that worked.
    if (!kept && !establishKeys(q, host, port, s)) return;
    // The cookie is spent whatever happens next.
    nts::Bytes cookie = std::move(s.cookies.front());
    s.cookies.pop_front();
    {
        std::lock_guard<std::mutex> g(jar.m);
        jar.servers[key] = s;
    }
    if (!connectTo(q, s.ntpHost.empty() ? host : s.ntpHost, s.ntpPort ? s.ntpPort : e.worker.sntpPort, false)) return;
    signalStage(e, stageSent);
    forgetServerClock(e);
    uint8_t uid[uniqueIdSize];
    const uint64_t nonce = nonzeroRandom();
    const nts::Bytes request = nonce && secureRandom(uid, sizeof uid) ? buildRequest(s, cookie, nonce, uid) : nts::Bytes{};
    if (request.empty()) {
        // Better no request at all than a guessable one.
        e.reply.failureDetail.set("no random numbers");
        q.fail(QueryReason::tlsFailed);
        return;
    }
    const FileTime t1 = sendRequest(e, q.socket, request.data(), request.size());
    // A reply carries as many cookies as the request did: room for all of them.
    std::vector<uint8_t> reply(std::max<size_t>(4096, 2 * request.size()));
    bool nakSeen = false;
    // A NAK or a forgery can come from anyone on the path: each is dropped like junk
    // and the wait goes on for the authentic reply. Only when none came does a NAK
    // send the next query to a new key establishment.
    auto renewAfterNak = [&] {
        if (!nakSeen) return;
        std::lock_guard<std::mutex> g(jar.m);
        auto it = jar.servers.find(key);
        if (it != jar.servers.end()) it->second.renew = true;
    };
    for (int calls = 1; calls <= 101; ++calls) {
        if (q.aborted()) {
            q.check(NetStatus::aborted, QueryReason::receiveFailed);
            renewAfterNak();
            return;
        }
        size_t got = 0;
        PacketStamp stamp;
        if (!q.check(e.worker.net->receiveStamped(q.socket, reply.data(), reply.size(), got, stamp, q.abort),
                     QueryReason::receiveFailed)) {
            renewAfterNak();
            return;
        }
        // The arrival, before the time spent authenticating it.
        const FileTime t4 = onOurClock(e, stamp);
        using Reply = NtsReply;
        Reply r = got > reply.size() ? Reply::junk : judgeNts(reply.data(), got, uid, s);
        if (r == Reply::junk) {
            e.reply.droppedReason = QueryReason::wrongOrigin;
            continue;
        }
        if (r == Reply::nak) {
            nakSeen = true;
            e.reply.droppedReason = QueryReason::ntsNak;
            continue;
        }
        if (r == Reply::forged) {
            e.reply.droppedReason = QueryReason::notAuthenticated;
            continue;
        }
        {
            std::lock_guard<std::mutex> g(jar.m);
            jar.servers[key] = s;
        }
        SntpVerdict v = judgeSntpReply(reply.data(), sntpPacketSize, nonce, t1, t4, dateRangeOf(e));
        // Authentic, so no replay: a header that fails is the server's own fault.
        if (v.drop) {
            q.fail(v.reason);
            return;
        }
        e.reply.stampSource = stamp.source;
        acceptSntpVerdict(q, v);
        return;
    }
    renewAfterNak();
    q.fail(QueryReason::tooManyBadReplies);
}

}  // namespace pendulark
