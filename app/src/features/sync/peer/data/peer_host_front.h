#pragma once

#include <QByteArray>

#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "features/sync/peer/data/peer_host.h"
#include "features/sync/peer/data/peer_host_http.h"
#include "features/sync/peer/data/peer_session_table.h"

namespace tobrin {

// The peer host's connections: its own listener thread accepts every connection and collects the request
// head (and a small body) itself, against a deadline and a limit of connections per address, and hands
// only complete requests to the workers; every read has the request's deadline. A connection whose
// signed request (of a paired device) was answered whole, without either side asking to close it, goes
// back to the listener for its next request head, as a new connection would (the same deadline for the head, the same checks: nothing
// of one request, its signature least of all, is taken for the next).

using SteadyClock = std::chrono::steady_clock;

// A body is given a base time (Options::bodyBaseTime), and one more second for every 8 KiB that arrived:
// a body that keeps arriving over the slowest link worth an exchange is never cut, one that trickles
// slower is. Nor may the bytes stop for longer than the base time.
constexpr qint64 kBodyBytesPerSecond = 8 * 1024;
// A head longer than this is not a request of ours.
constexpr qsizetype kMaxHead = 16 * 1024;
// A body this small arrives with its head before a worker takes the request.
constexpr qint64 kSmallBody = 4 * 1024;
// JSON bodies larger than this are read two at a time at most, one of them per device.
constexpr qint64 kLargeJson = 1024 * 1024;
constexpr int kLargeBodiesAtOnce = 2;
// The requests of one device that may wait for a worker at least.
constexpr int kDeviceWaiting = 8;

// One connection's bytes for the HTTP parser: what the listener already collected first, then the socket,
// every read bounded by the request's deadline.
class ConnectionStream final {
  public:
    // `writeTimeout`: how long one write may wait for the other side to take bytes.
    ConnectionStream(int fd, std::string ip, int port, QByteArray early, SteadyClock::time_point deadline,
                     std::chrono::milliseconds writeTimeout)
        : fd_(fd),
          ip_(std::move(ip)),
          port_(port),
          buffer_(std::move(early)),
          deadline_(deadline),
          writeTimeout_(writeTimeout) {}

    void setDeadline(std::optional<SteadyClock::time_point> deadline) {
        deadline_ = deadline;
        pace_.reset();
    }
    // From now on a read waits until `base` has passed and one more second for every `bytesPerSecond`
    // read since, and never longer than `base` after the last bytes came: a body has as long as the bytes
    // that actually arrive earn it, whatever it declares, and a link that stops is given up on.
    void setPace(std::chrono::milliseconds base, qint64 bytesPerSecond) {
        deadline_.reset();
        const auto now = SteadyClock::now();
        pace_ = Pace{now, base, std::max<qint64>(1, bytesPerSecond), 0, now};
    }

    // The connection as the HTTP module takes it; valid while this stream lives.
    TobrinPeerHttpStream forParser() {
        return TobrinPeerHttpStream{
            this,
            [](void* self) { return static_cast<ConnectionStream*>(self)->isReadable() ? 1 : 0; },
            [](void* self) { return static_cast<ConnectionStream*>(self)->isWritable() ? 1 : 0; },
            [](void* self, char* target, size_t size) {
                return static_cast<long>(static_cast<ConnectionStream*>(self)->read(target, size));
            },
            [](void* self, const char* data, size_t size) {
                return static_cast<long>(static_cast<ConnectionStream*>(self)->write(data, size));
            },
            ip_.c_str(),
            port_,
            fd_};
    }

    int socket() const { return fd_; }
    // Bytes read past the request served (the start of the next one, sent early).
    QByteArray unread() const { return buffer_.mid(position_); }
    const std::string& ip() const { return ip_; }
    bool isReadable() const { return position_ < buffer_.size() || wait(POLLIN, readLimit()); }
    bool isWritable() const { return wait(POLLOUT, SteadyClock::now() + writeTimeout_); }

