/*
 * Opens and closes access for peer devices and answers their requests. start() resets the pairing
 * and session state, listens, and begins a sweep thread. close() cuts access and sets aside what
 * still has to be waited for, and stop() joins the threads and cleans up. A request passes
 * answerBeforeBody(), which either answers it or lets it through to answerWithBody(); both hand it
 * to route(), which picks the handler and turns exceptions into status codes. The request's
 * signature, session and stream travel between these steps in tRequest, and an answer is signed
 * last.
 */
#include "features/sync/peer/data/peer_host.h"

#include <QNetworkInterface>

#include <algorithm>

#include "core/storage/content_hash.h"
#include "features/sync/peer/data/peer_host_front.h"
#include "features/sync/peer/data/peer_host_http.h"
#include "features/sync/peer/data/peer_repository.h"
#include "features/sync/peer/domain/peer_pairing.h"

namespace tobrin {

namespace {

// The closing slash matters: what follows the prefix is taken as the file's hash, with nothing
// left to strip.
const QString kBlobPrefix = QStringLiteral("/peer/blobs/");

// Set by sign() for requests of a session, and by confirm(), whose request has no session yet to
// sign with.
const QByteArray kAnswerMac = "X-Peer-Mac";

}  // namespace


// boundPort_ is read from options_, not from the parameter, which has been moved from by then.
// This relies on options_ being declared before boundPort_ in the class.
PeerHost::PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
                   std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository,
                   Options options)
    : deviceName_(std::move(deviceName)),
      appVersion_(std::move(appVersion)),
      onApplied_(std::move(onApplied)),
      orgIdProvider_(std::move(orgIdProvider)),
      repository_(repository),
      options_(std::move(options)),
      boundPort_(options_.port) {}

PeerHost::PeerHost(QString deviceName, QString appVersion, std::function<void(int)> onApplied,
                   std::function<std::optional<QString>()> orgIdProvider, PeerRepository& repository)
    : PeerHost(std::move(deviceName), std::move(appVersion), std::move(onApplied), std::move(orgIdProvider),
               repository, Options{}) {}

PeerHost::~PeerHost() {
    // The server's callbacks and the sweep thread hold `this`, and destroying a std::thread that
    // is still joinable ends the process, so both must be finished before the members go.
    stop();
}

bool PeerHost::isRunning() const {
    std::lock_guard lock(mutex_);
    // front_ is the one sign of being open: it is set only after listening succeeded and is given
    // up in close(). The answer can be false while threads of the last opening are still ending.
    return front_ != nullptr;
}

QString PeerHost::code() const {
    return pairing_.code();
}

int PeerHost::failedAttempts() const {
    return pairing_.failedAttempts();
}

int PeerHost::lockedSources() const {
    return pairing_.lockedSources();
}

int PeerHost::codeRenewals() const {
    return pairing_.codeRenewals();
}

// With a configured port of 0 this gives the port listen() returned while open, and 0 again after
// close().
int PeerHost::port() const {
    std::lock_guard lock(mutex_);
    return boundPort_;
}

std::vector<PeerHostAddress> PeerHost::addresses() const {
    // Read once before the loop, so that all entries carry the same port and mutex_ is not held
    // while the interfaces are listed.
    const int listening = port();
    std::vector<PeerHostAddress> addresses;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback() && !ip.isLinkLocal()) {
                addresses.push_back(PeerHostAddress{ip.toString(), listening});
            }
        }
    }
    return addresses;
}

