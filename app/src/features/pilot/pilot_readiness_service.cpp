#include "features/pilot/pilot_readiness_service.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QTimer>

#include <functional>

#include "core/database/app_database.h"
#include "core/storage/app_paths.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/diagnostics_service.h"
#include "platform/pdf/pdf_document.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace {

// A check decided by an action passes only when every step of it completes.
bool passes(const std::function<bool()>& action) {
    try {
        return action();
    } catch (...) {
        return false;
    }
}

}  // namespace

PilotReadinessService::PilotReadinessService(AppDatabase& database, const AppPaths& paths,
                                             BackupService& backup, engine::Messenger& messenger)
    : database_(database), paths_(paths), backup_(backup), messenger_(messenger) {}

QList<PilotReadinessCheck> PilotReadinessService::runChecks() const {
    // Two runs would share the probe file's name.
    const std::lock_guard lock(running_);
    const auto check = [](const char* key, const char* hint, const std::function<bool()>& action) {
        return PilotReadinessCheck{QString::fromLatin1(key), passes(action),
                                   hint == nullptr ? std::nullopt : std::optional(QString::fromLatin1(hint))};
    };
    const auto never = [] { return false; };  // the phone's camera and photo picker do not exist here
    QList<PilotReadinessCheck> checks;
    checks.append(check("app_launch", nullptr, [] { return true; }));
    checks.append(check("database_available", "restartApp", [this] { return databaseAnswers(); }));
    checks.append(check("storage_available", "freeStorage", [this] { return storageWritable(); }));
    checks.append(check("camera_available", "checkDevicePermissions", never));
    checks.append(check("gallery_available", "checkDevicePermissions", never));
    checks.append(check("pdf_generation_available", "reinstallApp", [] {
        const pdf::PdfFonts fonts = pdf::PdfFonts::load();
        return !fonts.regular.isEmpty() && !fonts.bold.isEmpty();
    }));
    checks.append(check("share_available", "checkSystemShare", [this] { return shareAvailable(); }));
    checks.append(check("backup_available", "freeStorage", [this] { return backupPossible(); }));
    return checks;
}

bool PilotReadinessService::databaseAnswers() const {
    database_.instance()->queryValue(QStringLiteral("SELECT 1"));
    return true;
}

bool PilotReadinessService::storageWritable() const {
    return DiagnosticsService::probeStorage(paths_, QLatin1String(kProbeFile));
}

bool PilotReadinessService::shareAvailable() const {
    // A registered share service is not enough: on a desktop without a file manager or a folder opener
    // nothing would show the file. The host says whether something can.
    if (!messenger_.hasHandler(host_channels::kShare)) {
        return false;
    }
    QFuture<engine::ChannelReply> reply =
        messenger_.invokeMethod(host_channels::kShare, host_channels::kShareAvailable);
    // The answer comes through the messenger's thread; this thread's own loop waits for it, bounded.
    QEventLoop loop;
    QFutureWatcher<engine::ChannelReply> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kShareAnswerMs, &loop, &QEventLoop::quit);
    watcher.setFuture(reply);
    if (!reply.isFinished()) {
        loop.exec();
    }
    if (!reply.isFinished() || reply.resultCount() == 0) {
        return false;
    }
    const engine::ChannelReply answer = reply.result();
    return answer.ok() && answer.value.toBool();
}

bool PilotReadinessService::backupPossible() const {
    const BackupResult result = backup_.createCheckBackup();
    return paths_.removeFile(result.path);
}

}  // namespace tobrin
