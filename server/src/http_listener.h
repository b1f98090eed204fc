#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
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
// connections, hands each accepted connection to a fixed pool of workers, and bounds how long a client may
// take to send one request, so that slow senders cannot hold the workers. httplib parses the requests and
// writes the answers; the listener only owns the connections.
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
    };
    static constexpr std::size_t kMinBytesPerSecond = 8 * 1024;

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

  private:
    void acceptLoop();
    void workerLoop();
    void serveConnection(int fd);

    RoutedHttpServer& http_;
    Options options_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};  // written once on stop: every wait of a connection watches it
    std::thread acceptor_;
    std::vector<std::thread> workers_;

    std::mutex mutex_;
    std::condition_variable queued_;
    std::deque<int> pending_;
    bool stopping_ = false;
    bool started_ = false;
};

}  // namespace tobrin::server
