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
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>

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
    // `bytes`: what the gate already read of the connection.
    ConnectionStream(int fd, int wakeFd, const HttpListener::Options& options, std::string bytes)
        : fd_(fd), wakeFd_(wakeFd), options_(options), buffer_(std::move(bytes)) {}

    void startRequest() {
        started_ = Clock::now();
        received_ = 0;
        head_.clear();
        capturingHead_ = true;
        bodyRead = false;
    }
    bool hasBuffered() const { return offset_ < buffer_.size(); }
    // What was read past the requests served so far.
    std::string buffered() const { return buffer_.substr(offset_); }
    std::string takeBuffered() {
        std::string rest = buffer_.substr(offset_);
        buffer_.clear();
        offset_ = 0;
        return rest;
    }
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
            const size_t n = std::min(size, buffer_.size() - offset_);
            std::memcpy(ptr, buffer_.data() + offset_, n);
            offset_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!is_readable()) {
            return -1;
        }
        const bool buffered = size < kReadChunk;
        if (buffered) {
            buffer_.resize(kReadChunk);
            offset_ = 0;
        }
        ssize_t n = 0;
        do {
            n = ::recv(fd_, buffered ? buffer_.data() : ptr, buffered ? kReadChunk : size, 0);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            buffer_.clear();
            return n;
        }
        received_ += static_cast<size_t>(n);
        if (!buffered) {
            return n;
        }
        buffer_.resize(static_cast<size_t>(n));
        offset_ = std::min(size, buffer_.size());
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
    static constexpr size_t kReadChunk = 4096;
    Clock::time_point started_ = Clock::now();
    size_t received_ = 0;
    std::string buffer_;
    size_t offset_ = 0;
    bool capturingHead_ = false;
    std::string head_;
};

thread_local ConnectionStream* currentStream = nullptr;

}  // namespace

// A connection whose request head the gate is collecting.
struct HttpListener::Gathering {
    int fd = -1;
    std::string ip;
    std::string bytes;
    Clock::time_point started;  // accepted, or back from a worker
    std::size_t served = 0;
    bool idle = false;  // back from a worker and nothing of a next request yet
};

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The value of the first field `name` of a head (lines ended by CRLF), if any. Only for deciding when
// enough has arrived: the worker reads the head by the strict rules.
std::optional<std::string_view> fieldOf(std::string_view head, std::string_view name) {
    std::size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const std::size_t start = at + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), name)) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

// Whether a chunked body is whole in `body` (its last chunk and trailer section have arrived), or broken
// (the worker refuses it then).
bool chunkedBodyEnds(std::string_view body) {
    std::size_t at = 0;
    while (true) {
        const std::size_t lineEnd = body.find("\r\n", at);
        if (lineEnd == std::string_view::npos) {
            return false;
        }
        std::uint64_t size = 0;
        std::size_t digits = 0;
        for (std::size_t i = at; i < lineEnd && std::isxdigit(static_cast<unsigned char>(body[i])) != 0; ++i) {
            if (++digits > 15) {
                return true;
            }
            const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(body[i])));
            size = size * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
        }
        if (digits == 0) {
            return true;
        }
        at = lineEnd + 2;
        if (size == 0) {
            // The trailer section: field lines, then an empty line.
            return body.substr(at, 2) == "\r\n" || body.find("\r\n\r\n", at) != std::string_view::npos;
        }
        if (body.size() < at + size + 2) {
            return false;
        }
        at += static_cast<std::size_t>(size) + 2;
    }
}

