#include "sync_server.h"

#include <httplib.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <stdexcept>

#include "device_cookie.h"
#include "http_listener.h"
#include "login_throttle.h"
#include "request_framing.h"
#include "server_store.h"
#include "server_store_helpers.h"
#include "tobrin/shared/bounded_json.h"

namespace tobrin::server {

namespace {

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// One path segment with its %XX escapes decoded; a decoded "/" stays inside the segment.
std::string percentDecoded(const std::string& segment) {
    std::string text;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size()) {
            const int high = hexValue(segment[i + 1]);
            const int low = hexValue(segment[i + 2]);
            if (high >= 0 && low >= 0) {
                text.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        text.push_back(segment[i]);
    }
    return text;
}

std::vector<std::string> pathSegments(const std::string& target) {
    const std::string path = target.substr(0, target.find_first_of("?#"));
    std::vector<std::string> segments;
    size_t start = path.empty() || path[0] != '/' ? 0 : 1;
    while (start <= path.size()) {
        const size_t end = path.find('/', start);
        segments.push_back(
            percentDecoded(path.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return segments;
}

// The routes of the sync API; "{id}" and "{hash}" stand for one segment.
const std::vector<std::pair<std::string, std::string>>& routes() {
    static const std::vector<std::pair<std::string, std::string>> table = {
        {"POST", "/auth/signup"},
        {"POST", "/auth/login"},
        {"POST", "/auth/register"},
        {"POST", "/auth/devices"},
        {"POST", "/auth/select-company"},
        {"GET", "/auth/account"},
        {"POST", "/auth/change-password"},
        {"POST", "/auth/join/request"},
        {"POST", "/auth/join/invite"},
        {"POST", "/auth/companies"},
        {"POST", "/auth/company/profile"},
        {"POST", "/auth/company/logo"},
        {"POST", "/auth/company/logo/delete"},
        {"POST", "/auth/documents/{id}/send-for-approval"},
        {"GET", "/auth/documents/pending-review"},
        {"POST", "/auth/documents/{id}/review"},
        {"POST", "/sync/push"},
        {"POST", "/sync/pull"},
        {"GET", "/sync/owned-document-ids"},
        {"HEAD", "/blobs/{hash}"},
        {"GET", "/blobs/{hash}"},
        {"PUT", "/blobs/{hash}"},
    };
    return table;
}

// The route that method and segments name, and the segment that stands for its parameter.
std::optional<std::pair<std::string, std::string>> matchRoute(const std::string& method,
                                                              const std::vector<std::string>& segments) {
    for (const auto& [routeMethod, pattern] : routes()) {
        if (routeMethod != method) {
            continue;
        }
        const std::vector<std::string> parts = pathSegments(pattern);
        if (parts.size() != segments.size()) {
            continue;
        }
        std::string parameter;
        bool matches = true;
        for (size_t i = 0; i < parts.size() && matches; ++i) {
            if (parts[i].front() == '{') {
                parameter = segments[i];
                matches = !parameter.empty();
            } else {
                matches = parts[i] == segments[i];
            }
        }
        if (matches) {
            return std::make_pair(routeMethod + " " + pattern, parameter);
        }
    }
    return std::nullopt;
}

// A body up to this size is read before its session is checked (and the route's faults apply first); it is
// also the most an open route (sign-up, sign-in, registration) or a route without a body takes.
constexpr std::uint64_t kBodyReadBeforeSession = 64 * 1024;

// What a blob upload holds in memory: the piece being read.
constexpr std::size_t kUploadPieceBytes = 64 * 1024;
// A blob upload up to this size is kept in a recording as well.
constexpr std::size_t kRecordedUploadBytes = 64 * 1024;

// The memory a JSON body may take once read, beside its text (bounded_json's estimate, from above). What
// the sync sends is a push of at most 25 rows and a base each (some 13,000 members, under 2 MiB read)
// beside texts that take about their own length; a body that would take more is no body of the sync.
// It is taken from the in-memory body budget once the text is in, so the bodies read at once stay
// within it.
// A small body may be made of small values only (up to some 25 bytes of tree for each byte of text); a
// large one is made of long texts.
std::size_t treeAllowance(std::size_t textBytes) {
    return (std::size_t{64} << 10) + std::min(24 * textBytes, (std::size_t{4} << 20) + 2 * textBytes);
}
// After a request that held this much, the freed memory goes back to the system at once.
constexpr std::size_t kGiveBackAfterBytes = std::size_t{16} << 20;

bool isOpenRoute(const std::string& route) {
    return route == "POST /auth/signup" || route == "POST /auth/login" || route == "POST /auth/register";
}

// What a signed-in account may do while its temporary password stands.
bool allowedBeforePasswordChange(const std::string& route) {
    return route == "GET /auth/account" || route == "POST /auth/change-password" ||
           route == "POST /auth/devices";
}

bool takesNoBody(const std::string& route) {
    return route.rfind("GET ", 0) == 0 || route.rfind("HEAD ", 0) == 0 ||
           route == "POST /auth/company/logo/delete" ||
           route == "POST /auth/documents/{id}/send-for-approval";
}

struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
};

Answer jsonAnswer(int status, const Json& body) {
    return {
        status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json", {}};
}

Answer detailAnswer(int status, const std::string& detail) {
    return jsonAnswer(status, Json{{"detail", detail}});
}

// The largest body `route` takes: a blob's, a JSON body's, or (open routes, routes without a body and
// unknown ones) what is read before a session is checked.
std::size_t bodyLimit(const SyncServer::Options& options, const std::optional<std::string>& route) {
    if (!route || isOpenRoute(*route) || takesNoBody(*route)) {
        return kBodyReadBeforeSession;
    }
    return *route == "PUT /blobs/{hash}" ? options.maxBlobBytes : options.maxJsonBytes;
}

// The answer to a sign-in that the throttle holds back.
Answer throttledAnswer(const LoginThrottle::Refusal& refusal) {
    const long long seconds = refusal.retryAfter.count();
    const std::string detail =
        refusal.locked ? "Too many failed sign-in attempts: sign-in is locked for " +
                             std::to_string((seconds + 59) / 60) + " min"
                       : "Too many failed sign-in attempts: try again in " + std::to_string(seconds) + " s";
    Answer answer =
        jsonAnswer(429, Json{{"detail", detail}, {"retry_after", seconds}, {"locked", refusal.locked}});
    answer.headers.emplace_back("Retry-After", std::to_string(seconds));
    return answer;
}

// The session token of the request's "Authorization: Bearer" header; 401 without one.
std::string bearerToken(const httplib::Request& request) {
    const std::string authorization = request.get_header_value("Authorization");
    if (authorization.rfind("Bearer ", 0) != 0 || authorization.size() <= 7) {
        throw ApiError(401, "Not authenticated");
    }
    return authorization.substr(7);
}

}  // namespace

void tuneMemoryForServing() {
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    const auto it = headers.find(lowered(name));
    if (it == headers.end()) {
        return std::nullopt;
    }
    return it->second;
}

SyncServer::SyncServer(Options options) : options_(std::move(options)) {
    store_ = std::make_unique<ServerStore>(options_.dataDir, options_.passwordIterations);
    throttle_ = std::make_unique<LoginThrottle>(options_.now, options_.throttleEntries);
    cookies_ = std::make_unique<DeviceCookies>(options_.dataDir);
    http_ = std::make_unique<RoutedHttpServer>();
    // httplib parses the request line and the headers; every request is then handled here, before httplib
    // would read a body by its own (more lenient) rules.
    http_->set_payload_max_length(std::max(options_.maxJsonBytes, options_.maxBlobBytes) + 1);
    http_->set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        handle(&request, &response);
        return httplib::Server::HandlerResponse::Handled;
    });
}

SyncServer::~SyncServer() {
    stop();
}

int SyncServer::start() {
    if (running_) {
        return port_;
    }
    // Nothing serves the folder yet: what a crash left of uploads can go.
    store_->removeUnfinishedUploads();
    HttpListener::Options listening;
    listening.readTimeout = options_.readTimeout;
    listening.workers = options_.workers;
    listening.headTimeout = options_.headTimeout;
    listening.headsPerAddress = options_.headsPerAddress;
    listening.unlimitedAddress = options_.trustedProxy;
    auto listener = std::make_unique<HttpListener>(*http_, listening);
    port_ = listener->bind(options_.port);
    listener->start();
    listener_ = std::move(listener);
    running_ = true;
    return port_;
}

void SyncServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    released_.notify_all();
    if (running_) {
        listener_->stop();
        running_ = false;
    }
}

std::string SyncServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

void SyncServer::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<RecordedRequest> SyncServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void SyncServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void SyncServer::addFault(Fault fault) {
    std::lock_guard lock(mutex_);
    calls_.erase(fault.route);
    faults_.push_back(std::move(fault));
}

void SyncServer::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
    calls_.clear();
}

