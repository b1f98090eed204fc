#include "http_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace tobrin::server {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Waits until `fd` has one of `events` (or a hang-up); false on time-out, and when `wakeFd` (not -1) became
// readable first.
bool waitFor(int fd, short events, milliseconds timeout, int wakeFd) {
    const Clock::time_point end = Clock::now() + timeout;
    while (true) {
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        std::array<pollfd, 2> fds{pollfd{fd, events, 0}, pollfd{wakeFd, POLLIN, 0}};
        const int n =
            ::poll(fds.data(), wakeFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 || (wakeFd >= 0 && fds[1].revents != 0)) {
            return false;
        }
        if (n > 0) {
            return (fds[0].revents & (events | POLLHUP | POLLERR)) != 0;
        }
    }
}

void endpoint(int fd, bool peer, std::string& ip, int& port) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const int rc = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                        : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.sin_family != AF_INET) {
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(address.sin_port);
}

// One connection as httplib reads and writes it: reads are buffered and bounded by the request's deadline,
// writes by the time-out of each write.
class ConnectionStream final : public httplib::Stream {
  public:
    ConnectionStream(int fd, int wakeFd, const HttpListener::Options& options)
        : fd_(fd), wakeFd_(wakeFd), options_(options) {}

    void startRequest() {
        started_ = Clock::now();
        received_ = 0;
        head_.clear();
        capturingHead_ = true;
        bodyRead = false;
    }
    bool hasBuffered() const { return offset_ < size_; }
    std::optional<std::string> takeHead() {
        if (!capturingHead_) {
            return std::nullopt;
        }
        capturingHead_ = false;
        return std::move(head_);
    }
    bool closeRequested = false;
    bool bodyRead = false;
    // While set, what httplib writes is kept in `held` instead of being sent.
    bool holding = false;
    std::string held;
    std::chrono::milliseconds holdFor{0};

    bool is_readable() const override { return hasBuffered() || waitFor(fd_, POLLIN, readLeft(), wakeFd_); }
    bool is_writable() const override { return waitFor(fd_, POLLOUT, options_.readTimeout, -1); }

    ssize_t read(char* ptr, size_t size) override {
        if (!capturingHead_) {
            return readBytes(ptr, size);
        }
        // httplib reads the head byte by byte: what it takes until the handler runs is the head.
        if (head_.size() >= HttpListener::kMaxHeadBytes) {
            return -1;
        }
        const ssize_t n = readBytes(ptr, std::min(size, HttpListener::kMaxHeadBytes - head_.size()));
        if (n > 0) {
            head_.append(ptr, static_cast<size_t>(n));
        }
        return n;
    }

    ssize_t readBytes(char* ptr, size_t size) {
        if (hasBuffered()) {
            const size_t n = std::min(size, size_ - offset_);
            std::memcpy(ptr, buffer_.data() + offset_, n);
            offset_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!is_readable()) {
            return -1;
        }
        const bool buffered = size < buffer_.size();
        ssize_t n = 0;
        do {
            n = ::recv(fd_, buffered ? buffer_.data() : ptr, buffered ? buffer_.size() : size, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            return n;
        }
        received_ += static_cast<size_t>(n);
        if (!buffered) {
            return n;
        }
        size_ = static_cast<size_t>(n);
        offset_ = std::min(size, size_);
        std::memcpy(ptr, buffer_.data(), offset_);
        return static_cast<ssize_t>(offset_);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (holding) {
            held.append(ptr, size);
            return static_cast<ssize_t>(size);
        }
        if (!is_writable()) {
            return -1;
        }
        ssize_t n = 0;
        do {
            n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        return n;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override { endpoint(fd_, true, ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { endpoint(fd_, false, ip, port); }
    socket_t socket() const override { return fd_; }

  private:
    // What is left of the request's time: the read time-out, plus a second per kMinBytesPerSecond received.
    milliseconds readLeft() const {
        const Clock::time_point deadline = started_ + options_.readTimeout +
                                           milliseconds(received_ * 1000 / HttpListener::kMinBytesPerSecond);
        return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    }

    int fd_;
    int wakeFd_;
    const HttpListener::Options& options_;
    Clock::time_point started_ = Clock::now();
    size_t received_ = 0;
    std::array<char, 4096> buffer_{};
    size_t offset_ = 0;
    size_t size_ = 0;
    bool capturingHead_ = false;
    std::string head_;
};

thread_local ConnectionStream* currentStream = nullptr;

}  // namespace

HttpListener::HttpListener(RoutedHttpServer& http, Options options) : http_(http), options_(options) {}

HttpListener::~HttpListener() {
    stop();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void HttpListener::closeAfterThisRequest() {
    if (currentStream != nullptr) {
        currentStream->closeRequested = true;
    }
}

std::optional<std::string> HttpListener::takeRequestHead() {
    return currentStream != nullptr ? currentStream->takeHead() : std::nullopt;
}

httplib::Stream* HttpListener::requestStream() {
    return currentStream;
}

void HttpListener::bodyRead() {
    if (currentStream != nullptr) {
        currentStream->bodyRead = true;
    }
}

void HttpListener::holdAnswer(std::chrono::milliseconds delay) {
    if (currentStream != nullptr && delay.count() > 0) {
        currentStream->holding = true;
        currentStream->holdFor = delay;
        currentStream->closeRequested = true;
    }
}

int HttpListener::bind(int port) {
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        throw std::runtime_error("Cannot create the server's wake-up pipe");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("Cannot create a socket");
    }
    // Address reuse (a restart while old connections linger) but not port sharing: a second server on a
    // port in use must fail rather than quietly share it.
    int yes = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (port < 0 || port > 65535 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listenFd_, options_.backlog) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) +
                                 ": the port is in use or not allowed");
    }
    return ntohs(address.sin_port);
}

void HttpListener::start() {
    started_ = true;
    http_.setListeningSocket(listenFd_);
    for (int i = 0; i < std::max(1, options_.workers); ++i) {
        workers_.emplace_back([this] { workerLoop(); });
    }
    acceptor_ = std::thread([this] { acceptLoop(); });
    holder_ = std::thread([this] { holdLoop(); });
}

void HttpListener::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || !started_) {
            stopping_ = true;
            return;
        }
        stopping_ = true;
    }
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFds_[1], &wake, 1);
    ::shutdown(listenFd_, SHUT_RDWR);
    queued_.notify_all();
    acceptor_.join();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    heldChanged_.notify_all();
    holder_.join();
    http_.setListeningSocket(INVALID_SOCKET);
    for (int fd : pending_) {
        ::close(fd);
    }
    pending_.clear();
}