    ssize_t read(char* target, size_t size) {
        if (position_ >= buffer_.size()) {
            buffer_.resize(16 * 1024);
            position_ = 0;
            ssize_t received = -1;
            while (true) {
                if (!wait(POLLIN, readLimit())) {
                    buffer_.clear();
                    return -1;
                }
                received = ::recv(fd_, buffer_.data(), static_cast<size_t>(buffer_.size()), 0);
                if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                    continue;
                }
                break;
            }
            if (received <= 0) {
                buffer_.clear();
                return received;
            }
            buffer_.resize(received);
            if (pace_) {
                pace_->lastBytes = SteadyClock::now();
            }
        }
        const auto count = std::min<qsizetype>(static_cast<qsizetype>(size), buffer_.size() - position_);
        std::memcpy(target, buffer_.constData() + position_, static_cast<size_t>(count));
        position_ += count;
        if (pace_) {
            pace_->read += count;
        }
        return count;
    }

    ssize_t write(const char* data, size_t size) {
        while (true) {
            if (!wait(POLLOUT, SteadyClock::now() + writeTimeout_)) {
                return -1;
            }
            const ssize_t sent = ::send(fd_, data, size, MSG_NOSIGNAL);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            return sent;
        }
    }

  private:
    // Without a deadline (the body is read), a read still never waits longer than a write.
    SteadyClock::time_point readLimit() const {
        if (pace_) {
            return std::min(pace_->start + pace_->base +
                                std::chrono::milliseconds(pace_->read * 1000 / pace_->bytesPerSecond),
                            pace_->lastBytes + pace_->base);
        }
        return deadline_.value_or(SteadyClock::now() + writeTimeout_);
    }
    struct Pace {
        SteadyClock::time_point start;
        std::chrono::milliseconds base;
        qint64 bytesPerSecond;
        qint64 read;
        SteadyClock::time_point lastBytes;  // when bytes last came
    };
    std::optional<Pace> pace_;

    bool wait(short events, SteadyClock::time_point until) const {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
            if (left <= 0) {
                return false;
            }
            pollfd entry{fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::min<qint64>(left, 1000)));
            if (ready > 0) {
                return (entry.revents & (events | POLLHUP | POLLERR)) != 0;
            }
            if (ready < 0 && errno != EINTR) {
                return false;
            }
        }
    }

    int fd_;
    std::string ip_;
    int port_;
    QByteArray buffer_;
    qsizetype position_ = 0;
    std::optional<SteadyClock::time_point> deadline_;
    std::chrono::milliseconds writeTimeout_;
};

// What the worker serving a request knows about it: its stream, the device whose share it was given (none:
// its head carried no signature that held) and, once its signature checked out, its session and the
// numbers it was signed with.
struct RequestContext {
    ConnectionStream* stream = nullptr;
    std::optional<std::string> device;
    // False when the head does not say plainly where its body ends (see framingOfHead).
    bool framingClear = true;
    std::optional<PeerSignedRequest> signedRequest;
};
extern thread_local RequestContext tRequest;

// The length a head declares for its body (Content-Length), none when it declares none; a head is read
// without regard to the case of names.
std::optional<qint64> declaredInHead(const QByteArray& head);
// The method, the path (without a query; empty when it holds an escape) and the "Authorization" value of
// a request head, read without regard to the case of names.
struct HeadSignature {
    QByteArray method;
    QString path;
    QByteArray authorization;
};
HeadSignature signatureInHead(const QByteArray& head);
// How a head says where its body ends, its header names and the transfer coding read without regard to
// case: no body declared, a length, chunks, or unclear (two lengths or codings, a length and a coding at
// once, a coding other than chunked, a length that is no number, a folded or malformed header line). A
// request of unclear framing is refused before any byte of its body is read, and its connection ends.
enum class HeadFraming { none, length, chunked, unclear };
HeadFraming framingOfHead(const QByteArray& head);
// Whether a request's body is a large JSON body: a POST declared longer than kLargeJson, or sent in chunks
// or of no declared length (whatever length it declares besides).
bool largeBodyInHead(const QByteArray& head);

