/*
 * Serves canned replies over HTTP on a free local port, from a thread of its own. Each GET or POST
 * is counted by path, then answered with the reply set for that path, or with 404. The mutex
 * guards the replies, the counts and the stopping flag, which tests and request handlers share.
 */
#include "support/stub_http_server.h"

#include <httplib.h>

#include <algorithm>
#include <stdexcept>

namespace tobrin::test {

StubHttpServer::StubHttpServer() : server_(std::make_unique<httplib::Server>()) {
    server_->set_keep_alive_max_count(1);  // each answer closes its connection: stop() never waits for one
    const auto answer = [this](const httplib::Request& request, httplib::Response& response) {
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            // Counted before the lookup, so requests that end in 404 are included.
            ++counts_[request.path];
            const auto found = replies_.find(request.path);
            if (found == replies_.end()) {
                response.status = 404;
                return;
            }
            // A copy, so the answer can be sent after the lock is gone even if setReply() replaces
            // the entry meanwhile.
            reply = found->second;
            if (reply.delay.count() > 0) {
                // The wait gives up the mutex, so other requests go on during the delay; stop()
                // cuts it short.
                released_.wait_for(lock, reply.delay, [this] { return stopping_; });
            }
        }
        response.status = reply.status;
        if (reply.generatedBytes <= 0) {
            response.set_content(reply.body, reply.contentType);
            return;
        }
        const auto total = static_cast<size_t>(reply.generatedBytes) + reply.body.size();
        // Sends the body first, then spaces in blocks of at most 64 KiB. With a body of 10 bytes
        // and 100000 generated, the writes are 10, 65536 and 34464 bytes.
        auto provide = [head = reply.body, total](size_t offset, httplib::DataSink& sink) {
            static const std::string spaces(64 * 1024, ' ');
            if (offset < head.size()) {
                return sink.write(head.data() + offset, head.size() - offset);
            }
            return sink.write(spaces.data(), std::min(spaces.size(), total - offset));
        };
        if (reply.chunked) {
            response.set_chunked_content_provider(reply.contentType,
                                                  [provide, total](size_t offset, httplib::DataSink& sink) {
                                                      // A chunked answer announces no length, so the
                                                      // provider itself must signal the end.
                                                      if (offset >= total) {
                                                          sink.done();
                                                          return true;
                                                      }
                                                      return provide(offset, sink);
                                                  });
        } else {
            response.set_content_provider(
                total, reply.contentType,
                [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
        }
    };
    server_->Get(".*", answer);
    server_->Post(".*", answer);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("The stub HTTP server could not bind a port");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Connections queue on the bound socket already; stop() needs the loop running to end it.
    for (int i = 0; i < 1000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

StubHttpServer::~StubHttpServer() {
    stop();
}

QString StubHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port_);
}

void StubHttpServer::setReply(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

int StubHttpServer::requestCount(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = counts_.find(path);
    return found == counts_.end() ? 0 : found->second;
}

void StubHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, so a handler about to wait cannot miss the wake-up.
        stopping_ = true;
    }
    // Delayed handlers must be woken before the join, which waits for them to finish.
    released_.notify_all();
    server_->stop();
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace tobrin::test
