#pragma once

// Application cores wired to the project's own sync server on loopback, and helpers to read what they
// hold. Every wait is bounded.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <map>
#include <memory>

#include "../startup/test_core.h"
#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/file_locator.h"
#include "features/sync/application/sync_blob_service.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/domain/synced_tables.h"
#include "support/fake_host_services.h"
#include "support/image_fixtures.h"
#include "support/local_sync_server.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin::test {

// Stores the server, a token of the device's own (registered as a signed-in app does), the organisation
// and the user in a core as a sign-in would, with short time-outs.
inline void signInTo(AppRepositories& repos, FakeHostServices& host, const QString& baseUrl,
                     const LocalSyncServer::Account& account) {
    const AuthSession session =
        SyncApiClient(baseUrl, account.token).registerDevice(QStringLiteral("device"));
    SyncConfigStore& config = repos.syncConfigStore();
    config.setBaseUrl(baseUrl);
    host.secureItems().insert(QString::fromLatin1(SyncConfigStore::kAccessTokenKey), session.accessToken);
    config.setOrgId(account.orgId);
    config.setUserId(account.userId);
    config.setDeviceId(session.deviceId);
    repos.syncService().setTimeouts(SyncApiTimeouts{
        std::chrono::milliseconds(5000), std::chrono::milliseconds(5000), std::chrono::milliseconds(2000)});
}

inline void signInTo(AppRepositories& repos, FakeHostServices& host, const LocalSyncServer& server,
                     const LocalSyncServer::Account& account) {
    signInTo(repos, host, server.baseUrl(), account);
}

// One device: its folder, its host services and its core, signed in to one account of the server.
struct SyncDevice {
    // `clock`: null for the system clock; else it must outlive the device.
    explicit SyncDevice(const Clock* clock = nullptr)
        : core(makeTestCore(dir.path(), host.messenger(), clock)) {}

    void signIn(const LocalSyncServer& server, const LocalSyncServer::Account& account) {
        signInTo(repos(), host, server, account);
    }

    // Like a signed-in app, the device registers itself and works with a token of its own.
    void signIn(const QString& baseUrl, const LocalSyncServer::Account& account) {
        signInTo(repos(), host, baseUrl, account);
    }

    void setTimeouts() const {
        sync().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                           std::chrono::milliseconds(2000)});
    }

    // The app closed and opened again on the same folder and host.
    void reopen() {
        core.reset();
        core = makeTestCore(dir.path(), host.messenger());
        setTimeouts();
    }

    AppRepositories& repos() const { return core->repositories(); }
    SyncService& sync() const { return repos().syncService(); }
    SyncConfigStore& config() const { return repos().syncConfigStore(); }
    std::shared_ptr<DatabaseConnection> db() const { return core->database().instance(); }
    AppPaths& paths() const { return core->paths(); }

    // One full cycle; fails the test when it does not end within the bound.
    SyncSummary syncNow(SyncService::UploadProgress progress = {}) {
        QFuture<SyncSummary> future = sync().syncNow(std::move(progress));
        if (!waitForFuture(future, 60000)) {
            ADD_FAILURE() << "sync cycle did not end";
            return {};
        }
        return future.result();
    }

    // The failure text of a cycle that must fail (empty when it succeeded).
    QString syncFailure() {
        QFuture<SyncSummary> future = sync().syncNow();
        if (!waitForFuture(future, 60000)) {
            ADD_FAILURE() << "sync cycle did not end";
            return {};
        }
        try {
            future.result();
        } catch (const std::exception& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    }

    qint64 count(const QString& sql, const SqlParams& params = {}) const {
        return db()->queryValue(sql, params).toInt64();
    }
    qint64 outboxCount() const { return count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")); }

    TempDocumentsDir dir;
    FakeHostServices host;
    std::unique_ptr<AppCore> core;
};

// A JPEG of the given size with a pattern chosen by `seed`.
inline QByteArray patternJpeg(int seed, int width = 320, int height = 240) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((seed * 37) % 360, 200, 220));
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.drawText(20, 40, QStringLiteral("photo %1").arg(seed));
    painter.drawRect(seed % 100, seed % 80, 60, 40);
    painter.end();
    return encodeImage(image, "jpg", 90);
}

// Inserts a clean, synchronised row directly (rows the server is said to have sent before).
inline void insertRow(DatabaseConnection& db, const QString& table,
                      const std::vector<std::pair<QString, SqlValue>>& values) {
    QStringList names;
    QStringList marks;
    SqlParams params;
    for (const auto& [name, value] : values) {
        names << name;
        marks << QStringLiteral("?");
        params.push_back(value);
    }
    db.execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u","), marks.join(u",")),
        params);
}

// The path columns of a table (they name files of one device).
inline QStringList pathColumns(const QString& table) {
    return pathColumnsOf(table);
}

// Every live row of a synchronised table, one text each, without the columns that belong to one device
// (paths, upload state, active profile, sync time) and org_id, which the server fills.
inline std::vector<std::string> liveRows(const SyncDevice& device, const QString& table) {
    QStringList skip = serverLocalOnlyColumns();
    skip << QStringLiteral("org_id") << pathColumns(table);
    std::vector<std::string> rows;
    for (const SqlRow& row : device.db()->query(
             QStringLiteral("SELECT * FROM %1 WHERE deleted_at IS NULL ORDER BY id").arg(table))) {
        QStringList values;
        for (const QString& column : row.columnNames()) {
            if (!skip.contains(column)) {
                values << column + "=" +
                              (row.isNull(column) ? QStringLiteral("NULL") : row.value(column).toText());
            }
        }
        rows.push_back(values.join(QStringLiteral("; ")).toStdString());
    }
    return rows;
}