// Whether `bytes` hold a whole request head and, when its body is small, that body (of a chunked one,
// kGatheredBodyBytes at most): until then the request holds no worker. A body declared larger is read by
// the worker, which first checks the request's session.
bool readyForWorker(const std::string& bytes) {
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        return bytes.size() >= HttpListener::kMaxHeadBytes;
    }
    const std::string_view head(bytes.data(), headEnd + 2);
    const std::string_view body = std::string_view(bytes).substr(headEnd + 4);
    if (body.size() >= HttpListener::kGatheredBodyBytes) {
        return true;
    }
    if (fieldOf(head, "Transfer-Encoding")) {
        return chunkedBodyEnds(body);
    }
    const std::optional<std::string_view> length = fieldOf(head, "Content-Length");
    if (!length) {
        return true;
    }
    std::uint64_t declared = 0;
    for (const char c : *length) {
        if (c < '0' || c > '9' || declared > HttpListener::kGatheredBodyBytes) {
            return true;  // not a plain length, or a large body: the worker judges it at once
        }
        declared = declared * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return declared > HttpListener::kGatheredBodyBytes || body.size() >= declared;
}

}  // namespace

HttpListener::HttpListener(RoutedHttpServer& http, Options options) : http_(http), options_(std::move(options)) {}

HttpListener::~HttpListener() {
    stop();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1], gateFds_[0], gateFds_[1]}) {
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

std::size_t HttpListener::gatheringCount() const {
    std::lock_guard lock(mutex_);
    return gathering_;
}

int HttpListener::bind(int port) {
    if (::pipe2(wakeFds_, O_CLOEXEC) != 0 || ::pipe2(gateFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("Cannot create the server's wake-up pipe");
    }
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    gate_ = std::thread([this] { gateLoop(); });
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
    gate_.join();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    heldChanged_.notify_all();
    holder_.join();
    http_.setListeningSocket(INVALID_SOCKET);
    for (const Ready& ready : pending_) {
        ::close(ready.fd);
    }
    pending_.clear();
    for (const Ready& ready : returned_) {
        ::close(ready.fd);
    }
    returned_.clear();
}

void HttpListener::acceptAll(std::vector<Gathering>& gathering, std::map<std::string, int>& perAddress) {
    while (true) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd =
            ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;  // none waiting, or out of descriptors (the gathered ones close in time)
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // answers go out at once
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        gathering.push_back(Gathering{fd, text, {}, Clock::now(), 0, false});
        ++perAddress[text];
    }
}

void HttpListener::gateLoop() {
    std::vector<Gathering> gathering;
    std::map<std::string, int> perAddress;  // unfinished heads by address
    std::vector<pollfd> polled;
    std::array<char, 16384> chunk{};
    while (true) {
        polled.clear();
        polled.push_back(pollfd{wakeFds_[0], POLLIN, 0});
        polled.push_back(pollfd{gateFds_[0], POLLIN, 0});
        polled.push_back(pollfd{listenFd_, POLLIN, 0});
        for (const Gathering& entry : gathering) {
            polled.push_back(pollfd{entry.fd, POLLIN, 0});
        }
        const int ready = ::poll(polled.data(), polled.size(), 100);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                break;
            }
        }
        if (ready > 0 && (polled[1].revents & POLLIN) != 0) {
            while (::read(gateFds_[0], chunk.data(), chunk.size()) > 0) {
            }
        }
        // Read what came (the poll watched every gathered connection, in order), hand on what is whole, drop
        // what is late or closed.
        const Clock::time_point now = Clock::now();
        std::vector<Gathering> kept;
        kept.reserve(gathering.size());
        for (std::size_t i = 0; i < gathering.size(); ++i) {
            Gathering& entry = gathering[i];
            bool gone = false;
            if (polled[i + 3].revents != 0) {
                const ssize_t n = ::recv(entry.fd, chunk.data(), chunk.size(), 0);
                if (n > 0) {
                    if (entry.idle) {
                        entry.idle = false;
                        entry.started = now;  // the next request's time starts with its first byte
                    }
                    entry.bytes.append(chunk.data(), static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    gone = true;
                }
            }
            const milliseconds allowed =
                entry.idle ? options_.keepAliveTimeout
                           : std::min(options_.headTimeout,
                                      options_.readTimeout +
                                          milliseconds(entry.bytes.size() * 1000 / kMinBytesPerSecond));
            if (!gone && !entry.bytes.empty() && readyForWorker(entry.bytes)) {
                const int flags = ::fcntl(entry.fd, F_GETFL);
                ::fcntl(entry.fd, F_SETFL, flags & ~O_NONBLOCK);
                std::lock_guard lock(mutex_);
                pending_.push_back(Ready{entry.fd, std::move(entry.ip), std::move(entry.bytes), entry.served});
                queued_.notify_one();
            } else if (gone || now - entry.started > allowed) {
                ::close(entry.fd);
            } else {
                kept.push_back(std::move(entry));
            }
        }
        gathering = std::move(kept);
        // Kept-alive connections waiting for a next request are not counted: the keep-alive time-out ends
        // them soon, and a proxy keeps many of them open.
        perAddress.clear();
        for (const Gathering& entry : gathering) {
            if (!entry.idle) {
                ++perAddress[entry.ip];
            }
        }
        // Kept-alive connections back from the workers, then new ones.
        {
            std::lock_guard lock(mutex_);
            for (Ready& back : returned_) {
                const int flags = ::fcntl(back.fd, F_GETFL);
                ::fcntl(back.fd, F_SETFL, flags | O_NONBLOCK);
                const bool idle = back.bytes.empty();
                if (!idle) {
                    ++perAddress[back.ip];
                }
                gathering.push_back(Gathering{back.fd, std::move(back.ip), std::move(back.bytes), Clock::now(),
                                              back.served, idle});
            }
            returned_.clear();
        }
        if (ready > 0 && (polled[2].revents & POLLIN) != 0) {
            acceptAll(gathering, perAddress);
        }
        // Too many unfinished heads from one address: its oldest go (a new connection is the likelier to be
        // one that sends its request at once). Then too many in all: the oldest go.
        for (auto& [ip, count] : perAddress) {
            if (ip == options_.unlimitedAddress) {
                continue;
            }
            for (std::size_t i = 0; count > options_.headsPerAddress && i < gathering.size();) {
                if (gathering[i].ip == ip && !gathering[i].idle) {
                    ::close(gathering[i].fd);
                    gathering.erase(gathering.begin() + static_cast<std::ptrdiff_t>(i));
                    --count;
                } else {
                    ++i;
                }
            }
        }
        while (gathering.size() > static_cast<std::size_t>(std::max(1, options_.openHeads))) {
            ::close(gathering.front().fd);
            gathering.erase(gathering.begin());
        }
        std::lock_guard lock(mutex_);
        gathering_ = gathering.size();
    }
    for (const Gathering& entry : gathering) {
        ::close(entry.fd);
    }
    std::lock_guard lock(mutex_);
    gathering_ = 0;
}