void PeerHost::start() {
    // Held for the whole start, so two callers cannot both open. allowedMutex_ and sweepMutex_ are
    // taken inside mutex_ here; code holding either of them must not ask for mutex_, or the two
    // could wait for each other.
    std::lock_guard lock(mutex_);
    if (front_) {
        return;
    }
    // The state of the last opening is reset before listen(), since requests can arrive as soon as
    // the port is open.
    pairing_.restart();
    sessions_.clear();
    ownDevice_ = repository_.ownDeviceId();
    {
        std::lock_guard allowedLock(allowedMutex_);
        allowed_.clear();
    }
    refusedNotAnnounced_ = 0;
    refusedTooLarge_ = 0;
    refusedMismatch_ = 0;
    auto front = std::make_shared<Front>(options_);
    front->http = makeServer();
    // Names the paired device from the raw head alone, before a worker has the request. No result
    // means the request counts as a stranger's; answerBeforeBody() later compares this device with
    // the one its own check finds.
    front->deviceOf = [this](const QByteArray& head) -> std::optional<std::string> {
        const HeadSignature signature = signatureInHead(head);
        if (signature.authorization.isEmpty() || signature.path.isEmpty()) {
            return std::nullopt;
        }
        const std::optional<QString> device =
            sessions_.deviceOf(signature.authorization, signature.method, signature.path, kBlobPrefix);
        return device ? std::optional<std::string>(device->toStdString()) : std::nullopt;
    };
    // If listening throws, front_ stays empty and no sweep thread is started, so the host still
    // counts as closed and start() can be called again.
    boundPort_ = front->listen(options_.bindAddress, options_.port);
    front_ = std::move(front);
    // After close() without stop(), the old sweep thread may still be there. It must be joined
    // before sweepStop_ goes back to false, or it could miss its stop and run on, and assigning
    // over a joinable std::thread would end the process.
    if (sweeper_.joinable()) {
        sweeper_.join();  // told to end at the last close
    }
    {
        std::lock_guard sweepLock(sweepMutex_);
        sweepStop_ = false;
    }
    sweeper_ = std::thread([this] { sweepIdleSessions(); });
}

void PeerHost::sweepIdleSessions() {
    // A quarter of the idle time, kept between 20 ms and 5 s. The default of 600,000 ms gives
    // 150,000 and is cut to 5,000; an idle time of 40 ms gives 10 and is raised to 20.
    const auto period = std::clamp<std::chrono::milliseconds>(options_.sessionIdleTime / 4,
                                                              std::chrono::milliseconds(20),
                                                              std::chrono::milliseconds(5000));
    std::unique_lock lock(sweepMutex_);
    // wait_for() returns false when the period passed without a stop, which is the time to sweep,
    // and true once sweepStop_ is set. The predicate also covers a stop set before the wait began
    // and wake-ups without cause.
    while (!sweepWake_.wait_for(lock, period, [this] { return sweepStop_; })) {
        // Released during the sweep, because close() takes sweepMutex_ while holding mutex_ and
        // would otherwise wait for the file removal.
        lock.unlock();
        endSessions(sessions_.takeIdle(std::chrono::steady_clock::now(), options_.sessionIdleTime));
        lock.lock();
    }
}

void PeerHost::endSessions(const std::vector<std::shared_ptr<PeerSession>>& sessions) {
    for (const auto& session : sessions) {
        // A request may still hold the session through its shared pointer; with the announcements
        // gone first, uploadRefusal() turns down a further upload of it.
        session->announcedFiles.clear();
        // Caught per session, so one failure does not keep the files of the next from being looked
        // at. An exception leaving the sweep thread, or the destructor through stop(), would end
        // the process.
        try {
            repository_.removeUnnamedFiles(session->storedFiles.take());
        } catch (const std::exception&) {
            // left for the blob folder's own clean-up
        }
    }
}

void PeerHost::close() {
    std::lock_guard lock(mutex_);
    if (!front_) {
        return;
    }
    // Sessions are only set aside here, as workers may still be storing files for them; stop()
    // cleans up after the workers have ended.
    for (std::shared_ptr<PeerSession>& session : sessions_.clear()) {
        ended_.push_back(std::move(session));
    }
    pairing_.forgetPending();
    {
        std::lock_guard sweepLock(sweepMutex_);
        // Changed under sweepMutex_, so the change cannot fall between the sweeper's check of the
        // flag and its wait, where the notification would be lost.
        sweepStop_ = true;
    }
    sweepWake_.notify_all();
    front_->close();
    // Keeps the front alive until joinThreads() has waited for its threads; from here on front_ is
    // empty and the host counts as closed.
    closing_.push_back(std::move(front_));
    boundPort_ = options_.port;
}

