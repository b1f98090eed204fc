#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tobrin {

// What the update check found. Fields in this order: the running version, the newest released version
// for this platform (absent when the manifest was not read or names none), the release notes, the
// download page (empty when the manifest was not read) and whether the manifest was read and understood.
struct UpdateStatus {
    QString currentVersion;
    std::optional<QString> latestVersion;
    QString notes;
    QString page;
    bool manifestRead = false;

    // A newer version is named.
    bool updateAvailable() const;

    // The status when no manifest was read.
    static UpdateStatus unread(const QString& currentVersion);

    friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// Compares two version texts segment by segment: negative when `a` is older, 0 when equal, positive when
// newer (the difference of the first differing segments). A text is trimmed and cut at its first "+"
// (a build suffix), split at "."; a segment reads as its first run of decimal digits (0 when it has none
// or they overflow), and a missing segment as 0: "1.2" equals "1.2.0", "1.3.0-beta" equals "1.3.0".
int compareVersions(const QString& a, const QString& b);

struct UpdateCheckerOptions {
    // The product web site; the manifest is its "/download/latest.json", the default page its "/download".
    // Only https, or http on this computer's loopback addresses, is asked.
    QString websiteUrl = QStringLiteral(TOBRIN_WEBSITE_URL);
    // For the whole response.
    std::chrono::milliseconds timeout{8'000};
    // A longer manifest is not read.
    qint64 maxManifestBytes = 1 << 20;
};

// Reads the small JSON manifest of the product web site that names the newest released version per
// platform, and compares it with the running version. Holds no state; blocks (worker threads only).
class UpdateChecker {
  public:
    using Options = UpdateCheckerOptions;

    // `currentVersion` reads the running version (the application metadata); its failure is the check's.
    explicit UpdateChecker(std::function<QString()> currentVersion, Options options = {});

    // Never fails because of the manifest: no connection, a time-out, a status other than 200, a body
    // over the limit, text that is not a JSON object, or a "version", "notes" or "page" that is not text
    // (or a page that is not an http or https address) give the unread status.
    UpdateStatus check() const;

    // The status a manifest body gives ("platforms" -> "linux" -> "version", "notes", "page"); none when
    // the body is not a manifest.
    std::optional<UpdateStatus> statusOf(const QString& currentVersion, const QByteArray& body) const;

    QString manifestUrl() const;
    QString defaultPage() const;
    const Options& options() const { return options_; }

  private:
    std::function<QString()> currentVersion_;
    Options options_;
};

}  // namespace tobrin
