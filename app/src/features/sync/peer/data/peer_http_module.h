#pragma once

// The interface of libtobrin_peer_http.so, the module that parses and writes the peer host's HTTP
// requests and answers with cpp-httplib. It is a separate library, opened when access is first opened on
// this device, because cpp-httplib and the libraries it brings (TLS, brotli) would otherwise be loaded and
// initialised at every start. Plain C types only: the module and the application share no C++ objects,
// and no exception crosses between them.
//
// The application owns the connections (PeerHost's listener and workers) and the routes; the module only
// turns the bytes of one connection into a request for the application's handlers and their answer into
// bytes. Every pointer handed to a handler is valid only during that call.

#include <cstddef>

extern "C" {

typedef struct TobrinPeerHttp TobrinPeerHttp;                  // one server: routes, limits
typedef struct TobrinPeerHttpRequest TobrinPeerHttpRequest;    // the request being served
typedef struct TobrinPeerHttpResponse TobrinPeerHttpResponse;  // its answer
typedef struct TobrinPeerHttpReader TobrinPeerHttpReader;      // the request's body, read on demand
typedef struct TobrinPeerHttpSink TobrinPeerHttpSink;          // where a streamed answer's bytes go

// One connection, as the application keeps it. `read` and `write` return the count of bytes, 0 at the
// end, below 0 on failure; the two `is_` functions 1 or 0.
struct TobrinPeerHttpStream {
    void* context;
    int (*isReadable)(void* context);
    int (*isWritable)(void* context);
    long (*read)(void* context, char* target, std::size_t size);
    long (*write)(void* context, const char* data, std::size_t size);
    const char* remoteIp;
    int remotePort;
    int socket;
};

enum {
    kTobrinPeerHttpUnhandled = 0,  // a POST or PUT goes on to `withBody`; anything else is not found
    kTobrinPeerHttpHandled = 1,    // the answer is complete; no byte of a body is read
};

// What tobrin_peer_http_serve did with one request.
enum {
    kTobrinPeerHttpFailed = 0,      // not read or not answered: the connection ends
    kTobrinPeerHttpServed = 1,      // answered; the connection ends
    kTobrinPeerHttpServedOpen = 2,  // answered whole, and the connection may carry the next request
};

// The application's handlers. They never throw.
struct TobrinPeerHttpHandlers {
    void* context;
    // Every request, before any byte of its body is read. One of the codes above.
    int (*beforeBody)(void* context, const TobrinPeerHttpRequest* request, TobrinPeerHttpResponse* response);
    // A POST or PUT left unhandled above; its body is read through `reader`.
    void (*withBody)(void* context, const TobrinPeerHttpRequest* request, TobrinPeerHttpResponse* response,
                     TobrinPeerHttpReader* reader);
};

// Takes a piece of a body; 0 stops the reading.
typedef int (*TobrinPeerHttpReceive)(void* context, const char* data, std::size_t size);
// Writes the piece [offset, offset + length) of a streamed answer (or a part of it) to `sink`; 0 fails.
typedef int (*TobrinPeerHttpProvide)(void* context, std::size_t offset, std::size_t length,
                                     TobrinPeerHttpSink* sink);
// Frees a provider's context once the answer is written or dropped.
typedef void (*TobrinPeerHttpRelease)(void* context);

// A server for `handlers` (copied; its context must outlive the server) taking bodies up to
// `payloadMax` bytes. Null when it cannot be made.
TobrinPeerHttp* tobrin_peer_http_create(const TobrinPeerHttpHandlers* handlers, std::size_t payloadMax);
void tobrin_peer_http_destroy(TobrinPeerHttp* server);
// Serves the next request on `stream`; one of the codes above. The connection stays open only when
// neither side asked to close it (a handler's "Connection: close" among them) and the request's body, if
// any, was read whole by the handler: bytes left unread are never taken for a request.
int tobrin_peer_http_serve(TobrinPeerHttp* server, const TobrinPeerHttpStream* stream);

const char* tobrin_peer_http_method(const TobrinPeerHttpRequest* request);
const char* tobrin_peer_http_path(const TobrinPeerHttpRequest* request);
// The first value of the header `name` (any case), or null when the request has none.
const char* tobrin_peer_http_header(const TobrinPeerHttpRequest* request, const char* name);
// Reads the whole body into `receive`: 1 when it arrived whole, 0 when it was cut short or stopped.
int tobrin_peer_http_read(TobrinPeerHttpReader* reader, TobrinPeerHttpReceive receive, void* context);

int tobrin_peer_http_status(const TobrinPeerHttpResponse* response);
void tobrin_peer_http_set_status(TobrinPeerHttpResponse* response, int status);
void tobrin_peer_http_set_header(TobrinPeerHttpResponse* response, const char* name, const char* value);
void tobrin_peer_http_set_content(TobrinPeerHttpResponse* response, const char* data, std::size_t size,
                                  const char* contentType);
const char* tobrin_peer_http_body(const TobrinPeerHttpResponse* response, std::size_t* size);
void tobrin_peer_http_clear_body(TobrinPeerHttpResponse* response);
// An answer of `length` bytes written piece by piece by `provide`; `release` frees `context` afterwards.
void tobrin_peer_http_set_provider(TobrinPeerHttpResponse* response, std::size_t length,
                                   const char* contentType, TobrinPeerHttpProvide provide, void* context,
                                   TobrinPeerHttpRelease release);
// 1 when the bytes were taken.
int tobrin_peer_http_sink_write(TobrinPeerHttpSink* sink, const char* data, std::size_t size);
}
