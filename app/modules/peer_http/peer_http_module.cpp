// libtobrin_peer_http.so: the HTTP side of the peer host (features/sync/peer/data/peer_http_module.h).
// cpp-httplib parses each request of a connection the application hands over, calls the application's
// handlers and writes their answer.

#include "features/sync/peer/data/peer_http_module.h"

#include <httplib.h>

#include <limits>
#include <memory>
#include <string>

#define TOBRIN_PEER_HTTP_EXPORT extern "C" __attribute__((visibility("default")))

struct TobrinPeerHttpRequest {
    const httplib::Request& request;
};
struct TobrinPeerHttpResponse {
    httplib::Response& response;
};
struct TobrinPeerHttpReader {
    const httplib::ContentReader& reader;
};
struct TobrinPeerHttpSink {
    httplib::DataSink& sink;
};

namespace {

// The application's connection for the parser.
class ApplicationStream final : public httplib::Stream {
  public:
    explicit ApplicationStream(const TobrinPeerHttpStream& stream) : stream_(stream) {}

    bool is_readable() const override { return stream_.isReadable(stream_.context) != 0; }
    bool is_writable() const override { return stream_.isWritable(stream_.context) != 0; }
    ssize_t read(char* target, size_t size) override { return stream_.read(stream_.context, target, size); }
    ssize_t write(const char* data, size_t size) override {
        return stream_.write(stream_.context, data, size);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = stream_.remoteIp != nullptr ? stream_.remoteIp : "";
        port = stream_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "0.0.0.0";
        port = 0;
    }
    socket_t socket() const override { return stream_.socket; }

  private:
    const TobrinPeerHttpStream& stream_;
};

// What the request being served on this thread left behind: whether an answer asked to close the
// connection, and whether a body handed to the application was read whole.
thread_local bool tCloseAsked = false;
thread_local bool tBodyRead = false;

void noteClose(const httplib::Response& response) {
    if (response.get_header_value("Connection") == "close") {
        tCloseAsked = true;
    }
}

// Whether a request says a body follows its head: any transfer coding (its name in any case) or a length
// other than 0. Header names are looked up without regard to case.
bool carriesBody(const httplib::Request& request) {
    return request.has_header("Transfer-Encoding") ||
           (request.has_header("Content-Length") && request.get_header_value("Content-Length") != "0");
}

}  // namespace

struct TobrinPeerHttp final : httplib::Server {
    explicit TobrinPeerHttp(const TobrinPeerHttpHandlers& handlers) : handlers_(handlers) {
        // The library streams a body from a provider only while it believes it listens, which it tells by
        // a listening socket of its own. This server never listens (its connections come from the
        // application): a value that names no socket stands in, and the library never closes it since it
        // never runs.
        svr_sock_ = std::numeric_limits<int>::max();
        set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            TobrinPeerHttpRequest in{request};
            TobrinPeerHttpResponse out{response};
            const bool handled = handlers_.beforeBody(handlers_.context, &in, &out) == kTobrinPeerHttpHandled;
            if (handled && carriesBody(request)) {
                // Answered before its body was read: what follows the head must not be read as a request.
                response.set_header("Connection", "close");
            }
            noteClose(response);
            return handled ? HandlerResponse::Handled : HandlerResponse::Unhandled;
        });
        const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                                     const httplib::ContentReader& reader) {
            TobrinPeerHttpRequest in{request};
            TobrinPeerHttpResponse out{response};
            TobrinPeerHttpReader body{reader};
            tBodyRead = false;
            handlers_.withBody(handlers_.context, &in, &out, &body);
            if (!tBodyRead) {
                // What is left of the body must not be read as a request: the connection ends with this
                // answer.
                response.set_header("Connection", "close");
            }
            noteClose(response);
        };
        Post(".*", withBody);
        Put(".*", withBody);
    }

    int serve(httplib::Stream& stream) {
        bool closed = false;
        tCloseAsked = false;
        if (!process_request(stream, false, closed, nullptr)) {
            return kTobrinPeerHttpFailed;
        }
        return closed || tCloseAsked ? kTobrinPeerHttpServed : kTobrinPeerHttpServedOpen;
    }

  private:
    TobrinPeerHttpHandlers handlers_;
};