void PeerHost::stop() {
    // The order matters: cut access, wait for the workers, then look at the files, so that no
    // upload is still adding to a session being cleaned up. As this waits for the workers, a
    // callback that runs on one, such as onPaired, must not call it.
    close();
    joinThreads();
    // The files the sessions' uploads kept that no row came to name go with access.
    std::vector<std::shared_ptr<PeerSession>> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    endSessions(ended);
}

void PeerHost::joinThreads() {
    std::vector<std::shared_ptr<Front>> closing;
    {
        // The fronts are moved out under the lock but joined without it, since a thread being
        // waited for may itself need mutex_, for instance by calling port() from a callback.
        std::lock_guard lock(mutex_);
        closing.swap(closing_);
    }
    for (const auto& front : closing) {
        front->join();
    }
    std::thread sweeper;
    {
        std::lock_guard lock(mutex_);
        // If start() ran again in the meantime, sweeper_ belongs to the new opening and has no
        // stop set; joining it would wait until the next close.
        if (!front_) {
            sweeper.swap(sweeper_);
        }
    }
    if (sweeper.joinable()) {
        sweeper.join();
    }
}

// Only the head is checked here. The signature also covers a hash of the body, which readJson()
// compares once the body has arrived.
bool PeerHost::authorize(const PeerHttpRequest& request) {
    std::optional<PeerSignedRequest> taken =
        sessions_.authorize(QByteArray::fromStdString(request.header("Authorization")),
                            QByteArray::fromStdString(request.method), QString::fromStdString(request.path), kBlobPrefix);
    if (!taken) {
        return false;
    }
    // From here on route(), uploadRefusal() and sign() find the session. On failure nothing is
    // set, and route() answers 401 when there is no signed request.
    tRequest.signedRequest = std::move(taken);
    return true;
}

void PeerHost::sign(PeerHttpResponse& response) const {
    if (!tRequest.signedRequest) {
        return;
    }
    // The mac is made from the status and the body, so both must be final by now; headers such as
    // Connection do not go into it.
    response.setHeader(kAnswerMac.constData(),
                       PeerSessionTable::answerMac(*tRequest.signedRequest, response.status(), response.body())
                           .toStdString());
}

Json PeerHost::readJson(const BodyReader& readBody, std::optional<qint64> limit) const {
    const QByteArray body = readBody(limit.value_or(options_.limits.request));
    // Compared before parsing, so a body other than the one signed never reaches the parser;
    // route() answers 400.
    if (tRequest.signedRequest && peerSha256Hex(body) != tRequest.signedRequest->bodyHash) {
        throw FormatError("The body does not match its signature");
    }
    Json json = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                              options_.limits.jsonDepth, options_.limits.parseBudget);
    // Arrays and plain values are refused here, so that handlers can look up keys without checking
    // for an object first.
    if (!json.is_object()) {
        throw StateError("The body must be a JSON object");
    }
    return json;
}

std::unique_ptr<PeerHttpServer> PeerHost::makeServer() {
    // The first callback returns true when the request is answered; false leads on to the second,
    // which reads the body. The size passed last is one bound for the whole server; the tighter
    // bounds of each route are set in answerBeforeBody().
    return std::make_unique<PeerHttpServer>(
        [this](const PeerHttpRequest& request, PeerHttpResponse& response) {
            return answerBeforeBody(request, response);
        },
        [this](const PeerHttpRequest& request, PeerHttpResponse& response, const PeerHttpReader& reader) {
            answerWithBody(request, response, reader);
        },
        static_cast<size_t>(options_.limits.blob));
}