void HttpListener::acceptLoop() {
    while (true) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            int yes = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // answers go out at once
        } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: let some close. The workers take connections meanwhile.
            std::this_thread::sleep_for(milliseconds(10));
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            if (fd >= 0) {
                ::close(fd);
            }
            return;
        }
        if (fd >= 0) {
            pending_.push_back(fd);
            queued_.notify_one();
        }
    }
}

void HttpListener::workerLoop() {
    while (true) {
        int fd = -1;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) {
                return;
            }
            fd = pending_.front();
            pending_.pop_front();
        }
        serveConnection(fd);
    }
}

void HttpListener::serveConnection(int fd) {
    ConnectionStream stream(fd, wakeFds_[0], options_);
    currentStream = &stream;
    for (std::size_t count = options_.keepAliveMaxCount; count > 0; --count) {
        if (!stream.hasBuffered() && !waitFor(fd, POLLIN, options_.keepAliveTimeout, wakeFds_[0])) {
            break;
        }
        stream.startRequest();
        bool closed = false;
        const bool ok = http_.process_request(stream, count == 1, closed, nullptr);
        // A request whose body was not read to its end by the handler (a refusal, a head httplib could not
        // parse) ends the connection: nothing after it can be told apart from the rest of that body.
        if (!ok || closed || stream.closeRequested || !stream.bodyRead) {
            break;
        }
    }
    currentStream = nullptr;
    if (stream.holding) {
        std::unique_lock lock(mutex_);
        if (!stopping_ && held_.size() < kMaxHeldAnswers) {
            held_.emplace(Clock::now() + stream.holdFor, HeldAnswer{fd, std::move(stream.held)});
            lock.unlock();
            heldChanged_.notify_one();
            return;
        }
        lock.unlock();
        stream.holding = false;
        stream.write(stream.held.data(), stream.held.size());
    }
    // A client still sending a body that was refused gets its answer before the connection goes: the rest
    // is read and dropped for a bounded time.
    ::shutdown(fd, SHUT_WR);
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        const Clock::time_point end = Clock::now() + options_.readTimeout;
        std::array<char, 65536> sink{};
        while (
            Clock::now() < end &&
            waitFor(fd, POLLIN, std::chrono::duration_cast<milliseconds>(end - Clock::now()), wakeFds_[0]) &&
            ::recv(fd, sink.data(), sink.size(), 0) > 0) {
        }
    }
    ::close(fd);
}

void HttpListener::releaseAnswer(int fd, const std::string& answer) {
    size_t sent = 0;
    while (sent < answer.size()) {
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // What the client sent meanwhile is dropped, so that closing does not reset the answer away.
    std::array<char, 4096> sink{};
    for (int i = 0; i < 16 && ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0; ++i) {
    }
    ::close(fd);
}

void HttpListener::holdLoop() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (stopping_) {
            break;
        }
        if (held_.empty()) {
            heldChanged_.wait(lock);
            continue;
        }
        const Clock::time_point due = held_.begin()->first;
        if (Clock::now() < due) {
            heldChanged_.wait_until(lock, due);
            continue;
        }
        HeldAnswer answer = std::move(held_.begin()->second);
        held_.erase(held_.begin());
        lock.unlock();
        releaseAnswer(answer.fd, answer.bytes);
        lock.lock();
    }
    // Stopping: every held answer goes out now.
    for (auto& [due, answer] : held_) {
        releaseAnswer(answer.fd, answer.bytes);
    }
    held_.clear();
}

}  // namespace tobrin::server