void SyncServer::releaseHeld() {
    {
        std::lock_guard lock(mutex_);
        ++releaseGeneration_;
    }
    released_.notify_all();
}

int SyncServer::heldCount() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::size_t SyncServer::bodyBytesInFlight() const {
    std::lock_guard lock(budgetMutex_);
    return bodyBytes_;
}

std::size_t SyncServer::peakBodyBytesInFlight() const {
    std::lock_guard lock(budgetMutex_);
    return bodyPeak_;
}

void SyncServer::resetPeakBodyBytes() {
    std::lock_guard lock(budgetMutex_);
    bodyPeak_ = bodyBytes_;
}

std::size_t SyncServer::connectionsGathering() const {
    return listener_ ? listener_->gatheringCount() : 0;
}

void SyncServer::takeBodyBytes(std::size_t bytes) {
    std::lock_guard lock(budgetMutex_);
    if (bytes > options_.maxBodyBytesInFlight - std::min(bodyBytes_, options_.maxBodyBytesInFlight)) {
        throw ApiError(503, "The server is busy: try again in a moment");
    }
    bodyBytes_ += bytes;
    bodyPeak_ = std::max(bodyPeak_, bodyBytes_);
}

void SyncServer::giveBodyBytes(std::size_t bytes) {
    std::lock_guard lock(budgetMutex_);
    bodyBytes_ -= std::min(bytes, bodyBytes_);
}