TOBRIN_PEER_HTTP_EXPORT TobrinPeerHttp* tobrin_peer_http_create(const TobrinPeerHttpHandlers* handlers,
                                                                std::size_t payloadMax) {
    if (handlers == nullptr || handlers->beforeBody == nullptr || handlers->withBody == nullptr) {
        return nullptr;
    }
    try {
        auto server = std::make_unique<TobrinPeerHttp>(*handlers);
        server->set_payload_max_length(payloadMax);
        return server.release();
    } catch (...) {
        return nullptr;
    }
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_destroy(TobrinPeerHttp* server) {
    delete server;
}

TOBRIN_PEER_HTTP_EXPORT int tobrin_peer_http_serve(TobrinPeerHttp* server,
                                                   const TobrinPeerHttpStream* stream) {
    if (server == nullptr || stream == nullptr) {
        return 0;
    }
    try {
        ApplicationStream connection(*stream);
        return server->serve(connection);
    } catch (...) {
        return kTobrinPeerHttpFailed;  // the connection simply ends
    }
}

TOBRIN_PEER_HTTP_EXPORT const char* tobrin_peer_http_method(const TobrinPeerHttpRequest* request) {
    return request->request.method.c_str();
}

TOBRIN_PEER_HTTP_EXPORT const char* tobrin_peer_http_path(const TobrinPeerHttpRequest* request) {
    return request->request.path.c_str();
}

TOBRIN_PEER_HTTP_EXPORT const char* tobrin_peer_http_header(const TobrinPeerHttpRequest* request,
                                                            const char* name) {
    const auto found = request->request.headers.find(name);
    return found != request->request.headers.end() ? found->second.c_str() : nullptr;
}

TOBRIN_PEER_HTTP_EXPORT int tobrin_peer_http_read(TobrinPeerHttpReader* reader, TobrinPeerHttpReceive receive,
                                                  void* context) {
    try {
        const bool whole =
            reader->reader([&](const char* data, size_t size) { return receive(context, data, size) != 0; });
        tBodyRead = whole;
        return whole ? 1 : 0;
    } catch (...) {
        tBodyRead = false;
        return 0;
    }
}

TOBRIN_PEER_HTTP_EXPORT int tobrin_peer_http_status(const TobrinPeerHttpResponse* response) {
    return response->response.status;
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_set_status(TobrinPeerHttpResponse* response, int status) {
    response->response.status = status;
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_set_header(TobrinPeerHttpResponse* response, const char* name,
                                                         const char* value) {
    response->response.set_header(name, value);
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_set_content(TobrinPeerHttpResponse* response, const char* data,
                                                          std::size_t size, const char* contentType) {
    response->response.set_content(data, size, contentType);
}

TOBRIN_PEER_HTTP_EXPORT const char* tobrin_peer_http_body(const TobrinPeerHttpResponse* response,
                                                          std::size_t* size) {
    *size = response->response.body.size();
    return response->response.body.data();
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_clear_body(TobrinPeerHttpResponse* response) {
    response->response.body.clear();
}

TOBRIN_PEER_HTTP_EXPORT void tobrin_peer_http_set_provider(TobrinPeerHttpResponse* response,
                                                           std::size_t length, const char* contentType,
                                                           TobrinPeerHttpProvide provide, void* context,
                                                           TobrinPeerHttpRelease release) {
    // The library copies the provider; the context is released once, when the last copy goes.
    std::shared_ptr<void> owned(context, [release](void* held) {
        if (release != nullptr) {
            release(held);
        }
    });
    response->response.set_content_provider(
        length, contentType, [owned, provide](size_t offset, size_t size, httplib::DataSink& sink) {
            TobrinPeerHttpSink out{sink};
            return provide(owned.get(), offset, size, &out) != 0;
        });
}

TOBRIN_PEER_HTTP_EXPORT int tobrin_peer_http_sink_write(TobrinPeerHttpSink* sink, const char* data,
                                                        std::size_t size) {
    return sink->sink.write(data, size) ? 1 : 0;
}