// Whatever needs no body is answered here, before any byte of a body is read: above all every request
// without a valid signature, and bodies declared longer than their route allows.
bool PeerHost::answerBeforeBody(const PeerHttpRequest& request, PeerHttpResponse& response) {
    const std::string& method = request.method;
    const std::string& path = request.path;
    if (!tRequest.framingClear) {
        // Where its body ends cannot be told: nothing after its head is read, as a body or as a request.
        sendError(response, 400, QStringLiteral("The length of the request body is unclear"));
        response.setHeader("Connection", "close");
        return true;
    }
    // Pairing and info are the routes open without a signature; other paths go through
    // authorize().
    const bool pairing = method == "POST" && (path == "/peer/pair" || path == "/peer/confirm");
    const bool info = method == "GET" && path == "/peer/info";
    const bool authorized = !pairing && !info && authorize(request);
    // A signed request is served within the share of its session's device, given before a worker took it
    // (from the same signature, as its head read there); one whose head read otherwise there is refused.
    if (authorized && tRequest.stream != nullptr &&
        tRequest.device !=
            std::optional<std::string>(tRequest.signedRequest->session->device.toStdString())) {
        sendError(response, 400, QStringLiteral("The request head could not be read"));
        response.setHeader("Connection", "close");
        sign(response);
        return true;
    }
    // True only for a PUT whose name has the form of a content hash. Another name leaves readsBody
    // false, so its body is never read.
    const bool blobPut = method == "PUT" && path.rfind(kBlobPrefix.toStdString(), 0) == 0 &&
                         isContentHash(QString::fromStdString(path.substr(kBlobPrefix.size())));
    // A POST without a valid signature counts as needing no body: it goes to route() at once and
    // gets its 401 there.
    const bool readsBody = pairing || (authorized && (method == "POST" || blobPut));
    const bool chunked = isChunked(request);
    // uploadRefusal() uses the session without checking for one, so it may only be called when
    // `authorized` is true.
    const std::optional<std::pair<int, QString>> refused =
        blobPut && authorized ? uploadRefusal(request, QString::fromStdString(path.substr(kBlobPrefix.size())))
                              : std::nullopt;
    if (refused) {
        sendError(response, refused->first, refused->second);
    } else if (!readsBody) {
        route(
            request, response, [](qint64) { return QByteArray(); }, [](const QString&) {});
    } else {
        const bool question = method == "POST" && path == "/peer/blobs-missing";
        // The first case that fits wins. A blobs-missing question declared as 2 MiB gets 413 even
        // if ordinary requests may be larger, because its limit is at most 1 MiB.
        const qint64 limit = pairing    ? options_.limits.unpaired
                             : blobPut  ? options_.limits.blob
                             : question ? std::min(options_.limits.request, kQuestionBodyLimit)
                                        : options_.limits.request;
        const qint64 declared = declaredLength(request);
        if (pairing && chunked) {
            sendError(response, 411, QStringLiteral("A length is required"));
        } else if (declared <= limit) {
            // The body has this long to arrive; a pairing body came whole with its head.
            if (tRequest.stream != nullptr) {
                if (pairing) {
                    tRequest.stream->setDeadline(SteadyClock::now() + options_.headTimeout);
                } else {
                    // Its time grows with the bytes that arrive, never with what the head declares.
                    tRequest.stream->setPace(options_.bodyBaseTime, kBodyBytesPerSecond);
                }
            }
            // Nothing has been put in the response yet; answerWithBody() fills and signs it.
            return false;
        } else {
            sendError(response, 413, QStringLiteral("The request body is too large"));
        }
    }
    if (hasBody(request) || !tRequest.device) {
        // The unread body must not be taken for a request; nor does a request without a paired device's
        // signature keep its connection (see Front).
        response.setHeader("Connection", "close");
    }
    sign(response);
    return true;
}

std::optional<std::pair<int, QString>> PeerHost::uploadRefusal(const PeerHttpRequest& request,
                                                              const QString& hash) {
    // Requires a signed request in tRequest. Having no announced size is a refusal of its own,
    // kept apart from an announced size of 0.
    const std::optional<qint64> announced = tRequest.signedRequest->session->announcedFiles.sizeOf(hash);
    if (!announced) {
        ++refusedNotAnnounced_;
        return std::pair<int, QString>{409, QStringLiteral("The file was not announced")};
    }
    // With 1,000 bytes announced, a declared length of 1,000 passes and 1,001 is refused. A
    // chunked upload is let through, as its length is not known before it arrives.
    if (!isChunked(request) && declaredLength(request) > *announced) {
        ++refusedTooLarge_;
        return std::pair<int, QString>{413, QStringLiteral("The file is larger than announced")};
    }
    return std::nullopt;
}