std::string SyncServer::clientAddress(const void* requestPointer) const {
    const auto& request = *static_cast<const httplib::Request*>(requestPointer);
    if (options_.trustedProxy.empty() || request.remote_addr != options_.trustedProxy) {
        return request.remote_addr;
    }
    // The proxy appends the address it took the connection from: the last entry of the last field. What
    // comes before it is what the client claimed.
    std::string forwarded;
    const std::size_t fields = request.get_header_value_count("X-Forwarded-For");
    if (fields > 0) {
        forwarded = request.get_header_value("X-Forwarded-For", fields - 1);
    }
    const std::size_t comma = forwarded.rfind(',');
    std::string last = store::trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
    unsigned char address[16] = {};
    if (::inet_pton(AF_INET, last.c_str(), address) == 1 || ::inet_pton(AF_INET6, last.c_str(), address) == 1) {
        return last;
    }
    return request.remote_addr;
}

std::optional<Fault> SyncServer::takeFault(const std::string& route, const std::string& parameter) {
    std::lock_guard lock(mutex_);
    const int call = ++calls_[route];
    for (const Fault& fault : faults_) {
        if (fault.route == route && (fault.call == 0 || fault.call == call) &&
            (fault.parameter.empty() || fault.parameter == parameter)) {
            return fault;
        }
    }
    return std::nullopt;
}

