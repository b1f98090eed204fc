#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tobrin::server {

class ServerStore;
class RoutedHttpServer;
class HttpListener;
class LoginThrottle;
class DeviceCookies;
class BlobUpload;

// One request as the server received it (kept only while recording is on: it holds bodies and tokens).
struct RecordedRequest {
    std::string method;
    std::string target;                 // path and query exactly as sent
    std::string route;                  // "POST /auth/documents/{id}/review"
    std::vector<std::string> segments;  // the path's segments, percent-decoded one by one
    std::multimap<std::string, std::string> headers;
    std::string body;
    int status = 0;

    std::optional<std::string> header(const std::string& name) const;
};

// A fault a test injects into one route: "POST /sync/push", "HEAD /blobs/{hash}".
struct Fault {
    std::string route;
    int call = 0;               // the call of the route (counted from 1) it applies to; 0: every call
    std::optional<int> status;  // answer this status with `body` instead of serving the request
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // added to that answer (a Location, say)
    std::chrono::milliseconds delay{0};                        // wait before serving
    std::optional<std::size_t> cutAfterBytes;  // announce the whole answer, then close after n bytes
    std::function<std::string(const std::string&)> rewrite;  // change the answer's body
    bool hold = false;                                       // wait until releaseHeld() or stop()
    std::string parameter;  // only requests whose path names this id or hash; empty: any
};

// Keeps freed memory in the process instead of handing it back to the system after every request. Each
// request builds and drops about a megabyte of small JSON values on a pool thread; glibc's default is to
// trim that thread's heap every time, and each trim flushes the TLBs of every core (on a virtual machine
// that cost more than the requests themselves). Process-wide: called by the program (and by whoever hosts
// the server in a process of its own), never by the library.
void tuneMemoryForServing();

// The local sync server: the sync API over HTTP on 127.0.0.1, served by ServerStore. Tests and the
// benchmark run it in-process; the program tobrin-sync-server wraps it.
class SyncServer {
  public:
    struct Options {
        std::filesystem::path dataDir;
        int port = 0;                     // 0: a free port
        int passwordIterations = 120000;  // PBKDF2-SHA256 rounds, about 50 ms per password
        std::size_t maxJsonBytes = std::size_t{16} << 20;
        std::size_t maxBlobBytes = std::size_t{256} << 20;
        // A request must arrive within this time (plus a second per 8 KiB received); slower senders are
        // disconnected. Also the bound of each write of an answer.
        std::chrono::milliseconds readTimeout{20000};
        // A request head (and a body of up to 64 KiB) must be whole within this time, at most; until then
        // the connection waits outside the workers.
        std::chrono::milliseconds headTimeout{10000};
        // Unfinished request heads from one address; beyond, that address's oldest one is dropped.
        int headsPerAddress = 16;
        int workers = 32;  // requests served at once; more wait for a free worker
        // The bodies held in memory by all requests together: a request whose body would pass it is
        // refused with 503 and Retry-After. Blob uploads are written to disk as they arrive.
        std::size_t maxBodyBytesInFlight = std::size_t{128} << 20;
        // The address of the reverse proxy in front of the server (its connections come from there), whose
        // X-Forwarded-For names each client's own address; empty: none, every client is its connection's
        // address. Only the last address of that header is taken (the one the proxy itself saw).
        std::string trustedProxy;
        // Entries of each of the sign-in throttle's tables; the oldest go first.
        std::size_t throttleEntries = 50000;
        // The clock of the sign-in throttle (steady_clock::now when unset).
        std::function<std::chrono::steady_clock::time_point()> now;
        // A sign-in refused by the throttle is answered after this long (at most its wait), by a thread that
        // only waits: a guesser who ignores the answer's Retry-After still gets one answer a second.
        std::chrono::milliseconds throttledAnswerHold{1000};
        // One line per request: method, route, status and time; never headers or bodies.
        std::function<void(const std::string&)> log;
    };

    explicit SyncServer(Options options);
    ~SyncServer();
    SyncServer(const SyncServer&) = delete;
    SyncServer& operator=(const SyncServer&) = delete;

    // Binds 127.0.0.1 and serves on a thread of its own; returns the port. Throws std::runtime_error when the
    // port cannot be bound.
    int start();
    // Stops serving; held requests are released first. Safe to call twice.
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;
    ServerStore& store() { return *store_; }

    void setRecording(bool on);
    std::vector<RecordedRequest> requests() const;
    void clearRequests();

    // The bytes of request bodies held in memory now, and the most at once since start (or the last reset).
    std::size_t bodyBytesInFlight() const;
    std::size_t peakBodyBytesInFlight() const;
    void resetPeakBodyBytes();
    // Connections whose request heads are still arriving (they hold no worker).
    std::size_t connectionsGathering() const;
    LoginThrottle& throttle() { return *throttle_; }

    void addFault(Fault fault);
    void clearFaults();
    void releaseHeld();
    int heldCount() const;

  private:
    // Every request: its framing checked, its body read within the route's limit (past 64 KiB only with a
    // valid session), then served.
    void handle(const void* request, void* response);
    void serve(const void* request, const std::string& body, BlobUpload* upload, void* response);
    // The client's address: the connection's, or the trusted proxy's word for it.
    std::string clientAddress(const void* request) const;
    // Takes `bytes` more of the in-memory body budget; ApiError 503 when it would pass the bound.
    void takeBodyBytes(std::size_t bytes);
    void giveBodyBytes(std::size_t bytes);
    // Frees a request's body and, after a large one, hands the freed memory back to the system.
    static void giveBack(std::string& body, std::size_t held);
    void finish(const void* request, const std::string& body, const std::string& route,
                const std::vector<std::string>& segments, int status,
                std::chrono::steady_clock::time_point started);
    std::optional<Fault> takeFault(const std::string& route, const std::string& parameter);

    Options options_;
    std::unique_ptr<ServerStore> store_;
    std::unique_ptr<LoginThrottle> throttle_;
    std::unique_ptr<DeviceCookies> cookies_;
    std::unique_ptr<RoutedHttpServer> http_;
    std::unique_ptr<HttpListener> listener_;
    int port_ = 0;
    bool running_ = false;

    mutable std::mutex budgetMutex_;
    std::size_t bodyBytes_ = 0;
    std::size_t bodyPeak_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool recording_ = false;
    bool stopping_ = false;
    int held_ = 0;
    std::uint64_t releaseGeneration_ = 0;
    std::vector<RecordedRequest> requests_;
    std::vector<Fault> faults_;
    std::map<std::string, int> calls_;
};

}  // namespace tobrin::server
