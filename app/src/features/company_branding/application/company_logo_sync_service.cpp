/*
 * Keeps a company's logo in step between this device and the server by comparing three hashes:
 * that of the local file, that of the server, and the one stored at the last exchange. A local
 * file that differs from the stored hash is waiting to be published; a server hash that differs
 * from both is a logo to take over. A sync pass publishes first and adopts afterwards, from
 * account data read after the upload. The stored hash is written last, so an exchange that fails
 * earlier can be tried again.
 */
#include "features/company_branding/application/company_logo_sync_service.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/time/clock.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/sync/application/kept_logo_files.h"
#include "features/sync/data/sync_config_store.h"

namespace tobrin {
namespace {

// A blank hash counts as no hash. Letter case is kept, so callers lower the server's hash before
// comparing it with a computed one.
std::optional<QString> presentHash(const std::optional<QString>& hash) {
    if (!hash || hash->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return hash->trimmed();
}

bool isJpeg(const QByteArray& bytes) {
    return bytes.size() > 3 && static_cast<quint8>(bytes[0]) == 0xFF &&
           static_cast<quint8>(bytes[1]) == 0xD8 && static_cast<quint8>(bytes[2]) == 0xFF;
}

// The downloaded logo on its way into the logo folder; the file goes with the object, whatever happens.
class ScratchFile {
  public:
    // The time is only a starting number for the name: if 1000 is taken, 1001 is tried, and so on.
    ScratchFile(const QString& directory, qint64 millis, const QByteArray& bytes) {
        QDir().mkpath(directory);
        const QString extension = isJpeg(bytes) ? QStringLiteral("jpg") : QStringLiteral("png");
        for (;; ++millis) {
            path_ = QStringLiteral("%1/logo_download_%2.%3").arg(directory).arg(millis).arg(extension);
            // exists() follows links and reports false for one whose target is missing, so links
            // are tested separately.
            if (!QFileInfo::exists(path_) && !QFileInfo(path_).isSymLink()) {
                break;
            }
        }
        // QSaveFile puts the content under the final name only on commit, so a partly written file
        // does not appear there.
        QSaveFile file(path_);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
            const QString reason = file.errorString();
            // A constructor that throws gets no destructor call, so the cleanup is repeated here.
            QFile::remove(path_);
            throw StateError(QStringLiteral("Could not write %1: %2").arg(path_, reason));
        }
    }
    ~ScratchFile() { QFile::remove(path_); }

    // A copy would delete the file while the other object still names it.
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    const QString& path() const { return path_; }

  private:
    QString path_;
};

}  // namespace

CompanyLogoSyncService::CompanyLogoSyncService(CompanyProfileRepository& companies,
                                               const LogoStorageService& logos, SyncConfigStore& config,
                                               const AppPaths& paths, const Clock& clock,
                                               ClientFactory makeClient, QString temporaryDirectory)
    : companies_(companies),
      logos_(logos),
      config_(config),
      paths_(paths),
      clock_(clock),
      makeClient_(std::move(makeClient)),
      temporaryDirectory_(temporaryDirectory.isEmpty() ? QDir::tempPath() : std::move(temporaryDirectory)) {}

QString CompanyLogoSyncService::upload(const QString& path) const {
    // Only a file of the documents directory is ever sent: a stored path that names anything else is refused.
    const QString absolute = paths_.requireInsideRoot(paths_.resolve(path));
    QFile file(absolute);
    if (!QFileInfo(absolute).isFile()) {
        throw StateError("logo_file_not_found");
    }
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("Could not read %1: %2").arg(absolute, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    file.close();
    // The hash is taken from the bytes that are sent, so both agree even if the file changes
    // meanwhile.
    const QString hash = sha256OfBytes(bytes);
    const SyncApiClient client = makeClient_();
    if (!client.blobExists(hash)) {
        client.putBlob(hash, bytes);
    }
    // Comes after the blob, so the hash set here names content the server already has.
    client.setCompanyLogo(hash);
    config_.setLogoContentHash(hash);
    return hash;
}

// A missing profile, an empty path, a path outside the root and an unreadable file all give none.
// Callers then treat the profile as having no logo, whereas upload throws for such paths.
std::optional<CompanyLogoSyncService::LocalLogo> CompanyLogoSyncService::localLogo(
    const QString& profileId) const {
    const std::optional<CompanyProfile> profile = companies_.byId(profileId);
    if (!profile || !profile->logoOriginalPath || profile->logoOriginalPath->isEmpty()) {
        return std::nullopt;
    }
    const QString path = AppPaths::normalize(*profile->logoOriginalPath);
    if (!paths_.isSafelyInside(path, paths_.root()) || !QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    const std::optional<QString> hash = sha256OfFile(path);
    if (!hash) {
        return std::nullopt;
    }
    return LocalLogo{path, *hash};
}

bool CompanyLogoSyncService::publishPending(const QString& profileId) const {
    // The admin test comes first, so nobody else's logo file is read and hashed.
    return config_.isAdmin() && publish(localLogo(profileId));
}

bool CompanyLogoSyncService::publish(const std::optional<LocalLogo>& logo) const {
    // No stored hash differs from any file's hash, so a logo that was never exchanged is
    // published.
    if (!logo || logo->hash == presentHash(config_.logoContentHash())) {
        return false;
    }
    upload(logo->path);
    return true;
}

bool CompanyLogoSyncService::adopt(const CompanySummary& company, const QString& profileId) const {
    // The file is read only when the server has a logo to compare it with.
    return adopt(company, profileId,
                 presentHash(company.logoContentHash) ? localLogo(profileId) : std::nullopt);
}

// Decides from the three hashes. With A stored and A on the server, a local C was changed here and
// stays. With A stored, A local and B on the server, B is downloaded. With A stored, C local and B
// on the server, both sides changed and B replaces C.
bool CompanyLogoSyncService::adopt(const CompanySummary& company, const QString& profileId,
                                   const std::optional<LocalLogo>& logo) const {
    const std::optional<QString> serverHash = presentHash(company.logoContentHash);
    const std::optional<QString> storedHash = presentHash(config_.logoContentHash());
    if (serverHash) {
        // The file here is what counts: a profile without a logo file (a fresh device, a row that came
        // without this device's paths) takes the server's logo, and so does one whose file is older than a
        // logo the server got since. A file changed here after the last exchange waits to be published.
        if (logo && logo->hash == serverHash->toLower()) {
            // The same logo can be on both sides without this device having recorded it; only the
            // stored hash is brought up to date.
            if (storedHash != logo->hash) {
                config_.setLogoContentHash(logo->hash);
            }
            return false;
        }
        if (logo && storedHash == serverHash) {
            return false;
        }
    } else if (!storedHash) {
        return false;  // neither here nor there: a local logo that never went to the server stays
    }
    // Without a server hash, this point is reached only when a hash is stored, so an earlier logo
    // has since been removed from the server.
    if (!serverHash) {
        // The server has no logo any more. The profile lets go of the files before they are removed.
        if (companies_.byId(profileId)) {
            companies_.clearLogo(profileId);
        }
        logos_.deleteLogoFiles(profileId);
        config_.setLogoContentHash(std::nullopt);
        return true;
    }

    const QByteArray bytes = makeClient_().getBlob(*serverHash);
    // Checked before anything local changes, so a damaged download leaves files, profile and
    // stored hash as they were.
    if (sha256OfBytes(bytes) != serverHash->toLower()) {
        throw FormatError(
            QStringLiteral("The downloaded logo does not match its content hash %1").arg(*serverHash));
    }
    // Lives until the function ends, so the file is still there while saveLogo reads it.
    const ScratchFile scratch(temporaryDirectory_, clock_.now().toQDateTime().toMSecsSinceEpoch(), bytes);
    logos_.saveLogo(profileId, scratch.path(), [&](const StoredLogo& stored) {
        const std::optional<CompanyProfile> profile = companies_.byId(profileId);
        // The draft starts empty, so every field that must survive is copied from the profile; a
        // new profile field needs a line here too. Without a profile, the server's company name is
        // used.
        CompanyProfileDraft draft;
        draft.id = profileId;
        draft.name = profile ? profile->name : company.name;
        if (profile) {
            draft.inn = profile->inn;
            draft.address = profile->address;
            draft.phone = profile->phone;
            draft.email = profile->email;
            draft.website = profile->website;
            draft.brandPrimaryColor = profile->brandPrimaryColor;
            draft.brandAccentColor = profile->brandAccentColor;
        }
        draft.logoOriginalPath = stored.originalPath;
        draft.logoOptimizedPath = stored.optimizedPath;
        draft.logoType = stored.analysis.type;
        companies_.save(draft);
    });
    // If saving throws, this is not reached and the old stored hash remains, so the next pass
    // tries again.
    config_.setLogoContentHash(*serverHash);
    return true;
}

std::optional<QString> CompanyLogoSyncService::keepOwnLogo(
    const CompanySummary& company, const QString& profileId,
    const std::function<void(const QString& keptPath)>& nameKept) const {
    const std::optional<LocalLogo> logo = localLogo(profileId);
    if (!logo) {
        // None is returned even if a logo was adopted, because the result names only a file that
        // was set aside.
        adopt(company, profileId, std::nullopt);
        return std::nullopt;
    }
    const std::optional<QString> serverHash = presentHash(company.logoContentHash);
    if (!serverHash) {
        // Without a stored hash, publish sees the own logo as pending, and adopt returns early
        // instead of deleting it while the server has none.
        config_.setLogoContentHash(std::nullopt);
        return std::nullopt;
    }
    const QString hash = serverHash->toLower();
    if (logo->hash == hash) {
        config_.setLogoContentHash(logo->hash);
        return std::nullopt;
    }
    const QByteArray bytes = makeClient_().getBlob(*serverHash);
    if (sha256OfBytes(bytes) != hash) {
        throw FormatError(
            QStringLiteral("The downloaded logo does not match its content hash %1").arg(*serverHash));
    }
    const QString folder = KeptLogoFiles::folder(paths_, profileId);
    if (!QDir().mkpath(folder)) {
        throw StateError(QStringLiteral("The folder %1 could not be made").arg(folder));
    }
    // The name comes from the first 16 characters of the hash, so keeping the same logo again
    // replaces the same file.
    const QString path = QStringLiteral("%1/logo_original_%2.%3")
                             .arg(folder, hash.left(16), isJpeg(bytes) ? QStringLiteral("jpg") : QStringLiteral("png"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw StateError(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    // If the caller cannot record the path, the file is removed so that it does not stay behind
    // unnamed, and the stored hash keeps its old value.
    try {
        if (nameKept) {
            nameKept(path);
        }
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    // This is the server's hash, not that of the own file. With C local and B both stored and on
    // the server, publish finds C pending and adopt leaves it alone.
    config_.setLogoContentHash(hash);
    return path;
}

bool CompanyLogoSyncService::syncActive(const QString& profileId) const {
    // An administrator's logo file is read and hashed once for both steps: publishing it does not change it.
    const bool admin = config_.isAdmin();
    std::optional<LocalLogo> logo;
    if (admin) {
        logo = localLogo(profileId);
        // Must run before the account is read. With C just uploaded and stored but an older answer
        // still naming B, adopt would find B different from both and download it over C.
        publish(logo);
    }
    const std::optional<QString> orgId = config_.orgId();
    if (!orgId) {
        return false;
    }
    for (const CompanySummary& company : makeClient_().accountInfo().companies) {
        if (company.orgId == *orgId) {
            return admin ? adopt(company, profileId, logo) : adopt(company, profileId);
        }
    }
    // An account that does not list the stored organisation changes nothing here.
    return false;
}

std::optional<QString> CompanyLogoSyncService::organisationLogoHash() const {
    const std::optional<QString> orgId = config_.orgId();
    if (!orgId) {
        return std::nullopt;
    }
    // A failed call is logged and gives none, so the caller can tell "unknown" from "has no logo".
    try {
        for (const CompanySummary& company : makeClient_().accountInfo().companies) {
            if (company.orgId == *orgId) {
                return presentHash(company.logoContentHash).value_or(QString());
            }
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "The organisation's logo could not be asked for:" << error.what();
    }
    return std::nullopt;
}

// Leaves the profile and its files alone. With the stored hash gone, a local logo counts as never
// exchanged, so adopt does not delete it.
void CompanyLogoSyncService::clear() const {
    makeClient_().clearCompanyLogo();
    config_.setLogoContentHash(std::nullopt);
}

}  // namespace tobrin