void HttpListener::workerLoop() {
    while (true) {
        Ready ready;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) {
                return;
            }
            ready = std::move(pending_.front());
            pending_.pop_front();
        }
        serveConnection(std::move(ready));
    }
}

void HttpListener::serveConnection(Ready ready) {
    const int fd = ready.fd;
    ConnectionStream stream(fd, wakeFds_[0], options_, std::move(ready.bytes));
    currentStream = &stream;
    bool keep = false;
    std::size_t served = ready.served;
    while (true) {
        stream.startRequest();
        bool closed = false;
        ++served;
        const bool ok = http_.process_request(stream, served >= options_.keepAliveMaxCount, closed, nullptr);
        // A request whose body was not read to its end by the handler (a refusal, a head httplib could not
        // parse) ends the connection: nothing after it can be told apart from the rest of that body.
        if (!ok || closed || stream.closeRequested || !stream.bodyRead || served >= options_.keepAliveMaxCount) {
            break;
        }
        if (stream.hasBuffered() && readyForWorker(stream.buffered())) {
            continue;  // a pipelined request already here: served at once
        }
        std::string rest = stream.takeBuffered();
        // The next request (or the wait for it) goes back to the gate.
        keep = true;
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            returned_.push_back(Ready{fd, std::move(ready.ip), std::move(rest), served});
            const char wake = 1;
            [[maybe_unused]] const ssize_t written = ::write(gateFds_[1], &wake, 1);
        } else {
            keep = false;
        }
        break;
    }
    currentStream = nullptr;
    if (keep) {
        return;
    }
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