// The listener and the workers of one opening of access.
class PeerHost::Front {
  public:
    explicit Front(const Options& options) : options_(options) {}
    ~Front() {
        close();
        join();
    }

    std::unique_ptr<PeerHttpServer> http;
    // The device whose signature a whole request head carries (checked, its number not taken); none for a
    // head without one that holds.
    std::function<std::optional<std::string>(const QByteArray& head)> deviceOf;

    // Binds and listens; the port listened on. StateError when the address cannot be had.
    int listen(const QString& address, int port);

    // Stops accepting and cuts every connection; returns at once.
    void close();

    void join();

  private:
    struct Ready {
        int fd;
        std::string ip;
        int port;
        QByteArray bytes;
        std::optional<std::string> device;  // whose signature its head carries; none: nobody's
        bool large = false;                 // a large JSON body
        bool framingClear = true;
        SteadyClock::time_point queued;     // since when it waits for a worker
    };
    struct Gathering {
        int fd;
        std::string ip;
        int port;
        QByteArray bytes;
        SteadyClock::time_point accepted;
        qint64 dropped = 0;  // of an ending connection: what was read and dropped
    };

    // Connections whose request was answered and that may carry the next: the listener takes them back
    // (under mutex_).
    std::vector<Gathering> returned_;
    // Connections that end after their answer: the host's side is shut for writing, and the listener reads
    // and drops what the other side still sends (a pipelined request) until it closes too, briefly, so that
    // the answer is not cut off by a reset (under mutex_ until the listener takes them).
    std::vector<Gathering> ending_;
    static constexpr auto kEndingTime = std::chrono::milliseconds(2000);
    static constexpr qint64 kEndingBytes = 64 * 1024;

    // Under mutex_.
    void forget(const std::string& ip);
    // Under mutex_: puts a whole request in the queue. A device waits with at most as many requests as
    // there are workers (kDeviceWaiting at least), a stranger's address with at most
    // connectionsPerAddress and the strangers together with at most openHeads: beyond, the oldest
    // waiting of the same kind is dropped.
    void enqueue(Ready request);
    // Under mutex_: drops the requests that waited past the queue time-out.
    void dropLate(SteadyClock::time_point now);
    // Under mutex_: closes the waiting request at `at`.
    void dropQueued(std::deque<Ready>::iterator at);

    void drop(std::vector<Gathering>& gathering, size_t index);

    // Whether the bytes hold a whole head and, for a small declared body, that body too.
    static bool complete(const QByteArray& bytes);

    void accept(std::vector<Gathering>& gathering);

    void gate();

    void work();

    Options options_;
    int listen_ = -1;
    int wake_[2] = {-1, -1};
    std::thread gate_;
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool closed_ = false;
    std::deque<Ready> queue_;
    std::set<int> active_;
    std::map<std::string, int> perAddress_;
    // Requests being served per paired device, counted only for heads whose signature holds: one device,
    // however many sessions it paired, holds at most half the workers and one of the large bodies, so a
    // device sending slow bodies (or many at once) leaves the others served, and nobody without its key
    // takes anything of its share. A head without a valid signature is answered without reading a body.
    struct Share {
        int busy = 0;
        int large = 0;
    };
    std::map<std::string, Share> shares_;
    int largeAtOnce_ = 0;
    // Requests without a signature that holds (information, pairing, strangers) being served: they have a
    // share of their own, a third of the workers, and their connection ends with the answer, so nobody
    // without a paired device's key holds more than that share, nor a worker past one answer.
    int strangersBusy_ = 0;
    int deviceShare() const { return std::max(1, options_.workers / 2); }
    int strangersShare() const { return std::max(1, options_.workers / 3); }
    // Under mutex_: whether `request` may be served now, and taking or giving back its share.
    bool fits(const Ready& request) const;
    void takeShare(const Ready& request);
    void giveShare(const Ready& request);
};

}  // namespace tobrin