PeerHost::RefusedFiles PeerHost::refusedFiles() const {
    // Workers may be counting meanwhile, so the three numbers are each read whole but need not
    // belong to the same moment.
    return RefusedFiles{refusedNotAnnounced_.load(), refusedTooLarge_.load(), refusedMismatch_.load()};
}

void PeerHost::answerWithBody(const PeerHttpRequest& request, PeerHttpResponse& response,
                              const PeerHttpReader& reader) {
    // Lifts the deadline once the body is in, so the time the handler takes afterwards is not held
    // against the sender.
    const auto bodyRead = [] {
        if (tRequest.stream != nullptr) {
            tRequest.stream->setDeadline(std::nullopt);
        }
    };
    const auto readBody = [&](qint64 limit) {
        QByteArray body;
        bool tooLarge = false;
        const bool complete = reader.read([&](const char* data, size_t length) {
            // Checked before appending, so the buffer never grows past the limit. This also bounds
            // chunked bodies, whose size shows only as they arrive.
            if (body.size() + static_cast<qint64>(length) > limit) {
                tooLarge = true;
                return false;
            }
            body.append(data, static_cast<qsizetype>(length));
            return true;
        });
        // Must come before the test of `complete`: stopping the read for size also leaves it
        // incomplete, and the sender would be told 408 instead of 413.
        if (tooLarge) {
            throw BodyTooLarge();
        }
        if (!complete) {
            throw BodyStalled();
        }
        bodyRead();
        return body;
    };
    // Captures by reference, as readBody does, so neither may be kept beyond this call of route().
    const auto receiveBody = [&](const QString& hash) { storeBlob(reader, hash); };
    // A large body was given its turn with its share, before a worker took it (Front).
    route(request, response, readBody, receiveBody);
    if (tRequest.stream != nullptr && !tRequest.device) {
        response.setHeader("Connection", "close");  // only a paired device's signed requests keep it
    }
    sign(response);
}

void PeerHost::route(const PeerHttpRequest& request, PeerHttpResponse& response,
                     const BodyReader& readBody, const std::function<void(const QString& hash)>& receiveBlob) {
    const QString path = QString::fromStdString(request.path);
    const QString method = QString::fromStdString(request.method);
    // Handlers report failure by throwing. The three body errors caught first leave part of the
    // body unread, so they also close the connection; otherwise the rest could be taken for the
    // next request.
    try {
        if (path == QLatin1String("/peer/info") && method == QLatin1String("GET")) {
            const std::optional<QString> orgId = orgIdProvider_();
            send(response, 200, PeerInfo{peerProtocolVersion, deviceName_, orgId, appVersion_}.toJson());
            return;
        }
        if (path == QLatin1String("/peer/pair") && method == QLatin1String("POST")) {
            pair(response, readBody);
            return;
        }
        if (path == QLatin1String("/peer/confirm") && method == QLatin1String("POST")) {
            confirm(response, readBody);
            return;
        }
        // Holding the shared pointer keeps the session, and the scope referred to below, alive for
        // the whole request even if close() clears the table meanwhile. With no organisation set
        // here, the provider's empty result differs from the session's and the answer is 401.
        const std::shared_ptr<PeerSession> session =
            tRequest.signedRequest ? tRequest.signedRequest->session : nullptr;
        // A session lasts only while this device stays in the organisation it was made for.
        if (!session || orgIdProvider_() != std::optional<QString>(session->orgId)) {
            sendError(response, 401, QStringLiteral("not paired"));
            return;
        }
        const PeerScope& scope = session->scope;
        if (path == QLatin1String("/peer/blobs-missing") && method == QLatin1String("POST")) {
            blobsMissing(response, readBody, scope);
            return;
        }
        if (path.startsWith(kBlobPrefix)) {
            blob(method, path.mid(kBlobPrefix.size()), response, receiveBlob);
            return;
        }
        // Method and path are compared together, so a known path with another method, such as GET
        // /peer/rows, also ends in 404.
        const QString call = method + QLatin1Char(' ') + path;
        if (call == QLatin1String("POST /peer/manifest")) {
            manifest(response, scope);
        } else if (call == QLatin1String("POST /peer/rows")) {
            rows(response, readBody, scope);
        } else if (call == QLatin1String("POST /peer/apply")) {
            takeRows(response, readBody, scope, true);
        } else if (call == QLatin1String("POST /peer/count")) {
            takeRows(response, readBody, scope, false);
        } else if (call == QLatin1String("POST /peer/taken")) {
            taken(response, readBody);
        } else if (call == QLatin1String("POST /peer/finish")) {
            finish(response);
        } else {
            sendError(response, 404, QStringLiteral("unknown route"));
        }
    } catch (const BodyTooLarge& error) {
        sendError(response, 413, error.message());
        response.setHeader("Connection", "close");
    } catch (const UploadNotAnnounced& error) {
        sendError(response, 409, error.message());
        response.setHeader("Connection", "close");
    } catch (const BodyStalled& error) {
        sendError(response, 408, error.message());
        response.setHeader("Connection", "close");
    } catch (const FormatError& error) {
        sendError(response, 400, error.message());
    } catch (const std::exception& error) {
        sendError(response, 500, QString::fromUtf8(error.what()));
    }
    if (method == QLatin1String("HEAD")) {
        // Done before the caller signs, so the mac is made over the empty body that is sent.
        response.clearBody();
    }
}

