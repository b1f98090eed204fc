/*
 * Decides whether a password check may go ahead, using failure counts kept in memory under one
 * mutex. attempt() reads the counts that apply, refuses on the longest remaining wait, and
 * otherwise records a failure in the same tables; succeeded() undoes that for a right password and
 * remembers the pair. The private helpers take no lock themselves, so they must be called with the
 * mutex held. Both public calls need the same account, address and device, or the success clears
 * other keys than the attempt raised.
 */
#include "login_throttle.h"

#include <algorithm>

namespace tobrin::server {

namespace {

std::string pairKey(const std::string& account, const std::string& address) {
    return account + '\n' + address;
}

// A device's own count: a key no address can take (a device mark is hexadecimal).
std::string deviceKey(const std::string& account, const std::string& device) {
    return account + "\n#" + device;
}

}  // namespace

// A limit of at least 1 means a full table holds an entry, so the eviction code never erases the
// end iterator of an empty map.
LoginThrottle::LoginThrottle(Now now, std::size_t maxEntries)
    : now_(std::move(now)), maxEntries_(std::max<std::size_t>(1, maxEntries)) {}

std::size_t LoginThrottle::largestTable() {
    std::lock_guard lock(mutex_);
    return std::max({pairs_.size(), addresses_.size(), accounts_.size(), known_.size()});
}

LoginThrottle::Clock::time_point LoginThrottle::now() const {
    return now_ ? now_() : Clock::now();
}

// Returns what is left of the wait that began at the last failure. With free 3 and lock 10, 3
// failures give 1 second, 9 give 64, and 10 give the full lock time.
std::pair<LoginThrottle::Clock::duration, bool> LoginThrottle::waitOf(const Count& count, int free, int lock,
                                                                      Clock::time_point now) {
    if (count.failures < free) {
        return {Clock::duration::zero(), false};
    }
    const bool locked = count.failures >= lock;
    Clock::duration wait = kLockTime;
    if (!locked) {
        // The cap of 20 bounds the shift whatever limits are passed in; kLockTime then bounds the
        // wait itself.
        const int doublings = std::min(count.failures - free, 20);
        wait = std::min<Clock::duration>(std::chrono::seconds(std::int64_t{1} << doublings), kLockTime);
    }
    const Clock::time_point until = count.last + wait;
    return {until > now ? until - now : Clock::duration::zero(), locked};
}

// Returns a copy, and drops an entry whose time has run out. kForgetAfter equals kLockTime, so a
// lock's count disappears just as the lock ends and the next attempt starts from zero.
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

// Only a new key can make the table grow, so an existing key is updated without evicting anything.
// When full, forgotten entries go first, and the one with the oldest failure goes only if that
// freed no room.
void LoginThrottle::record(Table& table, const std::string& key, Clock::time_point now) {
    if (table.size() >= maxEntries_ && table.find(key) == table.end()) {
        for (auto it = table.begin(); it != table.end();) {
            it = now - it->second.last >= kForgetAfter ? table.erase(it) : std::next(it);
        }
        if (table.size() >= maxEntries_) {
            table.erase(std::min_element(table.begin(), table.end(), [](const auto& a, const auto& b) {
                return a.second.last < b.second.last;
            }));
        }
    }
    Count& count = table[key];
    ++count.failures;
    count.last = now;
}

// Lowers the count by one but leaves the time of the last failure. A key already evicted or
// forgotten is simply absent, which is fine.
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
                                                             const std::string& address,
                                                             const std::optional<std::string>& device) {
    std::lock_guard lock(mutex_);
    const Clock::time_point at = now();
    const std::string pair = device ? deviceKey(account, *device) : pairKey(account, address);
    // The address and account counts are consulted and raised only for an attempt with no device
    // from a pair that is not known.
    const bool wide = !device && !known(pair, at);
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
        // Rounded up, so that a caller who waits the whole time does not come back early: 1.2
        // seconds left is reported as 2.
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

void LoginThrottle::succeeded(const std::string& account, const std::string& address,
                              const std::optional<std::string>& device) {
    std::lock_guard lock(mutex_);
    const Clock::time_point at = now();
    if (device) {
        pairs_.erase(deviceKey(account, *device));  // its cookie, not this table, makes it known
        return;
    }
    const std::string pair = pairKey(account, address);
    // Must be asked before known_ is written below: a known pair never raised the address and
    // account counts, so there is nothing to take back for it. Only a new pair adds an entry,
    // hence the eviction sits inside this branch.
    if (!known(pair, at)) {
        takeBack(addresses_, address);
        takeBack(accounts_, account);
        if (known_.size() >= maxEntries_) {
            for (auto it = known_.begin(); it != known_.end();) {
                it = at - it->second >= kKnownFor ? known_.erase(it) : std::next(it);
            }
            if (known_.size() >= maxEntries_) {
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
