/*
 * Sends one HTTP request at a time per call, blocking the calling thread until libcurl has the
 * whole answer. send() checks the address, loads libcurl on first use, sets up a fresh easy handle
 * and runs it; during the run libcurl calls back into the functions here to store headers and
 * body, read an upload and look at the abort flag. The callbacks can't throw through libcurl, so
 * they leave marks in a BodySink, which send() turns into typed exceptions afterwards. Handles are
 * per request, while connections and name lookups are shared by the process.
 */
#include "platform/http/http_client.h"

#include <QFile>
#include <QHostAddress>

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "platform/runtime/runtime_library.h"

namespace tobrin {

namespace {

// libcurl (and the TLS, name-resolution and compression libraries it brings) is opened at the first
// request, not when the application starts: the header gives the types, the functions come from here.
#define TOBRIN_CURL_FUNCTIONS(F)                  \
    F(globalInit, curl_global_init)               \
    F(shareInit, curl_share_init)                 \
    F(shareSetopt, curl_share_setopt)             \
    F(easyInit, curl_easy_init)                   \
    F(easySetopt, curl_easy_setopt)               \
    F(easyGetinfo, curl_easy_getinfo)             \
    F(easyPerform, curl_easy_perform)             \
    F(easyCleanup, curl_easy_cleanup)             \
    F(easyStrerror, curl_easy_strerror)           \
    F(slistAppend, curl_slist_append)             \
    F(slistFreeAll, curl_slist_free_all)

struct Curl {
// decltype takes just the type from the header and does not use the function, so no link-time
// dependency on libcurl arises.
#define TOBRIN_CURL_MEMBER(member, function) decltype(&::function) member = nullptr;
    TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_MEMBER)
#undef TOBRIN_CURL_MEMBER
};

// The functions, with libcurl initialised once. StateError when the library cannot be loaded.
const Curl& curlApi() {
    // A function-local static is initialised once even when several threads make the first request
    // together.
    static RuntimeLibrary library("libcurl.so.4", "HTTP requests");
    return loadOnce<Curl>(library, [](RuntimeLibrary& from, Curl& api) {
// The function name becomes the symbol to look up: the easyInit member is bound to
// "curl_easy_init". Adding a function to the list above is enough to declare and bind it.
#define TOBRIN_CURL_BIND(member, function) from.bind(api.member, #function);
        TOBRIN_CURL_FUNCTIONS(TOBRIN_CURL_BIND)
#undef TOBRIN_CURL_BIND
        if (api.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            throw StateError("HTTP requests are not available: libcurl could not be initialised");
        }
    });
}

// Open connections are kept in one cache that every request of the process shares, so a sync cycle's
// requests to one server reuse a connection instead of opening one each. libcurl asks for a lock around
// each use of the shared data.
class SharedConnections {
  public:
    SharedConnections() : share_(curlApi().shareInit()) {
        const Curl& api = curlApi();
        // The lock callbacks and their user data are set before the kinds of data to share are
        // chosen.
        api.shareSetopt(share_, CURLSHOPT_LOCKFUNC, lock);
        api.shareSetopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        api.shareSetopt(share_, CURLSHOPT_USERDATA, this);
        api.shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        api.shareSetopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static CURLSH* handle() {
        // Created with new and not deleted, so no destructor runs at exit while another thread may
        // still be in a transfer.
        static SharedConnections* instance = new SharedConnections();  // lives until the process ends
        return instance->share_;
    }

  private:
    // Each kind of data has its own mutex, so a name lookup does not hold up the connection cache.
    // The access mode is ignored: readers lock exclusively too.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[index(data)].unlock();
    }
    // The remainder keeps the index inside mutexes_ even for a value past the last kind known to
    // the header.
    static size_t index(curl_lock_data data) { return static_cast<size_t>(data) % kLocks; }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::mutex mutexes_[kLocks];
};

// The receive buffer of a transfer whose body is handed on piece by piece: a file is read from the socket
// in a few large reads instead of one read and one poll for every 16 KiB (libcurl's default; the writer
// is still called with at most 16 KiB at a time). 512 KiB is the largest every supported libcurl takes.
constexpr long kStreamedBodyBufferBytes = 512L * 1024;

// Where the body goes and how much of it may come.
struct BodySink {
    QByteArray* body;
    qint64 limit;  // zero: none
    bool tooLong = false;
    CURL* curl = nullptr;
    // Points at the request's function, which may itself be empty; then the body is collected in
    // memory.
    const std::function<bool(const char*, qint64)>* writer = nullptr;
    // Counts the bytes offered to the writer, since body stays empty while streaming and its size
    // can't be used for the limit.
    qint64 written = 0;
    bool refused = false;
};

// Returning less than was offered makes libcurl stop the transfer, so tooLong and refused are set
// first to tell send() why.
size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (sink->writer != nullptr && *sink->writer) {
        long status = 0;
        curlApi().easyGetinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        // Just a 200 answer goes to the writer. The body of an error answer falls through to
        // memory, so it doesn't end up in the caller's file and can still be read from the
        // response.
        if (status == 200) {
            // With a limit of 100 and 90 written, a piece of 10 passes and one of 11 is refused
            // whole, before the writer sees any of it.
            if (sink->limit > 0 && sink->written + bytes > sink->limit) {
                sink->tooLong = true;
                return 0;
            }
            sink->written += bytes;
            if (!(*sink->writer)(data, bytes)) {
                sink->refused = true;
                return 0;
            }
            return size * count;
        }
    }
    if (sink->limit > 0 && sink->body->size() + bytes > sink->limit) {
        sink->tooLong = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    sink->body->append(data, static_cast<qsizetype>(bytes));
    return size * count;
}

// libcurl calls this once per header line. Lines without a name, such as the blank one at the end,
// are skipped, and so are new ones once 200 are kept; the full size is still returned, as anything
// else would end the transfer.
size_t keepHeader(char* data, size_t size, size_t count, void* target) {
    auto* headers = static_cast<std::vector<std::pair<QByteArray, QByteArray>>*>(target);
    const QByteArray line(data, static_cast<qsizetype>(size * count));
    const qsizetype colon = line.indexOf(':');
    if (line.startsWith("HTTP/")) {
        headers->clear();  // a new answer (after an interim one) starts its own list
    } else if (colon > 0 && headers->size() < 200) {
        headers->emplace_back(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    return size * count;
}

size_t readBodyFile(char* target, size_t size, size_t count, void* source) {
    const qint64 read = static_cast<QFile*>(source)->read(target, static_cast<qint64>(size * count));
    // Zero at the end of the file tells libcurl the upload is complete; a read error must abort
    // instead, or it would look like that end.
    return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
}

// A nonzero result makes libcurl stop with CURLE_ABORTED_BY_CALLBACK. A client made without a flag
// passes null here and can't be cancelled.
int checkAbort(void* flag, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* abort = static_cast<const std::atomic_bool*>(flag);
    return abort != nullptr && abort->load() ? 1 : 0;
}

QString describe(const HttpRequest& request) {
    // Scheme, host, port and path: the query is left out of messages.
    return QString::fromLatin1(request.method) + QLatin1Char(' ') +
           request.url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo |
                                QUrl::FullyEncoded);
}

// Owns the easy handle and its header list, so both are released on every way out of send(),
// exceptions included. api is declared first because initialising curl uses it.
struct CurlHandle {
    const Curl& api;
    CURL* curl = api.easyInit();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        api.slistFreeAll(headers);
        api.easyCleanup(curl);
    }
};

}  // namespace

