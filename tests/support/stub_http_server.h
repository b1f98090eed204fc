#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tobrin::test {

// A plain HTTP server on 127.0.0.1 with a free port that answers GET (and POST) of a path with a scripted
// reply (for the update manifest and other small documents of the product web site, and the sync server's
// answers). A reply may also be a long body made as it is sent, never held whole. A reply may be held back
// for `delay`; stop() and the destructor release every held reply at once, so no test waits for a delay
// to run out. Paths without a reply answer 404.
class StubHttpServer {
  public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::chrono::milliseconds delay{0};
        // When not zero: the body is `body` followed by this many spaces, made piece by piece as it is sent,
        // with its length declared (or, with `chunked`, in chunks of no declared length).
        std::int64_t generatedBytes = 0;
        bool chunked = false;
    };

    StubHttpServer();
    ~StubHttpServer();

    StubHttpServer(const StubHttpServer&) = delete;
    StubHttpServer& operator=(const StubHttpServer&) = delete;

    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    void setReply(const std::string& path, Reply reply);
    // Requests seen for the path.
    int requestCount(const std::string& path) const;
    // Releases held replies and stops listening (later requests are refused).
    void stop();

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool stopping_ = false;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> counts_;
};

}  // namespace tobrin::test
