#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tobrin::server {

// The device cookie of sign-in: handed to a device at a successful sign-in of an account and sent back
// with the next sign-ins, it shows that this device signed in to that account before, so that failed
// guesses from elsewhere (the same shared address included) do not lock it out. It names the account, the
// time it was issued and a random device mark, signed with HMAC-SHA256 under a secret that only the server
// holds (created with a secure random in the data folder, readable by its owner alone). It grants nothing
// by itself: the password is still checked.
class DeviceCookies {
  public:
    static constexpr const char* kName = "tobrin_device";
    static constexpr std::chrono::hours kValidFor{24 * 30};

    // Reads the secret of `dataDir`, or makes it. Throws std::runtime_error when neither can be done.
    explicit DeviceCookies(const std::filesystem::path& dataDir);

    // A new cookie value for `account` (the normalised e-mail), keeping `device` (a mark from an earlier
    // cookie) when given.
    std::string issue(const std::string& account, const std::optional<std::string>& device = std::nullopt) const;
    // The device mark of a cookie value that this server signed for `account` within kValidFor; none for
    // anything else.
    std::optional<std::string> deviceOf(const std::string& value, const std::string& account) const;

    // The value of the cookie in a request's Cookie header, if any.
    static std::optional<std::string> fromCookieHeader(const std::string& header);

  private:
    std::string sign(const std::string& payload) const;
    std::string secret_;
};

}  // namespace tobrin::server
