#include "platform/http/http_client.h"

#include <QFile>
#include <QHostAddress>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tobrin {

namespace {

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Open connections are kept in one cache that every request of the process shares, so a sync cycle's
// requests to one server reuse a connection instead of opening one each. libcurl asks for a lock around
// each use of the shared data.
class SharedConnections {
  public:
    SharedConnections() : share_(curl_share_init()) {
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static CURLSH* handle() {
        static SharedConnections* instance = new SharedConnections();  // lives until the process ends
        return instance->share_;
    }

  private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[index(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<SharedConnections*>(self)->mutexes_[index(data)].unlock();
    }
    static size_t index(curl_lock_data data) { return static_cast<size_t>(data) % kLocks; }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::mutex mutexes_[kLocks];
};

// Where the body goes and how much of it may come.
struct BodySink {
    QByteArray* body;
    qint64 limit;  // zero: none
    bool tooLong = false;
    CURL* curl = nullptr;
    const std::function<bool(const char*, qint64)>* writer = nullptr;
    qint64 written = 0;
    bool refused = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    auto* sink = static_cast<BodySink*>(target);
    const qint64 bytes = static_cast<qint64>(size * count);
    if (sink->writer != nullptr && *sink->writer) {
        long status = 0;
        curl_easy_getinfo(sink->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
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
    return read < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(read);
}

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

struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

}  // namespace

QByteArray HttpResponse::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key == name) {
            return value;
        }
    }
    return {};
}

HttpClient::HttpClient(std::shared_ptr<std::atomic_bool> abortFlag) : abortFlag_(std::move(abortFlag)) {
    initialiseCurl();
}

bool HttpClient::isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        return true;
    }
    QHostAddress address;
    return address.setAddress(host) && address.isLoopback();
}

void HttpClient::checkUrlAllowed(const QUrl& url, bool plainHttpOnNetwork) {
    if (!url.isValid() || url.host().isEmpty()) {
        throw FormatError(
            QStringLiteral("Not a valid server address: %1").arg(url.toString(QUrl::RemoveUserInfo)));
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) {
        return;
    }
    if (scheme == QLatin1String("http") && (plainHttpOnNetwork || isLoopbackHost(url.host()))) {
        return;
    }
    throw FormatError(QStringLiteral("Only https addresses, or http on this computer, are allowed: %1")
                          .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery)));
}

HttpResponse HttpClient::send(const HttpRequest& request) const {
    checkUrlAllowed(request.url, request.plainHttpOnNetwork);
    if (abortFlag_ && abortFlag_->load()) {
        throw TransportError(QStringLiteral("%1: cancelled").arg(describe(request)));
    }
    CurlHandle handle;
    CURL* curl = handle.curl;
    if (curl == nullptr) {
        throw TransportError(QStringLiteral("%1: no HTTP handle").arg(describe(request)));
    }
    const QByteArray url = request.url.toEncoded();
    HttpResponse response;
    char errorText[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_SHARE, SharedConnections::handle());
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS, CURLPROTO_HTTP | CURLPROTO_HTTPS);
#endif
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    if (request.plainHttpOnNetwork || isLoopbackHost(request.url.host())) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");  // a proxy never carries requests to this computer
    }
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
    if (request.stallTimeout.count() > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<qint64>(1, (request.stallTimeout.count() + 999) / 1000)));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
    BodySink sink{&response.body, request.maxBodyBytes};
    sink.curl = curl;
    sink.writer = &request.bodyWriter;
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &response.headers);
    if (request.maxBodyBytes > 0) {
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));
    }
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, checkAbort);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abortFlag_.get());

    const QByteArray method = request.method.toUpper();
    QFile bodyFile(request.bodyFile);
    if (method == "PUT" && !request.bodyFile.isEmpty()) {
        if (!bodyFile.open(QIODevice::ReadOnly)) {
            throw StateError(QStringLiteral("%1: cannot read the file to send").arg(describe(request)));
        }
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBodyFile);
        curl_easy_setopt(curl, CURLOPT_READDATA, &bodyFile);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodyFile.size()));
    } else if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST" || method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        if (method == "PUT") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
        }
    } else if (method != "GET") {
        throw ArgumentError(QStringLiteral("Unsupported HTTP method %1").arg(QString::fromLatin1(method)));
    }

    for (const auto& [name, value] : request.headers) {
        handle.headers = curl_slist_append(handle.headers, (name + ": " + value).constData());
    }
    handle.headers = curl_slist_append(handle.headers, "Expect:");  // no 100-continue round trip
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, handle.headers);

    const CURLcode code = curl_easy_perform(curl);
    if (sink.refused) {
        throw TransportError(QStringLiteral("%1: the answer could not be kept").arg(describe(request)));
    }
    if (sink.tooLong || code == CURLE_FILESIZE_EXCEEDED) {
        throw TransportError(QStringLiteral("%1: the answer is longer than %2 bytes")
                                 .arg(describe(request))
                                 .arg(request.maxBodyBytes));
    }
    if (code != CURLE_OK) {
        const QString reason = QString::fromUtf8(errorText[0] != 0 ? errorText : curl_easy_strerror(code));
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
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    return response;
}

}  // namespace tobrin
