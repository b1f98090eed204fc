/*
 * Downloads a JSON manifest from the website and works out from it whether a newer version than
 * the running one is offered. The check fetches the bytes, hands them to statusOf for validation,
 * and falls back to an unread status when the request fails, the answer is not a 200 or the
 * content does not qualify. A status then decides about an update by comparing the two versions
 * segment by segment as numbers. Failures on this path are logged, not thrown, except those of the
 * callback that supplies the current version.
 */
#include "features/pilot/update_checker.h"

#include <QDebug>
#include <QList>
#include <QUrl>

#include <algorithm>
#include <climits>

#include "core/app_error.h"
#include "core/json/json_text.h"
#include "platform/http/http_client.h"

namespace tobrin {

namespace {

// The first run of decimal digits of a segment, or 0 when it has none or they overflow.
qint64 segmentNumber(QStringView piece) {
    // Skips to the first digit and takes the run from there: "v12rc3" gives 12, and the later 3 is
    // ignored.
    qsizetype start = 0;
    while (start < piece.size() && !(piece[start] >= u'0' && piece[start] <= u'9')) {
        ++start;
    }
    qsizetype end = start;
    while (end < piece.size() && piece[end] >= u'0' && piece[end] <= u'9') {
        ++end;
    }
    bool ok = false;
    // An empty run fails to convert just as an overflowing one does, so both end as 0 through the
    // same flag.
    const qint64 number = piece.mid(start, end - start).toLongLong(&ok);
    return ok ? number : 0;
}

QList<qint64> segments(const QString& version) {
    QString text = version.trimmed();
    // Cut before splitting, so what follows the plus never counts: "1.4.0+27" and "1.4.0+31" both
    // become 1, 4, 0.
    if (const qsizetype plus = text.indexOf(QLatin1Char('+')); plus >= 0) {
        text.truncate(plus);
    }
    QList<qint64> numbers;
    // The pieces are views into `text`, which must stay unchanged during the loop. Empty pieces
    // are kept, so "1..2" becomes 1, 0, 2 and later segments hold their position.
    for (const QStringView piece : QStringView(text).split(QLatin1Char('.'))) {
        numbers.append(segmentNumber(piece));
    }
    return numbers;
}

// A text, or null (none); anything else is not a manifest.
bool optionalText(const Json& object, const char* key, std::optional<QString>& value) {
    const auto found = object.find(key);
    // A missing key and an explicit null are both accepted as no text; false is kept for a value
    // of the wrong type.
    if (found == object.end() || found->is_null()) {
        value.reset();
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    value = QString::fromStdString(found->get<std::string>());
    return true;
}

}  // namespace

bool UpdateStatus::updateAvailable() const {
    // Strictly less: an equal version, or a running version ahead of the manifest, is no update,
    // and neither is a manifest that names no version.
    return latestVersion.has_value() && compareVersions(currentVersion, *latestVersion) < 0;
}

UpdateStatus UpdateStatus::unread(const QString& currentVersion) {
    UpdateStatus status;
    status.currentVersion = currentVersion;
    return status;
}

int compareVersions(const QString& a, const QString& b) {
    const QList<qint64> left = segments(a);
    const QList<qint64> right = segments(b);
    const qsizetype count = std::max(left.size(), right.size());
    for (qsizetype i = 0; i < count; ++i) {
        // The shorter version is padded with zeros, so "1.2" equals "1.2.0". Segments compare as
        // numbers, so "1.10" against "1.9" gives 10 - 9 = 1, where a text comparison would put it
        // lower.
        const qint64 x = i < left.size() ? left[i] : 0;
        const qint64 y = i < right.size() ? right[i] : 0;
        if (x != y) {
            // Both are at least 0, so the difference cannot overflow; it is clamped to the int range.
            return static_cast<int>(std::clamp<qint64>(x - y, INT_MIN, INT_MAX));
        }
    }
    return 0;
}

UpdateChecker::UpdateChecker(std::function<QString()> currentVersion, Options options)
    : currentVersion_(std::move(currentVersion)), options_(std::move(options)) {
    // Every trailing slash goes, because the paths appended later begin with one of their own.
    while (options_.websiteUrl.endsWith(QLatin1Char('/'))) {
        options_.websiteUrl.chop(1);
    }
}

QString UpdateChecker::manifestUrl() const {
    return options_.websiteUrl + QStringLiteral("/download/latest.json");
}

QString UpdateChecker::defaultPage() const {
    return options_.websiteUrl + QStringLiteral("/download");
}

UpdateStatus UpdateChecker::check() const {
    const QString currentVersion = currentVersion_();  // its failure is the check's
    try {
        HttpRequest request;
        request.url = QUrl(manifestUrl());
        request.timeout = options_.timeout;
        request.maxBodyBytes = options_.maxManifestBytes;
        request.headers = {{"Accept", "application/json"}};
        const HttpResponse response = HttpClient().send(request);
        if (response.status != 200) {
            qInfo().noquote() << "Update manifest not read: status" << response.status;
            return UpdateStatus::unread(currentVersion);
        }
        if (std::optional<UpdateStatus> status = statusOf(currentVersion, response.body)) {
            return *status;
        }
        qInfo().noquote() << "Update manifest not read: not a manifest";
    } catch (const std::exception& error) {
        // Catches what the request throws, and also what statusOf lets through, since that turns
        // only a FormatError into an empty result.
        qInfo().noquote() << "Update manifest not read:" << errorText(error);
    }
    return UpdateStatus::unread(currentVersion);
}

std::optional<UpdateStatus> UpdateChecker::statusOf(const QString& currentVersion,
                                                    const QByteArray& body) const {
    Json manifest;
    try {
        manifest = parseJsonText(std::string_view(body.constData(), static_cast<size_t>(body.size())));
    } catch (const FormatError&) {
        return std::nullopt;
    }
    if (!manifest.is_object()) {
        return std::nullopt;
    }
    UpdateStatus status;
    status.currentVersion = currentVersion;
    const auto platforms = manifest.find("platforms");
    if (platforms != manifest.end() && platforms->is_object()) {
        const auto entry = platforms->find("linux");
        // A manifest without a linux entry is still valid and just leaves the latest version
        // empty; a version that is not text rejects the whole manifest.
        if (entry != platforms->end() && entry->is_object() &&
            !optionalText(*entry, "version", status.latestVersion)) {
            return std::nullopt;
        }
    }
    std::optional<QString> notes;
    std::optional<QString> page;
    if (!optionalText(manifest, "notes", notes) || !optionalText(manifest, "page", page)) {
        return std::nullopt;
    }
    status.notes = notes.value_or(QString());
    // The default stands in only for a missing or null page. An empty string is kept and then
    // refused below for having no host. The default passes through the same test, so the
    // configured website must itself be an http or https address.
    status.page = page.value_or(defaultPage());
    // The page is opened in the browser: only a web address will do.
    const QUrl pageUrl(status.page);
    const QString scheme = pageUrl.scheme().toLower();
    if (!pageUrl.isValid() || pageUrl.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        return std::nullopt;
    }
    // Set only after every test has passed, so a status with this flag carries a page that met the
    // rules above.
    status.manifestRead = true;
    return status;
}

}  // namespace tobrin