// The name must be given in lower case, as keepHeader stores it. The first match wins when a
// header is repeated, and a missing header looks the same as an empty one.
QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

HttpClient::HttpClient(std::shared_ptr<std::atomic_bool> abortFlag) : abortFlag_(std::move(abortFlag)) {}

bool HttpClient::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

// Returns quietly when the address may be used. The last argument of the exception separates the
// two refusals: false for a malformed address, true for a well-formed one whose scheme is not
// allowed.
void HttpClient::checkUrlAllowed(const QUrl& url, bool plainHttpOnNetwork) {
    if (!url.isValid() || url.host().isEmpty()) {
        const QString address = url.toString(QUrl::RemoveUserInfo);
        throw InvalidServerAddress(QStringLiteral("Not a valid server address: %1").arg(address), address, false);
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return;
    }
    if (scheme == QLatin1String("http") && (plainHttpOnNetwork || isLoopbackHost(url.host()))) {
        return;
    }
    const QString address = url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery);
    throw InvalidServerAddress(
        QStringLiteral("Only https addresses, or http on this computer, are allowed: %1").arg(address), address,
        true);
}

// Any HTTP status, 404 or 500 included, is a normal return; exceptions stand for requests that
// could not be made or answers that could not be received in full.
HttpResponse HttpClient::send(const HttpRequest& request) const {
    checkUrlAllowed(request.url, request.plainHttpOnNetwork);
    // A client already cancelled stops before loading the library or opening a connection; later
    // cancellation is noticed by checkAbort.
    if (abortFlag_ && abortFlag_->load()) {
        throw TransportError(QStringLiteral("%1: cancelled").arg(describe(request)));
    }
    const Curl* loaded = nullptr;
    try {
        // A library that can't be loaded is reported as a TransportError, so callers meet it like
        // any other failed request.
        loaded = &curlApi();
    } catch (const StateError& error) {
        throw TransportError(QStringLiteral("%1: %2").arg(describe(request), error.message()));
    }
    const Curl& api = *loaded;
    CurlHandle handle{api};
    CURL* curl = handle.curl;
    if (curl == nullptr) {
        throw TransportError(QStringLiteral("%1: no HTTP handle").arg(describe(request)));
    }
    const QByteArray url = request.url.toEncoded();
    HttpResponse response;
    // libcurl writes here during the transfer. Starting zeroed lets the first character show
    // whether it wrote anything.
    char errorText[CURL_ERROR_SIZE] = {0};

    // easySetopt is variadic and converts nothing: numbers must be passed as long (0L, 1L) or
    // curl_off_t, exactly as each option expects.
    api.easySetopt(curl, CURLOPT_URL, url.constData());
    api.easySetopt(curl, CURLOPT_SHARE, SharedConnections::handle());
#if LIBCURL_VERSION_NUM >= 0x075500
    api.easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    api.easySetopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    // A redirect is returned to the caller as the answer, because its target has not been through
    // checkUrlAllowed.
    api.easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    api.easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    api.easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps "/../" and "/./" in the path as given, where libcurl would otherwise resolve them
    // before sending.
    api.easySetopt(curl, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for its timeouts, which don't suit a process with several
    // threads.
    api.easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    api.easySetopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (request.plainHttpOnNetwork || isLoopbackHost(request.url.host())) {
        api.easySetopt(curl, CURLOPT_NOPROXY, "*");  // a proxy never carries requests to this computer
    }
    // The limit covers the whole transfer, not just the wait for an answer. Zero means no overall
    // limit, and libcurl's own default for connecting.
    api.easySetopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    api.easySetopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    // Gives up when less than one byte a second arrives for this long. libcurl counts whole
    // seconds, so the time is rounded up: 1500 ms becomes 2 s. It ends as a TimeoutError, like the
    // overall limit.
    if (request.stallTimeout.count() > 0) {
        api.easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        api.easySetopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<qint64>(1, (request.stallTimeout.count() + 999) / 1000)));
    }
    if (request.bodyWriter) {
        // A streamed body (a file) is read in large pieces: each read costs a system call and a poll,
        // whatever its size.
        api.easySetopt(curl, CURLOPT_BUFFERSIZE, kStreamedBodyBufferBytes);
    }
    api.easySetopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    BodySink sink{&response.body, request.maxBodyBytes};
    sink.curl = curl;
    // Set even when the function is empty, which is why appendBody tests both the pointer and the
    // function.
    sink.writer = &request.bodyWriter;
    api.easySetopt(curl, CURLOPT_WRITEDATA, &sink);
    api.easySetopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    api.easySetopt(curl, CURLOPT_HEADERDATA, &response.headers);
    // Lets libcurl refuse at once an answer whose declared length is over the limit; appendBody's
    // count catches those that declare none.
    if (request.maxBodyBytes > 0) {
        api.easySetopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    }
    // The progress callback, and with it cancellation, runs just when progress is switched on.
    api.easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    api.easySetopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
    api.easySetopt(curl, CURLOPT_XFERINFODATA, abortFlag_.get());

    const QByteArray method = request.method.toUpper();
    // Declared outside the branch so that the file stays open until easyPerform has read it.
    QFile bodyFile(request.bodyFile);
    if (method == "PUT" && !request.bodyFile.isEmpty()) {
        if (!bodyFile.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("%1: cannot read the file to send").arg(describe(request)));
        }
        api.easySetopt(curl, CURLOPT_UPLOAD, 1L);
        api.easySetopt(curl, CURLOPT_READFUNCTION, readBodyFile);
        api.easySetopt(curl, CURLOPT_READDATA, &bodyFile);
        api.easySetopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyFile.size()));
    } else if (method == "HEAD") {
        // Without this libcurl would wait for a body that an answer to HEAD does not have.
        api.easySetopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT") {
        api.easySetopt(curl, CURLOPT_POST, 1L);
        // libcurl keeps the pointer and does not copy the bytes, so request.body must stay
        // unchanged until the transfer ends. The explicit size below allows zero bytes inside the
        // body.
        api.easySetopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        api.easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (method == "PUT") {
            // An in-memory PUT is sent as a POST with just the verb replaced.
            api.easySetopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        }
    } else if (method != "GET") {
        throw ArgumentError(QStringLiteral("Unsupported HTTP method %1").arg(QString::fromLatin1(method)));
    }

    for (const auto& [name, value] : request.headers) {
        // slistAppend copies the text, so the temporary may go, and returns the head of the list,
        // which has to be stored again.
        handle.headers = api.slistAppend(handle.headers, (name + ": " + value).constData());
    }
    handle.headers = api.slistAppend(handle.headers, "Expect:");  // no 100-continue round trip
    api.easySetopt(curl, CURLOPT_HTTPHEADER, handle.headers);

    const CURLcode code = api.easyPerform(curl);
    // The sink's marks are looked at before the code: a callback that stopped the transfer shows
    // up as a mere write error, which would hide the reason.
    if (sink.refused) {
        throw TransportError(QStringLiteral("%1: the answer could not be kept").arg(describe(request)));
    }
    if (sink.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
        throw AnswerTooLong(QStringLiteral("%1: the answer is longer than %2 bytes")
                                .arg(describe(request))
                                .arg(request.maxBodyBytes));
    }
    if (code != CURLE_OK) {
        // The buffer holds the more precise text when libcurl filled it; otherwise the general
        // text for the code is used.
        const QString reason = QString::fromUtf8(errorText[0] != 0 ? errorText : api.easyStrerror(code));
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT:
                throw TimeoutError(QStringLiteral("%1 timed out: %2").arg(describe(request), reason));
            case CURLE_ABORTED_BY_CALLBACK:
                throw TransportError(QStringLiteral("%1: cancelled").arg(describe(request)));
            case CURLE_URL_MALFORMAT:
            case CURLE_UNSUPPORTED_PROTOCOL:
                throw FormatError(QStringLiteral("%1: %2").arg(describe(request), reason));
            default:
                throw TransportError(QStringLiteral("%1 failed: %2").arg(describe(request), reason));
        }
    }
    // easyGetinfo writes a long through the pointer, so the status can't be read straight into the
    // int field.
    long status = 0;
    api.easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace tobrin