void SyncServer::serve(const void* requestPointer, const std::string& requestBody, BlobUpload* upload,
                       void* responsePointer) {
    const auto& request = *static_cast<const httplib::Request*>(requestPointer);
    auto& response = *static_cast<httplib::Response*>(responsePointer);
    const auto started = std::chrono::steady_clock::now();

    const std::vector<std::string> segments = pathSegments(request.target);
    const auto matched = matchRoute(request.method, segments);
    const std::string route = matched ? matched->first : request.method + " (unknown)";
    const std::string parameter = matched ? matched->second : std::string();

    const std::optional<Fault> fault = matched ? takeFault(route, parameter) : std::nullopt;
    if (fault && fault->hold) {
        std::unique_lock lock(mutex_);
        const std::uint64_t generation = releaseGeneration_;
        ++held_;
        released_.wait(lock, [&] { return stopping_ || releaseGeneration_ != generation; });
        --held_;
    }
    if (fault && fault->delay.count() > 0) {
        std::this_thread::sleep_for(fault->delay);
    }

    Answer answer;
    std::optional<ServerStore::BlobFile> blob;  // a blob's answer, sent from its file
    if (fault && fault->status) {
        answer = {*fault->status, fault->body, "application/json", {}};
    } else if (!matched) {
        answer = detailAnswer(404, "Not found");
    } else {
        try {
            const bool isBlobUpload = route == "PUT /blobs/{hash}";
            Caller caller;
            if (!isOpenRoute(route)) {
                caller = store_->authenticate(bearerToken(request));
                if (caller.mustChangePassword && !allowedBeforePasswordChange(route)) {
                    throw ApiError(403, "Change the temporary password first");
                }
            }
            Json body = Json::object();
            if (!takesNoBody(route) && !isBlobUpload) {
                try {
                    body = bounded_json::parse(
                        requestBody,
                        bounded_json::Limits{bounded_json::kMaxKeysPerObject, bounded_json::kMaxDepth,
                                             treeAllowance(requestBody.size())});
                } catch (const bounded_json::TooManyKeys&) {
                    throw ApiError(422, "An object of the body holds too many keys");
                } catch (const bounded_json::TooDeep&) {
                    throw ApiError(422, "The body is nested too deeply");
                } catch (const bounded_json::TooLarge&) {
                    throw ApiError(413, "The body would take too much memory to read");
                } catch (const nlohmann::json::parse_error&) {
                    throw ApiError(422, "The body is not JSON");
                } catch (const nlohmann::json::out_of_range&) {
                    // A number past a double's range (1e400): no value can hold it.
                    throw ApiError(400, "The body holds a number out of range");
                }
                if (!body.is_object()) {
                    throw ApiError(422, "The body must be a JSON object");
                }
            }
            StoreAnswer result;
            std::optional<Answer> throttled;
            std::optional<std::string> deviceCookie;
            if (route == "POST /auth/signup") {
                result = store_->signup(body);
            } else if (route == "POST /auth/login") {
                const std::string account =
                    store::lowered(store::trimmed(store::requiredText(body, "email")));
                store::requiredText(body, "password");
                const std::string address = clientAddress(&request);
                std::optional<std::string> device;
                if (const auto cookie = DeviceCookies::fromCookieHeader(request.get_header_value("Cookie"))) {
                    device = cookies_->deviceOf(*cookie, account);
                }
                if (const auto refusal = throttle_->attempt(account, address, device)) {
                    throttled = throttledAnswer(*refusal);
                    HttpListener::holdAnswer(std::min<std::chrono::milliseconds>(options_.throttledAnswerHold,
                                                                                 refusal->retryAfter));
                } else {
                    result = store_->login(body);
                    throttle_->succeeded(account, address, device);
                    // The device's cookie, renewed: its next sign-ins are its own, whoever else guesses.
                    deviceCookie = std::string(DeviceCookies::kName) + "=" + cookies_->issue(account, device) +
                                   "; Path=/auth/login; Max-Age=" +
                                   std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                                                      DeviceCookies::kValidFor)
                                                      .count()) +
                                   "; HttpOnly; SameSite=Strict";
                }
            } else if (route == "POST /auth/register") {
                result = store_->registerOrganisation(body);
            } else if (route == "POST /auth/devices") {
                result = store_->registerDevice(caller, body);
            } else if (route == "POST /auth/select-company") {
                result = store_->selectCompany(caller, body);
            } else if (route == "GET /auth/account") {
                result = store_->accountInfo(caller);
            } else if (route == "POST /auth/change-password") {
                result = store_->changePassword(caller, body);
            } else if (route == "POST /auth/join/request") {
                result = store_->joinByInn(caller, body);
            } else if (route == "POST /auth/join/invite") {
                result = store_->joinByInvite(caller, body);
            } else if (route == "POST /auth/companies") {
                result = store_->createCompany(caller, body);
            } else if (route == "POST /auth/company/profile") {
                result = store_->updateCompanyProfile(caller, body);
            } else if (route == "POST /auth/company/logo") {
                result = store_->setCompanyLogo(caller, body);
            } else if (route == "POST /auth/company/logo/delete") {
                result = store_->clearCompanyLogo(caller);
            } else if (route == "POST /auth/documents/{id}/send-for-approval") {
                result = store_->sendForApproval(caller, parameter);
            } else if (route == "GET /auth/documents/pending-review") {
                result = store_->pendingReview(caller);
            } else if (route == "POST /auth/documents/{id}/review") {
                result = store_->decideReview(caller, parameter, body);
            } else if (route == "POST /sync/push") {
                result = store_->push(caller, body);
            } else if (route == "POST /sync/pull") {
                result = store_->pull(caller, body);
            } else if (route == "GET /sync/owned-document-ids") {
                result = store_->ownedDocumentIds(caller);
            }
            if (throttled) {
                answer = std::move(*throttled);
            } else if (route == "HEAD /blobs/{hash}") {
                answer = {
                    store_->blobExists(caller, parameter) ? 200 : 404, "", "application/octet-stream", {}};
            } else if (route == "GET /blobs/{hash}") {
                if (fault && (fault->rewrite || fault->cutAfterBytes)) {
                    answer = {200, store_->readBlob(caller, parameter), "application/octet-stream", {}};
                } else {
                    blob = store_->openBlob(caller, parameter);
                    answer = {200, "", "application/octet-stream", {}};
                }
            } else if (route == "PUT /blobs/{hash}") {
                const int status = upload != nullptr ? store_->putBlob(caller, parameter, *upload)
                                                     : store_->putBlob(caller, parameter, std::string());
                answer = jsonAnswer(status, Json{{"hash", parameter}});
            } else if (result.text) {
                answer = {result.status, std::move(*result.text), "application/json", {}};
            } else {
                answer = jsonAnswer(result.status, result.body);
            }
            if (deviceCookie) {
                answer.headers.emplace_back("Set-Cookie", *deviceCookie);
            }
        } catch (const ApiError& error) {
            answer = detailAnswer(error.status(), error.detail());
        } catch (const nlohmann::json::exception&) {
            // Its text may quote the body: only the route is logged.
            if (options_.log) {
                options_.log(route + " failed on a JSON value");
            }
            answer = detailAnswer(500, "Internal server error");
        } catch (const std::exception& error) {
            if (options_.log) {
                options_.log(route + " failed: " + error.what());
            }
            answer = detailAnswer(500, "Internal server error");
        }
    }
    if (fault && fault->rewrite) {
        answer.body = fault->rewrite(answer.body);
    }

    response.status = answer.status;
    for (const auto& [name, value] : answer.headers) {
        response.set_header(name, value);
    }
    if (fault && fault->status) {
        for (const auto& [name, value] : fault->headers) {
            response.set_header(name, value);
        }
    }
    if (request.method == "HEAD") {
        // No body; only the status matters.
    } else if (blob && answer.status == 200) {
        // Sent in pieces straight from the open file, never held whole.
        response.set_content_provider(
            blob->size, answer.contentType,
            [file = *blob, piece = std::make_shared<std::string>(256 * 1024, '\0')](
                std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                ssize_t n = -1;
                do {
                    n = ::pread(*file.fd, piece->data(), std::min(length, piece->size()),
                                static_cast<off_t>(offset));
                } while (n < 0 && errno == EINTR);
                // A file that shrank under the answer: the connection closes short of the announced length.
                return n > 0 && sink.write(piece->data(), static_cast<std::size_t>(n));
            });
    } else if (fault && fault->cutAfterBytes) {
        auto content = std::make_shared<std::string>(std::move(answer.body));
        const std::size_t cut = *fault->cutAfterBytes;
        response.set_content_provider(
            content->size(), answer.contentType,
            [content, cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                if (offset >= cut) {
                    return false;  // closes the connection before the announced length
                }
                const std::size_t end = std::min(offset + length, cut);
                sink.write(content->data() + offset, end - offset);
                return true;
            });
    } else {
        response.set_content(answer.body, answer.contentType);
    }

    finish(&request, requestBody, route, segments, answer.status, started);
}

