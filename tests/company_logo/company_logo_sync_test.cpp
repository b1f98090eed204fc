/*
 * Runs CompanyLogoSyncService between one device and a local sync server, and checks both ends:
 * the profile row, the logo folder and the stored hash on the device, the named hash and the
 * received requests on the server. The stored hash is the thread through all tests: it says which
 * logo the two sides last agreed on, so publishPending and adopt can tell whether there is
 * anything to do. It may change only once an operation has fully succeeded. A typical test saves a
 * profile, gives it a logo or puts one on the server, clears the request log and then calls the
 * service.
 */
#include "features/company_branding/application/company_logo_sync_service.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "core/storage/content_hash.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/sync/application/sync_service.h"
#include "logo_test_support.h"
#include "sync_engine/sync_engine_fixture.h"

namespace tobrin {
namespace {

// Holds one server, one signed-in device and two temporary folders: scratch is handed to the
// service for its downloads, sources holds the pictures a test feeds in. Keeping them apart lets a
// test demand that scratch is empty afterwards.
class CompanyLogoSyncTest : public ::testing::Test {
  protected:
    void SetUp() override {
        admin = server.registerOrganisation(QStringLiteral("ООО Ромашка"),
                                            QStringLiteral("admin@romashka.example"));
        device.signIn(server, admin);
        device.config().setIsAdmin(true);
        // Registering and signing in send requests of their own. Clearing them makes the counts in
        // the tests start from zero.
        server.clearRequests();
    }

    // The service as the registry builds it, with a temporary folder the test can look into.
    CompanyLogoSyncService makeService() {
        // The API client is fetched through the lambda when the service needs it, not when the
        // service is built. Settings changed in between, such as a removed base URL, therefore
        // take effect at the call.
        SyncService* sync = &device.sync();
        return CompanyLogoSyncService(
            device.repos().companies(), device.repos().logoStorage(), device.config(), device.paths(),
            device.repos().clock(), [sync] { return sync->api(); }, scratch.path());
    }
    // Talks to the server directly with the administrator's token, past the device's own sync. Its
    // requests land in the same log, so a test that counts requests has to clear the log or
    // include them.
    SyncApiClient adminClient() const { return SyncApiClient(server.baseUrl(), admin.token); }
    std::optional<QString> serverLogoHash() const {
        // value(0) returns a default-constructed summary when the list is empty, so a missing
        // company shows up as a missing hash and not as a crash.
        return adminClient().accountInfo().companies.value(0).logoContentHash;
    }
    // The service's calls, made off the UI thread as the application makes them.
    struct OffUi {
        CompanyLogoSyncService service;
        QString upload(const QString& path) {
            return test::offUiThread([&] { return service.upload(path); });
        }
        bool publishPending(const QString& id) {
            return test::offUiThread([&] { return service.publishPending(id); });
        }
        bool adopt(const CompanySummary& company, const QString& id) {
            return test::offUiThread([&] { return service.adopt(company, id); });
        }
        void clear() {
            test::offUiThread([&] { service.clear(); });
        }
    };
    // Builds a new service for each call. Nothing is remembered between two calls except what lies
    // in the device's settings, database and folders, as after a restart.
    OffUi service() { return OffUi{makeService()}; }

    CompanySummary serverCompany() const { return adminClient().accountInfo().companies.value(0); }

