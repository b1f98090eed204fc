/*
 * Takes connections on one listening thread and answers them on a pool of workers. The listening
 * thread, gate(), reads each connection until a request's head, with a small body if one is
 * declared, is in; it then asks whose signature the head carries and queues it. A worker takes the
 * oldest request that fits the shares of devices and strangers, serves it, and hands the
 * connection back through a list and a byte in the wake pipe, to wait for its next head or to end.
 * mutex_ guards the queue, the hand-back lists, the shares and the counts per address. The order
 * of calls is listen(), close(), join().
 */
#include "features/sync/peer/data/peer_host_front.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <algorithm>

namespace tobrin {

// One per thread: work() fills it before serving and resets it afterwards, so a request's handlers
// find their stream and session here. On a thread that is not serving a request it is empty.
thread_local RequestContext tRequest;

// Picks method, path and authorization out of the raw bytes. "GET /a?x=1 HTTP/1.1" gives the
// method GET and the path /a; a request line that does not split into exactly three parts leaves
// all fields as they were made.
HeadSignature signatureInHead(const QByteArray& head) {
    const qsizetype end = head.indexOf("\r\n\r\n");
    const QByteArray whole = head.left(end < 0 ? head.size() : end);
    HeadSignature found;
    const qsizetype lineEnd = whole.indexOf("\r\n");
    const QList<QByteArray> requestLine = whole.left(lineEnd < 0 ? whole.size() : lineEnd).split(' ');
    if (requestLine.size() != 3) {
        return found;
    }
    found.method = requestLine[0];
    const QByteArray target = requestLine[1].left(
        requestLine[1].indexOf('?') < 0 ? requestLine[1].size() : requestLine[1].indexOf('?'));
    // The HTTP module decodes escapes in the path; a head that needs that is read as unsigned here.
    if (!target.contains('%')) {
        found.path = QString::fromLatin1(target);
    }
    // Lowering the case keeps the length, so a position found in this copy also holds in whole,
    // from which the value is cut with its case intact.
    const QByteArray lower = whole.toLower();
    const qsizetype at = lower.indexOf("\r\nauthorization:");
    if (at >= 0) {
        // 16 is the length of the line break, the name and the colon. The line break in the search
        // text keeps it from matching inside another header's name or value.
        const qsizetype start = at + 16;
        // The last header has no line break after it, as whole was cut before the blank line; its
        // value then runs to the end.
        const qsizetype stop = lower.indexOf("\r\n", start);
        found.authorization = whole.mid(start, (stop < 0 ? whole.size() : stop) - start).trimmed();
    }
    return found;
}

// Tells how the end of the body is marked, and says unclear wherever two readers could disagree
// about it. Lines are split at the bare newline, so a header that ends without a carriage return
// is still seen.
HeadFraming framingOfHead(const QByteArray& head) {
    const qsizetype end = head.indexOf("\r\n\r\n");
    const QByteArray whole = head.left(end < 0 ? head.size() : end);
    const QList<QByteArray> lines = whole.split('\n');
    int lengths = 0;
    int codings = 0;
    bool clear = true;
    // Starts at 1 to pass over the request line.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = colon < 0 ? QByteArray() : line.left(colon).toLower();
        // An empty name stands for a line without a colon as well as one that begins with it; the
        // blank check also catches "Content-Length : 5".
        if (line.startsWith(' ') || line.startsWith('\t') || name.isEmpty() || name.contains(' ') ||
            name.contains('\t')) {
            clear = false;  // a folded or malformed line: what it says about the body cannot be told
            continue;
        }
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            ++lengths;
            bool number = !value.isEmpty();
            for (const char c : value) {
                number = number && c >= '0' && c <= '9';
            }
            // 18 digits at most fit a qint64 without overflow, whose largest value has 19. Signs
            // and inner blanks already failed the digit check.
            clear = clear && number && value.size() <= 18;
        } else if (name == "transfer-encoding") {
            ++codings;
            clear = clear && value.toLower() == "chunked";
        }
    }
    // A repeated header counts as unclear even when both values agree, and so does a length beside
    // a coding.
    if (!clear || lengths > 1 || codings > 1 || (lengths > 0 && codings > 0)) {
        return HeadFraming::unclear;
    }
    return codings > 0 ? HeadFraming::chunked : lengths > 0 ? HeadFraming::length : HeadFraming::none;
}