void PeerHost::pair(PeerHttpResponse& response, const BodyReader& readBody) {
    // Wrong codes are counted per address: a stranger locks out only itself.
    const QString source =
        tRequest.stream != nullptr ? QString::fromStdString(tRequest.stream->ip()) : QString();
    // Asked before the body is read, so a locked address costs no reading or parsing.
    if (pairing_.isLocked(source)) {
        sendError(response, 403, QStringLiteral("too many attempts, restart local sync on the host"));
        return;
    }
    const QByteArray body = readBody(options_.limits.unpaired);
    // Not readJson(), as there is no signature to hold the body against. The parse budget follows
    // from the small limit for unpaired bodies: a limit of 4,096 would give 65,536.
    const Json request = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                       options_.limits.jsonDepth, options_.limits.unpaired * 16);
    // Without a provider the account has an empty first field and the role "admin", which stands
    // for seeing every document of the organisation.
    const PeerAccount here =
        options_.ownAccount ? options_.ownAccount() : PeerAccount{QString(), QStringLiteral("admin")};
    // Remembered so that a renewal during this attempt shows: 0 before and 1 after means the code
    // was replaced, and onPaired is called though nobody paired.
    const int renewals = pairing_.codeRenewals();
    const PeerHostPairing::Answer answer = pairing_.pair(request, orgIdProvider_(), deviceName_, here, source);
    send(response, answer.status, answer.body);
    if (pairing_.codeRenewals() != renewals && options_.onPaired) {
        options_.onPaired();  // the code shown was replaced after many wrong codes
    }
}

void PeerHost::confirm(PeerHttpResponse& response, const BodyReader& readBody) {
    const QByteArray body = readBody(options_.limits.unpaired);
    const Json request = parsePeerJson(std::string_view(body.constData(), static_cast<size_t>(body.size())),
                                       options_.limits.jsonDepth, options_.limits.unpaired * 16);
    // Filled by pairing_.confirm() on success; while it is empty no session is added and onPaired
    // is not called.
    std::optional<PeerHostPairing::Confirmed> confirmed;
    const PeerHostPairing::Answer answer = pairing_.confirm(request, confirmed, ownDevice_);
    if (confirmed) {
        // Added before the answer is written, so the device's first signed request already finds
        // its session.
        sessions_.add(confirmed->id, std::move(confirmed->session));
    }
    send(response, answer.status, answer.body);
    // sign() adds nothing to this answer, as the request carried no session signature, so the mac
    // the pairing supplied is set here.
    if (!answer.mac.isEmpty()) {
        response.setHeader(kAnswerMac.constData(), answer.mac.toStdString());
    }
    if (confirmed && options_.onPaired) {
        options_.onPaired();  // the code shown is spent
    }
}

}  // namespace tobrin