void SyncServer::handle(const void* requestPointer, void* responsePointer) {
    const auto& request = *static_cast<const httplib::Request*>(requestPointer);
    auto& response = *static_cast<httplib::Response*>(responsePointer);
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string> segments = pathSegments(request.target);
    const auto matched = matchRoute(request.method, segments);
    const std::optional<std::string> knownRoute =
        matched ? std::optional<std::string>(matched->first) : std::nullopt;
    const std::string route = matched ? matched->first : request.method + " (unknown)";
    std::string body;
    // The share of the in-memory body budget this request holds, until its answer is made.
    std::size_t held = 0;
    struct Release {
        SyncServer& server;
        std::size_t& held;
        ~Release() { server.giveBodyBytes(held); }
    } release{*this, held};
    const auto take = [&](std::size_t total) {
        if (total > held) {
            takeBodyBytes(total - held);
            held = total;
        }
    };
    // A blob's body goes to a file as it arrives; only a piece at a time is in memory.
    const bool toDisk = route == "PUT /blobs/{hash}";
    std::unique_ptr<BlobUpload> upload;
    bool recorded = false;
    {
        std::lock_guard lock(mutex_);
        recorded = recording_;
    }
    try {
        const std::optional<std::string> head = HttpListener::takeRequestHead();
        if (!head) {
            throw ApiError(400, "Malformed request");
        }
        const BodyFraming framing = requestFraming(*head);
        const std::uint64_t limit = bodyLimit(options_, knownRoute);
        // Nobody without a session makes the server take in a large body.
        const auto checkSession = [&] {
            if (matched && !isOpenRoute(route)) {
                store_->authenticate(bearerToken(request));
            }
        };
        httplib::Stream* stream = HttpListener::requestStream();
        if (stream == nullptr) {
            throw ApiError(400, "Malformed request");
        }
        readRequestBody(
            *stream, framing, limit, kBodyReadBeforeSession, checkSession,
            [&](std::uint64_t total) {
                if (!toDisk) {
                    take(static_cast<std::size_t>(total));
                    body.reserve(static_cast<std::size_t>(total));
                }
            },
            [&](const char* data, std::size_t size) {
                if (!toDisk) {
                    body.append(data, size);
                    return;
                }
                if (!upload) {
                    // Nobody who may not store this blob makes the server write a byte of it.
                    const Caller caller = store_->authenticate(bearerToken(request));
                    if (caller.mustChangePassword) {
                        throw ApiError(403, "Change the temporary password first");
                    }
                    take(kUploadPieceBytes);
                    upload = store_->beginBlobUpload(caller, matched->second);
                }
                upload->write(data, size);
                // A recording keeps what a small upload carried (recording is for tests).
                if (recorded && body.size() + size <= kRecordedUploadBytes) {
                    body.append(data, size);
                } else {
                    recorded = false;
                    body.clear();
                }
            });
        HttpListener::bodyRead();
        if (!toDisk && matched && !takesNoBody(route)) {
            // What the body may take once read, beside its text.
            take(body.size() + treeAllowance(body.size()));
        }
    } catch (const ApiError& refusal) {
        // The rest of the connection cannot be trusted to start a new request: it closes after the answer.
        const Answer answer = detailAnswer(refusal.status(), refusal.detail());
        response.status = answer.status;
        if (refusal.status() == 503) {
            response.set_header("Retry-After", "5");
        }
        response.set_header("Connection", "close");
        response.set_content(answer.body, answer.contentType);
        HttpListener::closeAfterThisRequest();
        finish(&request, std::string(), route, segments, answer.status, started);
        giveBack(body, held);
        return;
    }
    serve(&request, body, upload.get(), &response);
    giveBack(body, held);
}