// Decides whether a request needs one of the few turns for large bodies. Expects a head whose
// blank line has arrived; methods other than POST do not count as large.
bool largeBodyInHead(const QByteArray& head) {
    if (!head.startsWith("POST ")) {
        return false;
    }
    // The 2 keeps the line break that ends the last header, which declaredInHead() looks for as
    // the end of the value.
    const QByteArray whole = head.left(head.indexOf("\r\n\r\n") + 2);
    if (framingOfHead(whole) != HeadFraming::length) {
        return true;  // chunks or no length: the body is as long as the sender makes it
    }
    const std::optional<qint64> declared = declaredInHead(whole);
    return !declared || *declared > kLargeJson;
}

// The length a head declares for its body (Content-Length), none when it declares none; a head is read
// without regard to the case of names.
std::optional<qint64> declaredInHead(const QByteArray& head) {
    const QByteArray lower = head.toLower();
    const qsizetype at = lower.indexOf("\r\ncontent-length:");
    if (at < 0) {
        return std::nullopt;
    }
    // 17 is the length of the line break, the name and the colon.
    const qsizetype start = at + 17;
    const qsizetype end = lower.indexOf("\r\n", start);
    bool ok = false;
    const qint64 length = lower.mid(start, end - start).trimmed().toLongLong(&ok);
    // A length that is no number, or too big for one, becomes the largest value, so it exceeds the
    // callers' bounds instead of passing for no body.
    return ok ? std::optional<qint64>(length) : std::optional<qint64>(std::numeric_limits<qint64>::max());
}

// Opens the socket and the wake pipe before starting the threads, since both are used from their
// first round. deviceOf and http are read there without the lock, so they must be set before this
// call. Returns the port actually bound, which matters when port 0 lets the system choose.
int PeerHost::Front::listen(const QString& address, int port) {
    // Non-blocking, so that accept() can take connections until none is left and then return to
    // the poll.
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_ < 0) {
        throw StateError("Cannot make a socket");
    }
    // Address reuse for a quick restart, never port sharing: a port another program holds stays refused.
    int yes = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1 ||
        ::bind(listen_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(listen_, 128) != 0) {
        ::close(listen_);
        // Marks the socket as gone, so that a later close() does not shut down a number the system
        // may have given to something else.
        listen_ = -1;
        throw StateError(QStringLiteral("Cannot listen on %1:%2").arg(address).arg(port));
    }
    socklen_t size = sizeof where;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&where), &size);
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(listen_);
        listen_ = -1;
        throw StateError("Cannot make a pipe");
    }
    gate_ = std::thread([this] { gate(); });
    // At least one worker, or queued requests would wait until they are dropped as late.
    for (int i = 0; i < std::max(1, options_.workers); ++i) {
        workers_.emplace_back([this] { work(); });
    }
    return ntohs(where.sin_port);
}

// Tells all threads to stop but does not wait for them; join() does. A second call does nothing.
void PeerHost::Front::close() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    if (listen_ >= 0) {
        ::shutdown(listen_, SHUT_RDWR);
    }
    // Shut down, not closed: a worker still uses the descriptor, and closing it here could let its
    // number be reused under that worker. The shutdown ends its blocked reads and writes, and the
    // worker closes it.
    for (const int fd : active_) {
        ::shutdown(fd, SHUT_RDWR);
    }
    // Queued connections belong to no thread, so they are closed here.
    for (const Ready& ready : queue_) {
        forget(ready.ip);
        ::close(ready.fd);
    }
    queue_.clear();
    // Ends the current poll at once. A full pipe refuses the byte, but then a wake-up is already
    // pending.
    if (wake_[1] >= 0) {
        const char byte = 1;
        (void)!::write(wake_[1], &byte, 1);
    }
    ready_.notify_all();
}

// Needs close() first, as the threads leave their loops only on closed_. The pipe is closed last,
// after the threads that use it have ended.
void PeerHost::Front::join() {
    if (gate_.joinable()) {
        gate_.join();
    }
    for (std::thread& worker : workers_) {
        if (worker.joinable()) {
            worker.join();
        }
    }
    workers_.clear();
    for (int& fd : wake_) {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
}

// Call with mutex_ held, once for each connection counted in accept(). The entry goes at zero, so
// the map does not grow with every address ever seen. An unknown address is ignored: gate() clears
// the map on its way out while workers may still be finishing.
void PeerHost::Front::forget(const std::string& ip) {
    const auto found = perAddress_.find(ip);
    if (found != perAddress_.end() && --found->second <= 0) {
        perAddress_.erase(found);
    }
}

// Takes mutex_ itself, so the caller must not hold it. Later entries move down by one, and
// references into the vector no longer hold.
void PeerHost::Front::drop(std::vector<Gathering>& gathering, size_t index) {
    {
        std::lock_guard lock(mutex_);
        forget(gathering[index].ip);
    }
    ::close(gathering[index].fd);
    gathering.erase(gathering.begin() + static_cast<std::ptrdiff_t>(index));
}

// With the blank line at byte 100 and a declared length of 20, the request is whole at 124 bytes.
// A body above kSmallBody is not waited for here, nor is a chunked one: the worker reads it from
// the stream.
bool PeerHost::Front::complete(const QByteArray& bytes) {
    const qsizetype end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        return false;
    }
    const std::optional<qint64> length = declaredInHead(bytes.left(end + 2));
    const qint64 body = length && *length <= kSmallBody ? *length : 0;
    return bytes.size() >= end + 4 + body;
}

