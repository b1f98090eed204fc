#pragma once

#include <QList>
#include <QString>

#include <mutex>
#include <optional>

namespace tobrin::engine {
class Messenger;
}

namespace tobrin {

class AppDatabase;
class AppPaths;
class BackupService;

// The result of one readiness check: its key (also the localisation key of its title), whether it
// passed, and the localisation key of the advice for when it did not (every check but the first has one).
struct PilotReadinessCheck {
    QString key;
    bool passed = false;
    std::optional<QString> hintKey;
};

// Eight quick checks that tell a tester whether this installation can be used for the pilot: the
// database answers, a file can be written in the documents directory, the PDF fonts are there, something
// on this machine can show a shared file (the host is asked), and a complete backup can be made. The camera and the photo picker of a phone do not
// exist here, so those two checks always fail. Blocking (the backup check writes a whole archive): run it
// off the UI thread. Two runs never overlap; each check finishes before the next starts.
class PilotReadinessService {
  public:
    static constexpr const char* kProbeFile = ".tobrin_readiness_check";
    // How long the share check waits for the host's answer.
    static constexpr int kShareAnswerMs = 5000;

    PilotReadinessService(AppDatabase& database, const AppPaths& paths, BackupService& backup,
                          engine::Messenger& messenger);

    // Always eight results, in a fixed order. Never throws: a check that fails in any step did not pass.
    // The backup check writes its archive to a temporary file (never into "backups", so a backup the
    // user made in the same minute is not replaced) and deletes that file again; the storage check
    // leaves no probe file behind.
    QList<PilotReadinessCheck> runChecks() const;

  private:
    bool databaseAnswers() const;
    bool storageWritable() const;
    bool backupPossible() const;
    bool shareAvailable() const;

    AppDatabase& database_;
    const AppPaths& paths_;
    BackupService& backup_;
    engine::Messenger& messenger_;
    mutable std::mutex running_;
};

}  // namespace tobrin