void SyncServer::giveBack(std::string& body, std::size_t held) {
    std::string().swap(body);
    // The server keeps freed memory for the next requests (tuneMemoryForServing), but what one large body
    // and its tree took would stay with the thread's heap for good: handed back once the request is done.
    if (held >= kGiveBackAfterBytes) {
        ::malloc_trim(0);
    }
}

void SyncServer::finish(const void* requestPointer, const std::string& body, const std::string& route,
                        const std::vector<std::string>& segments, int status,
                        std::chrono::steady_clock::time_point started) {
    const auto& request = *static_cast<const httplib::Request*>(requestPointer);
    if (options_.log) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        options_.log(route + " " + std::to_string(status) + " " + std::to_string(elapsed.count()) + " ms");
    }
    std::lock_guard lock(mutex_);
    if (recording_) {
        static const std::set<std::string> pseudoHeaders = {"remote_addr", "remote_port", "local_addr",
                                                            "local_port"};
        RecordedRequest record{request.method, request.target, route, segments, {}, body, status};
        for (const auto& [name, value] : request.headers) {
            if (pseudoHeaders.count(lowered(name)) == 0) {
                record.headers.emplace(lowered(name), value);
            }
        }
        requests_.push_back(std::move(record));
    }
}

}  // namespace tobrin::server