// The content of every file a live row refers to, as this device's file locator finds it ("table id" to
// bytes; "<none>" when the file is not here).
inline std::map<std::string, std::string> referencedFiles(const SyncDevice& device) {
    std::map<std::string, std::string> files;
    const FileLocator locator(device.paths());
    for (const auto& [table, pathColumn] : SyncBlobService::blobTables()) {
        for (const SqlRow& row : device.db()->query(
                 QStringLiteral(
                     "SELECT id, document_id, content_hash, %1 AS path FROM %2 WHERE deleted_at IS NULL "
                     "AND content_hash IS NOT NULL")
                     .arg(pathColumn, table))) {
            const std::optional<QString> file = locator.locate(
                row.text("document_id"), row.optionalText("path"), row.optionalText("content_hash"));
            QByteArray bytes = "<none>";
            if (QFile in(file.value_or(QString())); file && in.open(QIODevice::ReadOnly)) {
                bytes = in.readAll();
            }
            files[(table + " " + row.text("id")).toStdString()] = bytes.toStdString();
        }
    }
    return files;
}

// Two devices hold the same: every synchronised table's live rows, and every referenced file present
// with equal bytes on both.
inline void expectConverged(const SyncDevice& a, const SyncDevice& b) {
    for (const QString& table : syncedTables()) {
        EXPECT_EQ(liveRows(a, table), liveRows(b, table)) << table.toStdString();
    }
    const auto filesOfA = referencedFiles(a);
    EXPECT_EQ(filesOfA, referencedFiles(b));
    for (const auto& [what, bytes] : filesOfA) {
        EXPECT_NE(bytes, "<none>") << what;
    }
}

// The requests of one route ("POST /sync/push", "PUT /blobs/{hash}").
inline int requestsOf(const LocalSyncServer& server, const std::string& route) {
    int n = 0;
    for (const auto& request : server.requests()) {
        n += request.route == route ? 1 : 0;
    }
    return n;
}

}  // namespace tobrin::test

namespace tobrin::test {

// Inserts `count` clients named "<prefix> i" and queues each for a push, in one transaction; returns ids.
inline QStringList queueClients(SyncDevice& device, int count,
                                const QString& prefix = QStringLiteral("Клиент")) {
    ChangeRecorder recorder(device.repos().clock());
    QStringList ids;
    device.db()->transaction([&](Transaction& tx) {
        for (int i = 0; i < count; ++i) {
            const QString id =
                QStringLiteral("%1-%2")
                    .arg(prefix == QStringLiteral("Клиент") ? QStringLiteral("client") : prefix)
                    .arg(i, 5, 10, QLatin1Char('0'));
            tx.execute(
                "INSERT INTO clients (id, name, created_at, updated_at) VALUES (?, ?, '2026-03-01T10:00:00', "
                "'2026-03-01T10:00:00')",
                {id, QStringLiteral("%1 %2").arg(prefix).arg(i)});
            recorder.markUpsert(tx, QStringLiteral("clients"), id);
            ids << id;
        }
    });
    // Entries in insertion order.
    device.db()->execute("UPDATE sync_outbox SET created_at = entity_id");
    return ids;
}

// One column of a document as this device holds it now.
inline QString documentField(const SyncDevice& device, const QString& document, const QString& column) {
    return device.db()->queryValue(QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(column), {document})
        .toText();
}

// An edit of one document column, saved like the editor's autosave. The next edit, on whichever device, is
// strictly later, so the order of edits across devices is the order of the calls.
inline void editDocument(SyncDevice& device, const QString& document, const QString& column, const QString& value) {
    RowMap changes;
    changes.set(column, value);
    ASSERT_TRUE(device.repos().documents().autosave(document, changes));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > now + 2; }, 2000));
}

// An edit of a client, queued like a screen's save.
inline void editClient(SyncDevice& device, const QString& id, const QString& name) {
    ChangeRecorder recorder(device.repos().clock());
    device.db()->transaction([&](Transaction& tx) {
        tx.execute("UPDATE clients SET name = ? WHERE id = ?", {name, id});
        recorder.markUpsert(tx, QStringLiteral("clients"), id);
    });
}

// The events of a recorded push request.
inline Json pushEvents(const server::RecordedRequest& request) {
    return parseJsonText(request.body).at("events");
}

inline std::vector<server::RecordedRequest> requestsOfRoute(const LocalSyncServer& server,
                                                            const std::string& route) {
    std::vector<server::RecordedRequest> found;
    for (const auto& request : server.requests()) {
        if (request.route == route) {
            found.push_back(request);
        }
    }
    return found;
}

// A fault that answers a route's call with `body` (status 200) in place of the server's own answer.
inline server::Fault answerWith(const std::string& route, int call, const Json& body) {
    server::Fault fault;
    fault.route = route;
    fault.call = call;
    const std::string text = toJsonText(body);
    fault.rewrite = [text](const std::string&) { return text; };
    return fault;
}

inline server::Fault failWith(const std::string& route, int call, int status, std::string body = "{}") {
    server::Fault fault;
    fault.route = route;
    fault.call = call;
    fault.status = status;
    fault.body = std::move(body);
    return fault;
}

}  // namespace tobrin::test
