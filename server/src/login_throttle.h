#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tobrin::server {

// Slows down and then locks out the guessing of passwords, by account and by address, without letting a
// stranger lock the owner of an account out for good.
//
// Three counts of failed sign-ins, each forgotten 15 minutes after its last failure:
// - per account and address: 3 failures are free; then each next attempt waits 1, 2, 4, ... seconds after
//   the last failure; from 10 failures the pair is locked for 15 minutes;
// - per address, over every account: 10 free, then the same growing wait (up to 512 seconds), locked from 20
//   (one address that tries many accounts);
// - per account, over every address: the same as per address (many addresses that try one account).
// An address from which the account signed in successfully in the last 30 days is judged by its own pair
// count alone: what strangers do elsewhere, or from the same address against other accounts, never locks
// the owner out of a place they already use. Elsewhere the account count can lock a new address out for
// at most 15 minutes after the strangers stop. A device that shows the account's device cookie (signed by
// the server at an earlier sign-in) is judged by that device's own count alone, wherever it is: strangers
// behind the same address (a shared proxy, an office) never lock it out, while their guesses are still
// slowed and locked by the address and account counts.
//
// An attempt counts as a failure as soon as it is let through (parallel guesses cannot all pass before the
// first one fails); a success takes it back and clears its pair. Attempts refused for waiting are not
// counted, so a guesser who keeps knocking does not lengthen the lock. Thread-safe; the clock is injected.
class LoginThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    struct Refusal {
        std::chrono::seconds retryAfter;  // whole seconds, at least 1
        bool locked = false;              // a lock rather than a growing wait
    };

    static constexpr int kPairFree = 3;
    static constexpr int kPairLock = 10;
    static constexpr int kWideFree = 10;
    static constexpr int kWideLock = 20;
    static constexpr std::chrono::minutes kLockTime{15};
    static constexpr std::chrono::minutes kForgetAfter{15};
    static constexpr std::chrono::hours kKnownFor{24 * 30};
    static constexpr std::size_t kMaxEntries = 50000;  // per table; the oldest are dropped first

    explicit LoginThrottle(Now now = {}, std::size_t maxEntries = kMaxEntries);

    // Before the password of `account` (the normalised e-mail) is checked for a sign-in from `address`
    // (with `device`, the mark of a device cookie checked for this account, when one came): a refusal, or
    // none when the attempt may go ahead (it then counts as failed until succeeded()).
    std::optional<Refusal> attempt(const std::string& account, const std::string& address,
                                   const std::optional<std::string>& device = std::nullopt);
    // The attempt let through by attempt() had the right password.
    void succeeded(const std::string& account, const std::string& address,
                   const std::optional<std::string>& device = std::nullopt);
    // Entries of the largest table (for tests of a full table).
    std::size_t largestTable();

  private:
    struct Count {
        int failures = 0;
        Clock::time_point last{};
    };
    using Table = std::map<std::string, Count>;

    Clock::time_point now() const;
    // The time before the next attempt is allowed, from a count (zero when none).
    static std::pair<Clock::duration, bool> waitOf(const Count& count, int free, int lock,
                                                   Clock::time_point now);
    Count current(Table& table, const std::string& key, Clock::time_point now);
    void record(Table& table, const std::string& key, Clock::time_point now);
    void takeBack(Table& table, const std::string& key);
    bool known(const std::string& pair, Clock::time_point now);

    Now now_;
    std::size_t maxEntries_;
    std::mutex mutex_;
    Table pairs_;
    Table addresses_;
    Table accounts_;
    std::map<std::string, Clock::time_point> known_;  // pair key -> last success
};

}  // namespace tobrin::server