void PeerHost::Front::accept(std::vector<Gathering>& gathering) {
    while (true) {
        sockaddr_in from{};
        socklen_t size = sizeof from;
        const int fd = ::accept4(listen_, reinterpret_cast<sockaddr*>(&from), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;
        }
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        char text[INET_ADDRSTRLEN] = {0};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        const std::string ip(text);
        int count = 0;
        {
            std::lock_guard lock(mutex_);
            // Counts every open connection of the address, including those queued, being served or
            // ending, not just the unfinished heads.
            count = ++perAddress_[ip];
        }
        gathering.push_back(Gathering{fd, ip, ntohs(from.sin_port), {}, SteadyClock::now()});
        // Too many from one address: its oldest unfinished head goes (a new connection is the likelier
        // to be one that sends its request at once).
        if (count > options_.connectionsPerAddress) {
            // The new connection is already in the list, so this finds one. If all others of the
            // address are queued, being served or ending, it is the new one itself that goes.
            for (size_t i = 0; i < gathering.size(); ++i) {
                if (gathering[i].ip == ip) {
                    drop(gathering, i);
                    break;
                }
            }
        }
        if (static_cast<int>(gathering.size()) > options_.openHeads) {
            drop(gathering, 0);
        }
    }
}

// The listening thread's loop. gathering and ending are its own and need no lock; connections from
// workers come in through returned_ and ending_, which do.
void PeerHost::Front::gate() {
    std::vector<Gathering> gathering;
    std::vector<Gathering> ending;
    std::vector<pollfd> polled;
    while (true) {
        polled.clear();
        polled.push_back(pollfd{wake_[0], POLLIN, 0});
        polled.push_back(pollfd{listen_, POLLIN, 0});
        for (const Gathering& entry : gathering) {
            polled.push_back(pollfd{entry.fd, POLLIN, 0});
        }
        for (const Gathering& entry : ending) {
            polled.push_back(pollfd{entry.fd, POLLIN, 0});
        }
        // Wakes after 200 ms even when nothing arrives, so that the time limits below are still
        // checked.
        const int ready = ::poll(polled.data(), polled.size(), 200);
        {
            std::lock_guard lock(mutex_);
            if (closed_) {
                break;
            }
            if ((polled[0].revents & POLLIN) != 0) {
                char drained[64];
                // Emptied fully, or the next poll would return at once for a byte already dealt
                // with.
                while (::read(wake_[0], drained, sizeof drained) > 0) {
                }
            }
            // Connections back from the workers wait for their next head like new ones.
            for (Gathering& entry : returned_) {
                gathering.push_back(std::move(entry));
            }
            returned_.clear();
            for (Gathering& entry : ending_) {
                ending.push_back(std::move(entry));
            }
            ending_.clear();
            dropLate(SteadyClock::now());
        }
        if (ready > 0 && (polled[1].revents & POLLIN) != 0) {
            accept(gathering);
        }
        const auto now = SteadyClock::now();
        // Read what came, hand on what is whole, drop what is late, closed or too long.
        std::vector<int> readable;
        // Kept by descriptor, not by position: the lists have changed since polled was filled.
        // Errors and hang-ups count too, so that recv reports them.
        for (size_t i = 2; i < polled.size(); ++i) {
            if (polled[i].revents != 0) {
                readable.push_back(polled[i].fd);
            }
        }
        // Ending connections: what comes is dropped; closed once the other side closed, or late, or when
        // too many end at once.
        for (size_t i = 0; i < ending.size();) {
            // accepted holds here the moment the worker handed the connection over to end, not
            // when it was first accepted.
            bool done = now - ending[i].accepted > kEndingTime ||
                        static_cast<int>(ending.size()) > options_.openHeads;
            if (!done && std::find(readable.begin(), readable.end(), ending[i].fd) != readable.end()) {
                char dropped[8192];
                const ssize_t received = ::recv(ending[i].fd, dropped, sizeof dropped, 0);
                ending[i].dropped += std::max<ssize_t>(received, 0);
                done = received == 0 || ending[i].dropped > kEndingBytes ||
                       (received < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
            }
            if (done) {
                {
                    std::lock_guard lock(mutex_);
                    forget(ending[i].ip);
                }
                ::close(ending[i].fd);
                ending.erase(ending.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            ++i;
        }
        for (size_t i = 0; i < gathering.size();) {
            Gathering& entry = gathering[i];
            bool gone = false;
            if (std::find(readable.begin(), readable.end(), entry.fd) != readable.end()) {
                char chunk[8192];
                // One read of at most 8 KB per round, so a busy sender cannot keep the others
                // waiting.
                const ssize_t received = ::recv(entry.fd, chunk, sizeof chunk, 0);
                if (received > 0) {
                    entry.bytes.append(chunk, received);
                } else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    gone = true;
                }
            }
            // Checked even when nothing was read this round: a connection back from a worker may
            // bring its whole next request in the bytes read early.
            if (!gone && complete(entry.bytes)) {
                // The signature is checked here, before the request waits for a share: a head that does not
                // carry one that holds is nobody's and takes nothing of anyone's share.
                std::optional<std::string> device = deviceOf ? deviceOf(entry.bytes) : std::nullopt;
                // Both answers are taken before the bytes are moved into the queue entry, and
                // outside the lock, as parsing needs none.
                const bool large = device && largeBodyInHead(entry.bytes);
                const bool framingClear = framingOfHead(entry.bytes) != HeadFraming::unclear;
                std::lock_guard lock(mutex_);
                enqueue(Ready{entry.fd, entry.ip, entry.port, std::move(entry.bytes), std::move(device), large,
                              framingClear, SteadyClock::now()});
                ready_.notify_all();
                // Removed without closing: the descriptor now belongs to the queue, and its
                // address stays counted.
                gathering.erase(gathering.begin() + static_cast<std::ptrdiff_t>(i));
                continue;
            }
            // For a connection that came back, the time runs from its return, so headTimeout also
            // bounds how long it may idle between requests.
            if (gone || entry.bytes.size() > kMaxHead + kSmallBody ||
                now - entry.accepted > options_.headTimeout) {
                drop(gathering, i);
                continue;
            }
            ++i;
        }
    }
    std::lock_guard lock(mutex_);
    // Closes what this thread owns or would have picked up. Queued connections are left to
    // close(), and those being served to their workers.
    for (const std::vector<Gathering>* open : {&gathering, &returned_, &ending, &ending_}) {
        for (const Gathering& entry : *open) {
            ::close(entry.fd);
        }
    }
    returned_.clear();
    ending_.clear();
    perAddress_.clear();
    ::close(listen_);
    listen_ = -1;
}

void PeerHost::Front::work() {
    while (true) {
        Ready request;
        {
            std::unique_lock lock(mutex_);
            // The oldest request whose device has a worker (and, for a large body, a turn) to spare.
            auto next = queue_.end();
            // The lock is held from the search until the entry is erased, so next stays valid and
            // no other worker can take the same request.
            ready_.wait(lock, [this, &next] {
                next = std::find_if(queue_.begin(), queue_.end(),
                                    [this](const Ready& waiting) { return fits(waiting); });
                return closed_ || next != queue_.end();
            });
            if (closed_) {
                return;
            }
            request = std::move(*next);
            queue_.erase(next);
            // From here close() can reach the connection. The share is taken under the same lock
            // as the check in fits(), so two workers cannot both take the last one.
            active_.insert(request.fd);
            takeShare(request);
        }
        bool open = false;
        QByteArray early;
        {
            ConnectionStream stream(request.fd, request.ip, request.port, std::move(request.bytes),
                                    SteadyClock::now() + options_.headTimeout, options_.writeTimeout);
            // Points at the local stream, so it must be reset before this block ends.
            tRequest = RequestContext{&stream, request.device, request.framingClear, std::nullopt};
            try {
                open = http->serve(stream.forParser());
            } catch (...) {
                // the connection simply ends
            }
            // Only a paired device's signed requests keep their connection: a stranger's pipeline never
            // comes back for a worker, whatever it sent after the request answered.
            open = open && request.device.has_value();
            if (tRequest.signedRequest) {
                PeerSessionTable::endRequest(*tRequest.signedRequest->session);
            }
            tRequest = RequestContext{};
            // Bytes read beyond this request are the start of the next one; they are saved before
            // the stream goes, or that request would be lost.
            if (open) {
                early = stream.unread();
            }
        }
        std::lock_guard lock(mutex_);
        active_.erase(request.fd);
        giveShare(request);
        // In both hand-backs the address stays counted, until gate() closes the connection.
        if (open && !closed_) {
            // Back to the listener: its next request is read and checked as any other.
            returned_.push_back(
                Gathering{request.fd, request.ip, request.port, std::move(early), SteadyClock::now()});
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        } else if (!closed_) {
            // Ends once the other side has what was written: whatever it still sends is read and dropped
            // meanwhile by the listener.
            ::shutdown(request.fd, SHUT_WR);
            ending_.push_back(Gathering{request.fd, request.ip, request.port, {}, SteadyClock::now()});
            const char byte = 1;
            (void)!::write(wake_[1], &byte, 1);
        } else {
            // Once closed, gate() may have ended and would not pick up a hand-back, so the worker
            // closes the connection itself.
            forget(request.ip);
            ::close(request.fd);
        }
        ready_.notify_all();  // a request of that device may be waiting
    }
}

// Call with mutex_ held. Iterators into the queue do not survive it.
void PeerHost::Front::dropQueued(std::deque<Ready>::iterator at) {
    forget(at->ip);
    ::close(at->fd);
    queue_.erase(at);
}

// Call with mutex_ held. Makes room by dropping the oldest waiting request of the same kind, so a
// device cannot push out another's requests, nor strangers a device's.
void PeerHost::Front::enqueue(Ready request) {
    // Waiting requests of the same kind: of this device, else of this stranger's address and of every
    // stranger.
    const auto sameDevice = [&](const Ready& waiting) { return waiting.device == request.device; };
    const auto sameAddress = [&](const Ready& waiting) { return !waiting.device && waiting.ip == request.ip; };
    const auto stranger = [](const Ready& waiting) { return !waiting.device; };
    const auto dropOldestBeyond = [this](const auto& kind, int bound) {
        // With a bound of 4 and 4 waiting, the oldest goes and the new one makes 4 again.
        if (std::count_if(queue_.begin(), queue_.end(), kind) >= bound) {
            dropQueued(std::find_if(queue_.begin(), queue_.end(), kind));
        }
    };
    if (request.device) {
        // As many as the workers, and never fewer than a device's own requests at once (its file fetches
        // beside its next request).
        dropOldestBeyond(sameDevice, std::max(kDeviceWaiting, options_.workers));
    } else {
        // The own address comes first: a drop there also lowers the count of all strangers, which
        // may spare another address's request.
        dropOldestBeyond(sameAddress, std::max(1, options_.connectionsPerAddress));
        dropOldestBeyond(stranger, std::max(1, options_.openHeads));
    }
    queue_.push_back(std::move(request));
}

// Call with mutex_ held; gate() does so each round. The time counts from queueing, not from the
// connection's start.
void PeerHost::Front::dropLate(SteadyClock::time_point now) {
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (now - it->queued > options_.queueTimeout) {
            forget(it->ip);
            ::close(it->fd);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
}

// Call with mutex_ held. A large body needs two things more than a free worker share: no other
// large one of the same device, and a turn among the kLargeBodiesAtOnce of all devices. A request
// that does not fit is passed over, not waited for.
bool PeerHost::Front::fits(const Ready& request) const {
    if (!request.device) {
        return strangersBusy_ < strangersShare();
    }
    const auto found = shares_.find(*request.device);
    const Share share = found == shares_.end() ? Share{} : found->second;
    return share.busy < deviceShare() &&
           (!request.large || (share.large == 0 && largeAtOnce_ < kLargeBodiesAtOnce));
}

// Call with mutex_ held, right after fits() said yes, and match it with one giveShare() for the
// same request.
void PeerHost::Front::takeShare(const Ready& request) {
    if (!request.device) {
        ++strangersBusy_;
        return;
    }
    Share& share = shares_[*request.device];
    ++share.busy;
    if (request.large) {
        ++share.large;
        ++largeAtOnce_;
    }
}

// Undoes takeShare(), so device and large must be unchanged since then.
void PeerHost::Front::giveShare(const Ready& request) {
    if (!request.device) {
        --strangersBusy_;
        return;
    }
    const auto found = shares_.find(*request.device);
    if (found == shares_.end()) {
        return;
    }
    --found->second.busy;
    if (request.large) {
        --found->second.large;
        --largeAtOnce_;
    }
    // A large request is also counted in busy, so at zero no large one is left either and the
    // entry can go.
    if (found->second.busy <= 0) {
        shares_.erase(found);
    }
}

}  // namespace tobrin
