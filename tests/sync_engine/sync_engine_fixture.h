#pragma once

// Application cores wired to the project's own sync server on loopback, and helpers to read what they
// hold. Every wait is bounded.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QPainter>

#include <memory>

#include "app/app_core.h"
#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_config_store.h"
#include "support/fake_host_services.h"
#include "support/image_fixtures.h"
#include "support/local_sync_server.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"
#include "../startup/test_core.h"

namespace tobrin::test {

// One device: its folder, its host services and its core, signed in to one account of the server.
struct SyncDevice {
    SyncDevice() : core(makeTestCore(dir.path(), host.messenger())) {}

    void signIn(const LocalSyncServer& server, const LocalSyncServer::Account& account) {
        config().setBaseUrl(server.baseUrl());
        host.secureItems().insert(QString::fromLatin1(SyncConfigStore::kAccessTokenKey), account.token);
        config().setOrgId(account.orgId);
        config().setUserId(account.userId);
        sync().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000),
                                           std::chrono::milliseconds(2000)});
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

    qint64 count(const QString& sql, const SqlParams& params = {}) const { return db()->queryValue(sql, params).toInt64(); }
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
inline void insertRow(DatabaseConnection& db, const QString& table, const std::vector<std::pair<QString, SqlValue>>& values) {
    QStringList names;
    QStringList marks;
    SqlParams params;
    for (const auto& [name, value] : values) {
        names << name;
        marks << QStringLiteral("?");
        params.push_back(value);
    }
    db.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(table, names.join(u","), marks.join(u",")), params);
}

// The path columns of a table (they name files of one device).
inline QStringList pathColumns(const QString& table) { return pathColumnsOf(table); }

// The requests of one route ("POST /sync/push", "PUT /blobs/{hash}").
inline int requestsOf(const LocalSyncServer& server, const std::string& route) {
    int n = 0;
    for (const auto& request : server.requests()) {
        n += request.route == route ? 1 : 0;
    }
    return n;
}

}  // namespace tobrin::test
