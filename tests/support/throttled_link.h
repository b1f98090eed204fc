#pragma once

// A slow network between two programs on loopback: a TCP relay that carries each direction at a set rate
// (shared by every connection through it, as one weak radio link is) and can be made to stop carrying
// anything (a link that drops). Each wait is bounded; the destructor ends every connection and thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tobrin::test {

class ThrottledLink {
  public:
    // Relays 127.0.0.1:port() to 127.0.0.1:`target` at `bytesPerSecond` in each direction.
    ThrottledLink(int target, long bytesPerSecond) : target_(target), rate_(bytesPerSecond) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_, 64);
        socklen_t length = sizeof address;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept(); });
    }
    ~ThrottledLink() {
        stop_ = true;
        acceptor_.join();
        std::lock_guard lock(mutex_);
        for (std::thread& relay : relays_) {
            relay.join();
        }
        ::close(listen_);
    }
    ThrottledLink(const ThrottledLink&) = delete;
    ThrottledLink& operator=(const ThrottledLink&) = delete;

    int port() const { return port_; }
    // From now on nothing more is carried either way (the connections stay open, silent).
    void cut() { cut_ = true; }
    // Bytes carried so far, both directions.
    long carried() const { return carried_.load(); }

  private:
    // How many bytes one direction may carry now (at most `wanted`), taken from its budget.
    long take(int direction, long wanted) {
        std::lock_guard lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        Budget& budget = budgets_[direction];
        const double earned =
            std::chrono::duration<double>(now - budget.last).count() * static_cast<double>(rate_);
        budget.bytes = std::min(budget.bytes + earned, static_cast<double>(rate_) / 10);  // bursts of 100 ms
        budget.last = now;
        const long given = std::min(wanted, static_cast<long>(budget.bytes));
        budget.bytes -= static_cast<double>(given);
        return std::max(0L, given);
    }

    void accept() {
        while (!stop_) {
            pollfd waiting{listen_, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) {
                continue;
            }
            const int from = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (from < 0) {
                continue;
            }
            const int to = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<uint16_t>(target_));
            if (::connect(to, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(from);
                ::close(to);
                continue;
            }
            std::lock_guard lock(mutex_);
            relays_.emplace_back([this, from, to] { relay(from, to); });
        }
    }

    // Carries both directions of one connection until either side closes or the link ends.
    void relay(int client, int server) {
        const int ends[2] = {client, server};
        std::vector<char> pending[2];
        bool closed = false;
        while (!stop_ && !closed) {
            pollfd polled[2] = {{client, static_cast<short>(pending[0].size() < 65536 ? POLLIN : 0), 0},
                                {server, static_cast<short>(pending[1].size() < 65536 ? POLLIN : 0), 0}};
            ::poll(polled, 2, 10);
            for (int side = 0; side < 2; ++side) {
                if ((polled[side].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                    char chunk[16384];
                    const ssize_t got = ::recv(ends[side], chunk, sizeof chunk, MSG_DONTWAIT);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                        closed = pending[side].empty();
                        if (got == 0 && pending[side].empty()) {
                            ::shutdown(ends[1 - side], SHUT_WR);
                        }
                    } else if (got > 0) {
                        pending[side].insert(pending[side].end(), chunk, chunk + got);
                    }
                }
                if (cut_ || pending[side].empty()) {
                    continue;
                }
                const long allowed = take(side, static_cast<long>(pending[side].size()));
                if (allowed <= 0) {
                    continue;
                }
                const ssize_t sent = ::send(ends[1 - side], pending[side].data(), static_cast<size_t>(allowed),
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent > 0) {
                    pending[side].erase(pending[side].begin(), pending[side].begin() + sent);
                    carried_ += sent;
                    if (sent < allowed) {
                        take(side, -(allowed - sent));  // given back
                    }
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    closed = true;
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    struct Budget {
        double bytes = 0;
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    };

    int target_;
    long rate_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic_bool stop_{false};
    std::atomic_bool cut_{false};
    std::atomic<long> carried_{0};
    std::mutex mutex_;
    Budget budgets_[2];
    std::thread acceptor_;
    std::vector<std::thread> relays_;
};

}  // namespace tobrin::test
