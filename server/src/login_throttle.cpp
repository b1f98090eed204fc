#include "login_throttle.h"

#include <algorithm>

namespace tobrin::server {

namespace {

std::string pairKey(const std::string& account, const std::string& address) {
    return account + '\n' + address;
}

}  // namespace

LoginThrottle::LoginThrottle(Now now) : now_(std::move(now)) {}

LoginThrottle::Clock::time_point LoginThrottle::now() const {
    return now_ ? now_() : Clock::now();
}

std::pair<LoginThrottle::Clock::duration, bool> LoginThrottle::waitOf(const Count& count, int free, int lock,
                                                                      Clock::time_point now) {
    if (count.failures < free) {
        return {Clock::duration::zero(), false};
    }
    const bool locked = count.failures >= lock;
    Clock::duration wait = kLockTime;
    if (!locked) {
        const int doublings = std::min(count.failures - free, 20);
        wait = std::min<Clock::duration>(std::chrono::seconds(std::int64_t{1} << doublings), kLockTime);
    }
    const Clock::time_point until = count.last + wait;
    return {until > now ? until - now : Clock::duration::zero(), locked};
}

LoginThrottle::Count LoginThrottle::current(Table& table, const std::string& key, Clock::time_point now) {
    const auto it = table.find(key);
    if (it == table.end()) {
        return {};
    }
    if (now - it->second.last >= kForgetAfter) {
        table.erase(it);
        return {};
    }
    return it->second;
}

void LoginThrottle::record(Table& table, const std::string& key, Clock::time_point now) {
    if (table.size() >= kMaxEntries && table.find(key) == table.end()) {
        for (auto it = table.begin(); it != table.end();) {
            it = now - it->second.last >= kForgetAfter ? table.erase(it) : std::next(it);
        }
        if (table.size() >= kMaxEntries) {
            table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
        }
    }
    Count& count = table[key];
    ++count.failures;
    count.last = now;
}

void LoginThrottle::takeBack(Table& table, const std::string& key) {
    const auto it = table.find(key);
    if (it != table.end() && --it->second.failures <= 0) {
        table.erase(it);
    }
}

bool LoginThrottle::known(const std::string& pair, Clock::time_point now) {
    const auto it = known_.find(pair);
    if (it == known_.end()) {
        return false;
    }
    if (now - it->second >= kKnownFor) {
        known_.erase(it);
        return false;
    }
    return true;
}

std::optional<LoginThrottle::Refusal> LoginThrottle::attempt(const std::string& account,
                                                             const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point at = now();
    const std::string pair = pairKey(account, address);
    const bool wide = !known(pair, at);
    Clock::duration wait = Clock::duration::zero();
    bool locked = false;
    const auto consider = [&](const std::pair<Clock::duration, bool>& one) {
        if (one.first > wait) {
            wait = one.first;
            locked = one.second;
        }
    };
    consider(waitOf(current(pairs_, pair, at), kPairFree, kPairLock, at));
    if (wide) {
        consider(waitOf(current(addresses_, address, at), kWideFree, kWideLock, at));
        consider(waitOf(current(accounts_, account, at), kWideFree, kWideLock, at));
    }
    if (wait > Clock::duration::zero()) {
        const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
        return Refusal{std::max(seconds, std::chrono::seconds(1)), locked};
    }
    record(pairs_, pair, at);
    if (wide) {
        record(addresses_, address, at);
        record(accounts_, account, at);
    }
    return std::nullopt;
}

void LoginThrottle::succeeded(const std::string& account, const std::string& address) {
    std::lock_guard lock(mutex_);
    const Clock::time_point at = now();
    const std::string pair = pairKey(account, address);
    if (!known(pair, at)) {
        takeBack(addresses_, address);
        takeBack(accounts_, account);
        if (known_.size() >= kMaxEntries) {
            for (auto it = known_.begin(); it != known_.end();) {
                it = at - it->second >= kKnownFor ? known_.erase(it) : std::next(it);
            }
            if (known_.size() >= kMaxEntries) {
                known_.erase(std::min_element(known_.begin(), known_.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                }));
            }
        }
    }
    pairs_.erase(pair);
    known_[pair] = at;
}

}  // namespace tobrin::server