    // Fills in the name, inn, address and both colours, so that a test can tell whether a logo
    // change disturbed them. The draft has no id, so each call creates another profile and moves
    // the active mark to it.
    QString saveProfile() {
        CompanyProfileDraft draft;
        draft.name = QStringLiteral("ООО Ромашка");
        draft.inn = QStringLiteral("7707083893");
        draft.address = QStringLiteral("Москва, ул. Лесная, 5");
        draft.brandPrimaryColor = QStringLiteral("#112233");
        draft.brandAccentColor = QStringLiteral("#445566");
        draft.makeActive = true;
        return device.repos().companies().save(draft);
    }
    // Stores a logo of `w` x `h` for the profile (the editor's way: files, then the profile).
    StoredLogo giveLogo(const QString& profileId, int w = 1600, int h = 500,
                        QColor colour = QColor(30, 90, 160)) {
        // The counter gives each source picture its own file name, so a second logo never
        // overwrites the first one's source.
        const QString path = test::writeBytes(sources.path(), QStringLiteral("logo_%1.png").arg(++pictures),
                                              test::encodeImage(test::logoImage(w, h, colour), "png"));
        // The profile is written inside the callback, once the logo files have been stored and
        // their paths are known. The draft repeats the other fields from the current profile, so
        // the logo is the one thing that changes; makeActive stays unset and leaves the mark
        // alone.
        return device.repos().logoStorage().saveLogo(profileId, path, [&](const StoredLogo& stored) {
            CompanyProfile profile = *device.repos().companies().byId(profileId);
            CompanyProfileDraft draft;
            draft.id = profileId;
            draft.name = profile.name;
            draft.inn = profile.inn;
            draft.address = profile.address;
            draft.brandPrimaryColor = profile.brandPrimaryColor;
            draft.brandAccentColor = profile.brandAccentColor;
            draft.logoOriginalPath = stored.originalPath;
            draft.logoOptimizedPath = stored.optimizedPath;
            draft.logoType = stored.analysis.type;
            device.repos().companies().save(draft);
        });
    }
    // Hidden files are listed too, so a leftover temporary file with a leading dot does not go
    // unnoticed.
    QStringList scratchFiles() const { return QDir(scratch.path()).entryList(QDir::Files | QDir::Hidden); }
    QStringList logoFiles(const QString& profileId) const {
        // Sorted by name, so that two listings taken at different times can be joined and compared
        // as text.
        return QDir(device.repos().logoStorage().logoFolder(profileId))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // Puts `bytes` on the server as the organisation's logo (another administrator's device did so).
    QString serverHasLogo(const QByteArray& bytes) {
        // The blob goes up before the company names it, the same order that upload keeps. The
        // device's stored hash is left alone, so to the device this logo is news.
        const QString hash = sha256OfBytes(bytes);
        const SyncApiClient client = adminClient();
        client.putBlob(hash, bytes);
        client.setCompanyLogo(hash);
        server.clearRequests();
        return hash;
    }
    int requests() const { return static_cast<int>(server.requests().size()); }

    test::LocalSyncServer server;
    test::LocalSyncServer::Account admin;
    test::SyncDevice device;
    QTemporaryDir scratch;
    QTemporaryDir sources;
    int pictures = 0;
};

TEST_F(CompanyLogoSyncTest, UploadSendsTheBlobOnlyWhenTheServerLacksItAndThenNamesIt) {
    const QString profile = saveProfile();
    const StoredLogo first = giveLogo(profile);
    const QByteArray firstBytes = device.dir.readFile(device.paths().store(first.originalPath));
    const QString firstHash = sha256OfBytes(firstBytes);
    // Only the content is there; the company does not name it yet. Upload should find it with
    // HEAD, skip the PUT and still send the POST that makes it the logo.
    adminClient().putBlob(firstHash, firstBytes);  // already on the server
    server.clearRequests();

    // The registry's own service, through the stored relative path.
    CompanyLogoSyncService& registered = device.repos().companyLogoSync();
    // The first upload is given the path relative to the data folder, the second further down an
    // absolute one. Both have to lead to the same kind of result.
    const QString stored = device.paths().store(first.originalPath);
    EXPECT_EQ(test::offUiThread([&] { return registered.upload(stored); }), firstHash);
    EXPECT_EQ(test::requestsOf(server, "HEAD /blobs/{hash}"), 1);
    EXPECT_EQ(test::requestsOf(server, "PUT /blobs/{hash}"), 0);
    ASSERT_EQ(test::requestsOf(server, "POST /auth/company/logo"), 1);
    for (const auto& request : server.requests()) {
        if (request.route == "POST /auth/company/logo") {
            EXPECT_EQ(Json::parse(request.body)["content_hash"], firstHash.toStdString());
        }
    }
    EXPECT_EQ(device.config().logoContentHash(), firstHash);
    EXPECT_EQ(serverLogoHash(), firstHash);

    // A logo the server has never seen goes up first.
    const StoredLogo second = giveLogo(profile, 1024, 1024, QColor(200, 40, 40));
    server.clearRequests();
    const QString secondHash = service().upload(second.originalPath);
    EXPECT_EQ(test::requestsOf(server, "PUT /blobs/{hash}"), 1);
    EXPECT_EQ(adminClient().getBlob(secondHash),
              device.dir.readFile(device.paths().store(second.originalPath)));
    EXPECT_EQ(serverLogoHash(), secondHash);
    EXPECT_EQ(device.config().logoContentHash(), secondHash);

    // Nothing outside the documents directory is ever sent.
    const QString outside = test::writeBytes(sources.path(), "secret.png", "private");
    EXPECT_THROW(service().upload(outside), ArgumentError);
}

TEST_F(CompanyLogoSyncTest, PublishPendingUploadsOnlyANewLogoOfAnAdministrator) {
    const QString profile = saveProfile();
    // A profile without a logo and an id that does not exist both mean "nothing to publish", which
    // is false and not an error.
    EXPECT_FALSE(service().publishPending(profile));  // no logo yet
    EXPECT_FALSE(service().publishPending(QStringLiteral("no-such-profile")));
    const StoredLogo logo = giveLogo(profile);

    device.config().setIsAdmin(false);
    EXPECT_FALSE(service().publishPending(profile));
    // Nothing has been cleared since SetUp, so this zero covers all three calls so far: each is
    // decided on the device without asking the server.
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(device.config().logoContentHash(), std::nullopt);

    device.config().setIsAdmin(true);
    EXPECT_TRUE(service().publishPending(profile));
    // The published hash is that of the original file, not of the optimized picture.
    const QString hash = *sha256OfFile(logo.originalPath);
    EXPECT_EQ(device.config().logoContentHash(), hash);
    EXPECT_EQ(serverLogoHash(), hash);

    server.clearRequests();
    // The file's hash equals the stored one, so the call ends before any request. Without this
    // check each sync cycle would ask the server again.
    EXPECT_FALSE(service().publishPending(profile));  // in step with the server
    EXPECT_EQ(requests(), 0);

    // A failed upload leaves the stored hash as it was, so the next cycle tries again.
    const StoredLogo replaced = giveLogo(profile, 900, 1200, QColor(20, 140, 60));
    // The fault hits the first POST only. The stored hash must not move ahead of it: if it were
    // already the new one, the second call would see nothing to do and the server would keep the
    // old logo.
    server.addFault({.route = "POST /auth/company/logo", .call = 1, .status = 503, .body = "busy"});
    EXPECT_THROW(service().publishPending(profile), SyncApiException);
    EXPECT_EQ(device.config().logoContentHash(), hash);
    EXPECT_TRUE(service().publishPending(profile));
    EXPECT_EQ(serverLogoHash(), *sha256OfFile(replaced.originalPath));

    // A logo file that is gone is nothing to publish.
    giveLogo(profile, 600, 600);
    // The profile still names the file, so the missing file itself has to be noticed, and before a
    // request is made.
    QFile::remove(device.repos().companies().byId(profile)->logoOriginalPath.value());
    server.clearRequests();
    EXPECT_FALSE(service().publishPending(profile));
    EXPECT_EQ(requests(), 0);
}

TEST_F(CompanyLogoSyncTest, AdoptTakesOverAJpegLogoAndKeepsTheProfile) {
    const QString profile = saveProfile();
    const CompanyProfile before = *device.repos().companies().byId(profile);
    // The server holds a JPEG, while the device keeps its logo as PNG, so taking it over means
    // converting and not just copying.
    const QString hash = serverHasLogo(test::encodeImage(test::logoImage(2200, 1000), "jpg"));

    EXPECT_TRUE(service().adopt(serverCompany(), profile));
    const CompanyProfile after = *device.repos().companies().byId(profile);
    for (const auto& path : {after.logoOriginalPath, after.logoOptimizedPath}) {
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(QFileInfo(*path).absolutePath(), device.repos().logoStorage().logoFolder(profile));
        EXPECT_EQ(test::pictureInfo(*path).format, "png");
    }
    EXPECT_EQ(test::pictureInfo(*after.logoOriginalPath).size, QSize(2200, 1000));
    // The original keeps its size and the optimized one is scaled to a width of 1600: 1000 * 1600
    // / 2200 = 727.27, which gives a height of 727.
    EXPECT_EQ(test::pictureInfo(*after.logoOptimizedPath).size, QSize(1600, 727));
    EXPECT_EQ(after.logoType, CompanyLogoType::horizontal);
    // Exactly the original and the optimized picture remain in the folder, and the downloaded file
    // is gone from scratch.
    EXPECT_EQ(logoFiles(profile).size(), 2);
    EXPECT_TRUE(scratchFiles().isEmpty());
    EXPECT_EQ(after.name, before.name);
    EXPECT_EQ(after.inn, before.inn);
    EXPECT_EQ(after.address, before.address);
    EXPECT_EQ(after.brandPrimaryColor, before.brandPrimaryColor);
    EXPECT_EQ(after.brandAccentColor, before.brandAccentColor);
    EXPECT_TRUE(after.isActive);
    // The stored hash is that of the server's JPEG bytes. It cannot be recomputed from the
    // converted PNG files, so it has to be remembered for the next call to see that this logo is
    // already here.
    EXPECT_EQ(device.config().logoContentHash(), hash);

    server.clearRequests();
    EXPECT_FALSE(service().adopt(serverCompany(), profile));  // already taken over
    EXPECT_EQ(test::requestsOf(server, "GET /blobs/{hash}"), 0);
}

TEST_F(CompanyLogoSyncTest, AdoptRefusesBytesThatDoNotMatchTheHash) {
    const QString profile = saveProfile();
    const StoredLogo old = giveLogo(profile);
    const QString oldFiles = logoFiles(profile).join(u",");
    const CompanyProfile before = *device.repos().companies().byId(profile);
    serverHasLogo(test::encodeImage(test::logoImage(1024, 1024), "png"));
    // The swapped-in bytes are a valid picture of the same size and format in another colour.
    // Decoding would accept them; only comparing the hash can tell them apart.
    const QByteArray other = test::encodeImage(test::logoImage(1024, 1024, QColor(250, 0, 0)), "png");
    server.addFault({.route = "GET /blobs/{hash}",
                     .rewrite = [other](const std::string&) { return other.toStdString(); }});

    EXPECT_THROW(service().adopt(serverCompany(), profile), FormatError);
    // The refusal must come before the old logo is touched: the row, the folder listing and the
    // old file are as before, and the stored hash stays empty, so a later attempt is not skipped.
    EXPECT_EQ(*device.repos().companies().byId(profile), before);
    EXPECT_EQ(logoFiles(profile).join(u","), oldFiles);
    EXPECT_TRUE(QFileInfo(old.originalPath).isFile());
    EXPECT_EQ(device.config().logoContentHash(), std::nullopt);
    EXPECT_TRUE(scratchFiles().isEmpty());
}

// A profile typed here keeps its own logo: the organisation's differing one is kept beside it only once it
// is downloaded whole and named; bytes that do not match, or a name that cannot be written, leave the
// profile's logo, the stored hash and the folders as they were.
TEST_F(CompanyLogoSyncTest, KeepOwnLogoKeepsTheOrganisationsBesideItOnlyWhenItIsWholeAndNamed) {
    enum class Fault { none, wrongBytes, namingFails };
    for (const Fault fault : {Fault::none, Fault::wrongBytes, Fault::namingFails}) {
        SCOPED_TRACE(static_cast<int>(fault));
        // The server and the device are shared by the three rounds, so the fault and the hash of
        // the previous round have to go. A stored hash left over could make the next round look
        // already settled.
        server.clearFaults();
        device.config().setLogoContentHash(std::nullopt);
        const QString profile = saveProfile();
        const StoredLogo mine = giveLogo(profile, 1600, 500, QColor(200, 30, 30));
        const CompanyProfile before = *device.repos().companies().byId(profile);
        const QByteArray theirs = test::encodeImage(test::logoImage(1024, 1024, QColor(20, 120, 20)), "png");
        const QString hash = serverHasLogo(theirs);
        if (fault == Fault::wrongBytes) {
            const QByteArray other = test::encodeImage(test::logoImage(1024, 1024, QColor(250, 0, 0)), "png");
            server.addFault({.route = "GET /blobs/{hash}",
                             .rewrite = [other](const std::string&) { return other.toStdString(); }});
        }
        // The kept logo lies in a folder next to the profile's logo folder, not inside it, so it
        // does not mix with the files the profile uses.
        const QString keptFolder =
            QFileInfo(device.repos().logoStorage().logoFolder(profile)).path() + QStringLiteral("/kept_logo");
        QStringList named;
        const CompanyLogoSyncService logos = makeService();
        const auto keep = [&] {
            return test::offUiThread([&] {
                // The callback stands for writing the kept path down. In the namingFails round it
                // throws after a complete download, which must count as a failure of the whole
                // operation.
                return logos.keepOwnLogo(serverCompany(), profile, [&](const QString& path) {
                    if (fault == Fault::namingFails) {
                        throw StateError(QStringLiteral("the database is locked"));
                    }
                    named << path;
                });
            });
        };

        if (fault == Fault::none) {
            const std::optional<QString> kept = keep();
            ASSERT_TRUE(kept.has_value());
            // The callback ran exactly once, with the path that is also returned. Unlike adopt,
            // which converts to PNG files, this keeps the server's bytes as they came.
            EXPECT_EQ(named, QStringList{*kept});
            EXPECT_EQ(QFileInfo(*kept).absolutePath(), keptFolder);
            QFile file(*kept);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), theirs);
            EXPECT_EQ(device.config().logoContentHash(), hash);
            // The profile's logo is a change made here since: no later adopt replaces it.
            EXPECT_FALSE(service().adopt(serverCompany(), profile));
        } else {
            // The two faults fail in different places, so the type of the exception is left open
            // and the state afterwards is what counts.
            EXPECT_ANY_THROW(keep());
            EXPECT_EQ(device.config().logoContentHash(), std::nullopt);
            // A folder that was never created lists as empty too, so this holds whether or not the
            // folder was made before the failure.
            EXPECT_TRUE(QDir(keptFolder).entryList(QDir::Files).isEmpty());
        }
        // Applies to all three rounds: success, too, leaves the profile's row and its own logo
        // file as they were.
        EXPECT_EQ(*device.repos().companies().byId(profile), before);
        EXPECT_TRUE(QFileInfo(mine.originalPath).isFile());
        EXPECT_EQ(sha256OfFile(*device.repos().companies().byId(profile)->logoOriginalPath),
                  sha256OfFile(mine.originalPath));
    }
}

TEST_F(CompanyLogoSyncTest, AdoptOfAServerWithoutLogoRemovesTheLocalOne) {
    const QString profile = saveProfile();
    EXPECT_FALSE(service().adopt(serverCompany(), profile));  // neither side has one
    EXPECT_EQ(requests(), 1);                                 // the test's own account read

    giveLogo(profile);
    // A remembered hash together with a server that has none means that the logo was removed
    // there, so the local one has to go. The value just has the length of a SHA-256 in hex and
    // matches no real file.
    device.config().setLogoContentHash(QString(64, QLatin1Char('a')));
    EXPECT_TRUE(service().adopt(serverCompany(), profile));
    EXPECT_FALSE(QFileInfo::exists(device.repos().logoStorage().logoFolder(profile)));
    // Read from the row itself, because logo_path has no field of its own in the profile and a
    // path left there would be read back as the logo.
    const SqlRow row = *device.db()->queryOne(
        "SELECT logo_original_path, logo_optimized_path, logo_path, logo_type FROM companies WHERE id = ?",
        {profile});
    EXPECT_TRUE(row.value("logo_original_path").isNull());
    EXPECT_TRUE(row.value("logo_optimized_path").isNull());
    EXPECT_TRUE(row.value("logo_path").isNull());
    EXPECT_EQ(row.text("logo_type"), "unknown");
    EXPECT_EQ(device.config().logoContentHash(), std::nullopt);
}

TEST_F(CompanyLogoSyncTest, ClearNeedsAConfiguredSyncAndThenForgetsTheHash) {
    const QString profile = saveProfile();
    giveLogo(profile);
    ASSERT_TRUE(service().publishPending(profile));
    const auto hash = device.config().logoContentHash();

    // Without a base URL there is no server to tell, so clear must throw before forgetting the
    // hash. Otherwise the device would believe the logo removed while the server still names it.
    device.config().deleteSetting(QStringLiteral("sync_base_url"));
    EXPECT_THROW(service().clear(), SyncNotConfigured);
    EXPECT_EQ(device.config().logoContentHash(), hash);

    device.config().setBaseUrl(server.baseUrl());
    service().clear();
    // The log was not cleared before, so a count of 1 also shows that the failed attempt sent no
    // delete request.
    EXPECT_EQ(test::requestsOf(server, "POST /auth/company/logo/delete"), 1);
    EXPECT_EQ(serverLogoHash(), std::nullopt);
    EXPECT_EQ(device.config().logoContentHash(), std::nullopt);
}

}  // namespace
}  // namespace tobrin
