#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "features/sync/peer/data/peer_http_module.h"

namespace tobrin {

// The peer host's side of the HTTP module (libtobrin_peer_http.so): its functions, bound when access is
// first opened, the request, answer and body as the host's routes see them, and the small helpers the
// routes share to read and write JSON.

// The HTTP module's functions, bound when access is first opened.
struct PeerHttpApi {
    decltype(&tobrin_peer_http_create) create = nullptr;
    decltype(&tobrin_peer_http_destroy) destroy = nullptr;
    decltype(&tobrin_peer_http_serve) serve = nullptr;
    decltype(&tobrin_peer_http_method) method = nullptr;
    decltype(&tobrin_peer_http_path) path = nullptr;
    decltype(&tobrin_peer_http_header) header = nullptr;
    decltype(&tobrin_peer_http_read) read = nullptr;
    decltype(&tobrin_peer_http_status) status = nullptr;
    decltype(&tobrin_peer_http_set_status) setStatus = nullptr;
    decltype(&tobrin_peer_http_set_header) setHeader = nullptr;
    decltype(&tobrin_peer_http_set_content) setContent = nullptr;
    decltype(&tobrin_peer_http_body) body = nullptr;
    decltype(&tobrin_peer_http_clear_body) clearBody = nullptr;
    decltype(&tobrin_peer_http_set_provider) setProvider = nullptr;
    decltype(&tobrin_peer_http_sink_write) sinkWrite = nullptr;
};

const PeerHttpApi& peerHttp();

// Hands one piece to a PieceWriter (the module's callback form).
int receivePiece(void* context, const char* data, size_t size);

// Takes a piece of a body or of a streamed answer; false stops.
using PieceWriter = std::function<bool(const char* data, size_t size)>;

// The request being served, as the module gives it.
class PeerHttpRequest {
  public:
    explicit PeerHttpRequest(const TobrinPeerHttpRequest* request)
        : method(peerHttp().method(request)), path(peerHttp().path(request)), request_(request) {}

    bool hasHeader(const char* name) const { return peerHttp().header(request_, name) != nullptr; }
    // The header's value, empty when there is none.
    std::string header(const char* name) const {
        const char* value = peerHttp().header(request_, name);
        return value != nullptr ? std::string(value) : std::string();
    }

    const std::string method;
    const std::string path;

  private:
    const TobrinPeerHttpRequest* request_;
};

// Its answer.
class PeerHttpResponse {
  public:
    explicit PeerHttpResponse(TobrinPeerHttpResponse* response) : response_(response) {}

    int status() const { return peerHttp().status(response_); }
    void setStatus(int status) { peerHttp().setStatus(response_, status); }
    void setHeader(const char* name, const std::string& value) {
        peerHttp().setHeader(response_, name, value.c_str());
    }
    void setContent(const std::string& body, const char* contentType) {
        peerHttp().setContent(response_, body.data(), body.size(), contentType);
    }
    QByteArray body() const {
        size_t size = 0;
        const char* data = peerHttp().body(response_, &size);
        return QByteArray(data, static_cast<qsizetype>(size));
    }
    void clearBody() { peerHttp().clearBody(response_); }
    // An answer of `length` bytes, written piece by piece: `provide(offset, length, write)`.
    using Provider = std::function<bool(size_t offset, size_t length, const PieceWriter& write)>;
    void setContentProvider(size_t length, const char* contentType, Provider provide) {
        peerHttp().setProvider(
            response_, length, contentType,
            [](void* context, size_t offset, size_t size, TobrinPeerHttpSink* sink) {
                const PieceWriter write = [sink](const char* data, size_t count) {
                    return peerHttp().sinkWrite(sink, data, count) != 0;
                };
                try {
                    return (*static_cast<Provider*>(context))(offset, size, write) ? 1 : 0;
                } catch (...) {
                    return 0;
                }
            },
            new Provider(std::move(provide)), [](void* context) { delete static_cast<Provider*>(context); });
    }

  private:
    TobrinPeerHttpResponse* response_;
};

// The body of a request, read on demand.
class PeerHttpReader {
  public:
    explicit PeerHttpReader(TobrinPeerHttpReader* reader) : reader_(reader) {}
    // True when the body arrived whole; `receive` must not throw.
    bool read(const PieceWriter& receive) const {
        return peerHttp().read(reader_, receivePiece, const_cast<PieceWriter*>(&receive)) != 0;
    }

