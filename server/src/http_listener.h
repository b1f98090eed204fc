#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tobrin::server {

// The routes and request parsing of httplib, served over connections that HttpListener owns.
class RoutedHttpServer : public httplib::Server {
  public:
    using httplib::Server::process_request;
    // httplib stops writing streamed answers once its own listening socket is gone: it is told of ours.
    void setListeningSocket(int fd) { svr_sock_ = fd; }
};

// The sockets under an httplib::Server's routes: listens on 127.0.0.1 with a backlog that holds a burst of
// connections. A gate thread of its own accepts every connection and collects each request's head (and a
// small body) itself, against a deadline and a limit of unfinished heads per address, and hands only whole
// heads to a fixed pool of workers; between requests a kept-alive connection goes back to the gate. So slow
// or idle senders never hold a worker. httplib parses the requests and writes the answers; the listener
// only owns the connections.
class HttpListener {
  public:
    struct Options {
        // A request (headers and body) must arrive within this time, plus one second per kMinBytesPerSecond
        // of what has arrived; a sender that falls behind is disconnected. Also the bound of each write.
        std::chrono::milliseconds readTimeout{20000};
        std::chrono::milliseconds keepAliveTimeout{1000};  // an idle connection is closed after this
        std::size_t keepAliveMaxCount = 1000;
        int workers = 32;
        int backlog = 1024;
        // A request head (and a small body) must be whole within this time, however fast it arrives.
        std::chrono::milliseconds headTimeout{10000};
        // Unfinished heads from one address; beyond, that address's oldest unfinished head is dropped.
        int headsPerAddress = 16;
        int openHeads = 512;  // unfinished heads in all; beyond, the oldest is dropped
        // An address whose connections the per-address limit does not count (a reverse proxy that carries
        // every client's requests); empty: none.
        std::string unlimitedAddress;
    };
    static constexpr std::size_t kMinBytesPerSecond = 8 * 1024;
    // A request head (request line and header fields) longer than this is not read further: the request
    // fails as malformed and the connection closes.
    static constexpr std::size_t kMaxHeadBytes = 64 * 1024;
    // A body declared up to this size is collected with its head before a worker takes the request (of a
    // chunked one, this much at most); a larger one is read by the worker once the session is checked.
    static constexpr std::size_t kGatheredBodyBytes = 64 * 1024;
    // Answers held back at once (holdAnswer); past this they go out at once.
    static constexpr std::size_t kMaxHeldAnswers = 512;

    HttpListener(RoutedHttpServer& http, Options options);
    ~HttpListener();
    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    // Binds 127.0.0.1:port (0: a free port) and listens; returns the port. Throws std::runtime_error.
    int bind(int port);
    // Accepts and serves on threads of its own until stop().
    void start();
    // Closes the listening socket, wakes every waiting connection and joins the threads. Safe to call twice.
    void stop();

    // Called by a route handler that answered without reading the request's body: the connection closes
    // after this answer (what is left of the body is read and dropped for a moment first, so that the
    // client sees the answer rather than a reset).
    static void closeAfterThisRequest();

    // What a route handler (or httplib's pre-routing handler) of the current request may ask, on the worker
    // thread that serves it. The head is the request line and the header fields exactly as they arrived,
    // with their line ends; none outside a served request or once taken.
    static std::optional<std::string> takeRequestHead();
    // The connection's stream, from which the handler reads the request's body itself.
    static httplib::Stream* requestStream();
    // The handler has read the whole body as its framing announced it: the connection may carry the next
    // request. Without this call the connection closes after the answer, so that bytes left of a body
    // that was not read (or not understood) are never taken for another request.
    static void bodyRead();
    // The answer goes out after `delay`, from a thread that only waits, and the connection then closes:
    // the worker is free for other connections meanwhile.
    static void holdAnswer(std::chrono::milliseconds delay);

    // Connections whose heads the gate is collecting (for tests: they hold no worker).
    std::size_t gatheringCount() const;

  private:
    // A connection whose next request head is whole (bytes read so far, the head first).
    struct Ready {
        int fd = -1;
        std::string ip;
        std::string bytes;
        std::size_t served = 0;  // requests this connection carried before
    };
    struct Gathering;
    void gateLoop();
    void workerLoop();
    void serveConnection(Ready ready);
    void holdLoop();
    void acceptAll(std::vector<Gathering>& gathering, std::map<std::string, int>& perAddress);
    // Sends a held answer as far as the socket takes it without waiting, and closes the connection.
    static void releaseAnswer(int fd, const std::string& answer);

    RoutedHttpServer& http_;
    Options options_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};  // written once on stop: every wait of a connection watches it
    int gateFds_[2] = {-1, -1};  // written when a connection comes back to the gate
    std::thread gate_;
    std::vector<std::thread> workers_;

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<Ready> pending_;   // whole heads for the workers
    std::deque<Ready> returned_;  // kept-alive connections back to the gate
    std::size_t gathering_ = 0;
    bool stopping_ = false;
    bool started_ = false;

    struct HeldAnswer {
        int fd;
        std::string bytes;
    };
    std::thread holder_;
    std::condition_variable heldChanged_;
    std::multimap<std::chrono::steady_clock::time_point, HeldAnswer> held_;  // under mutex_
};

}  // namespace tobrin::server