  private:
    TobrinPeerHttpReader* reader_;
};

// One server of the module, its handlers calling back into the host. Nothing thrown by them reaches the
// module: what escapes becomes a 500, as a request that failed inside the server.
class PeerHttpServer {
  public:
    using BeforeBody = std::function<bool(const PeerHttpRequest&, PeerHttpResponse&)>;
    using WithBody = std::function<void(const PeerHttpRequest&, PeerHttpResponse&, const PeerHttpReader&)>;

    PeerHttpServer(BeforeBody beforeBody, WithBody withBody, size_t payloadMax)
        : beforeBody_(std::move(beforeBody)), withBody_(std::move(withBody)) {
        const TobrinPeerHttpHandlers handlers{this, &PeerHttpServer::onBeforeBody, &PeerHttpServer::onWithBody};
        server_ = peerHttp().create(&handlers, payloadMax);
        if (server_ == nullptr) {
            throw StateError("Cannot make the local sync server");
        }
    }
    ~PeerHttpServer() { peerHttp().destroy(server_); }
    PeerHttpServer(const PeerHttpServer&) = delete;
    PeerHttpServer& operator=(const PeerHttpServer&) = delete;

    // Serves the next request of a connection: whether the connection may carry another after it.
    bool serve(const TobrinPeerHttpStream& stream) {
        return peerHttp().serve(server_, &stream) == kTobrinPeerHttpServedOpen;
    }

  private:
    static void failed(PeerHttpResponse& response) {
        std::string what = "UNKNOWN";
        try {
            throw;
        } catch (const std::exception& error) {
            what = error.what();
        } catch (...) {
        }
        response.setStatus(500);
        response.setHeader("EXCEPTION_WHAT", what);
    }
    static int onBeforeBody(void* context, const TobrinPeerHttpRequest* request, TobrinPeerHttpResponse* response) {
        PeerHttpResponse answer(response);
        try {
            return static_cast<PeerHttpServer*>(context)->beforeBody_(PeerHttpRequest(request), answer)
                       ? kTobrinPeerHttpHandled
                       : kTobrinPeerHttpUnhandled;
        } catch (...) {
            failed(answer);
            return kTobrinPeerHttpHandled;
        }
    }
    static void onWithBody(void* context, const TobrinPeerHttpRequest* request, TobrinPeerHttpResponse* response,
                           TobrinPeerHttpReader* reader) {
        PeerHttpResponse answer(response);
        try {
            static_cast<PeerHttpServer*>(context)->withBody_(PeerHttpRequest(request), answer, PeerHttpReader(reader));
        } catch (...) {
            failed(answer);
        }
    }

    BeforeBody beforeBody_;
    WithBody withBody_;
    TobrinPeerHttp* server_ = nullptr;
};

// A body longer than its route allows: refused with 413.
class BodyTooLarge : public AppError {
  public:
    BodyTooLarge() : AppError("The request body is too large") {}
    explicit BodyTooLarge(const char* reason) : AppError(reason) {}
};

// A file upload the session did not announce, or announced and took already: refused with 409.
// The bytes of a request body stopped coming (or came slower than any link worth an exchange) before
// it was whole.
class BodyStalled : public AppError {
  public:
    BodyStalled() : AppError("The request body stopped arriving before it was whole") {}
};

class UploadNotAnnounced : public AppError {
  public:
    UploadNotAnnounced() : AppError("The file was not announced") {}
};

void send(PeerHttpResponse& response, int status, const Json& body);
void sendError(PeerHttpResponse& response, int status, const QString& text);
// Header names are found without regard to case (the module's headers), and the coding's name likewise.
bool isChunked(const PeerHttpRequest& request);
// Whether a body follows the head: a length other than 0, or any transfer coding.
bool hasBody(const PeerHttpRequest& request);
qint64 declaredLength(const PeerHttpRequest& request);
QStringList textList(const Json& body, const char* key);
Json jsonList(const QStringList& texts);
QByteArray hexOf(const Json& body, const char* key);
std::optional<QString> textOf(const Json& body, const char* key);

}  // namespace tobrin
