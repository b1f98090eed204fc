#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <map>

#include <signal.h>

#include "host_startup.h"
#include "single_instance.h"
#include "support/test_wait.h"

namespace {

using tobrin::host::SingleInstance;
using tobrin::test::waitUntil;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Every file below `folder` with its bytes, less the lock file the test's own program holds.
std::map<QString, QByteArray> filesBelow(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        files[QDir(folder).relativeFilePath(path)] = file.readAll();
    }
    return files;
}

// A home folder of its own for the real program: its documents folder is "<home>/data/Tobrin".
struct Home {
    Home() {
        QDir(dir.path()).mkpath(QStringLiteral("runtime"));
        QFile::setPermissions(dir.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QString documents() const { return dir.filePath(QStringLiteral("data/Tobrin")); }

    void start(QProcess& process) const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HOME"), dir.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), dir.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.filePath(QStringLiteral("runtime")));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TOBRIN_BUNDLE_BIN), {});
    }

    QTemporaryDir dir;
};

// Waits for the process to end while this program's event loop runs (it may be asked to come to the front).
bool finishes(QProcess& process, int timeoutMs = 60000) {
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

}  // namespace

TEST(SingleInstance, ASecondProgramOnTheFolderAsksTheFirstToComeToTheFrontAndTheFolderGoesFreeWithIt) {
    QTemporaryDir dir;
    int raised = 0;
    auto first = std::make_unique<SingleInstance>(dir.path());
    QObject::connect(first.get(), &SingleInstance::activationRequested, [&raised] { ++raised; });
    ASSERT_EQ(first->acquire(), SingleInstance::Role::Primary);
    EXPECT_TRUE(QFileInfo::exists(dir.filePath(SingleInstance::lockFileName())));

    // The host's start-up on the same folder: it asks the first and ends at once, its library never loaded.
    EXPECT_EQ(tobrin::host::runHost(dir.path(), dir.filePath(QStringLiteral("no/libApp.so"))), 0);
    EXPECT_TRUE(waitUntil([&] { return raised == 1; }));
    SingleInstance second(dir.path());
    EXPECT_EQ(second.acquire(), SingleInstance::Role::Secondary);
    EXPECT_TRUE(waitUntil([&] { return raised == 2; }));

    // Another folder is another program's business.
    QTemporaryDir other;
    SingleInstance elsewhere(other.path());
    EXPECT_EQ(elsewhere.acquire(), SingleInstance::Role::Primary);

    first.reset();
    SingleInstance third(dir.path());
    EXPECT_EQ(third.acquire(), SingleInstance::Role::Primary);
}

TEST(SingleInstance, TheRealProgramStartedDuringAHeldRestoreLeavesTheFolderAlone) {
    Home home;
    const QString docs = home.documents();
    // This test holds the folder as a program in the middle of a restore's swap does: the journal is
    // written and its first move done, so a start that ran the recovery would move the file back.
    writeFile(docs + QStringLiteral("/tmp/tobrin_rollback_1/files/excel/a.txt"), "live a");
    writeFile(docs + QStringLiteral("/tmp/tobrin_restore_1/excel/a.txt"), "restored a");
    writeFile(docs + QStringLiteral("/tmp/tobrin_swap_journal.json"),
              R"({"moves":[["excel/a.txt","tmp/tobrin_rollback_1/files/excel/a.txt","target"],)"
              R"(["tmp/tobrin_restore_1/excel/a.txt","excel/a.txt","source"]],"folders":[]})");
    int raised = 0;
    SingleInstance running(docs);
    QObject::connect(&running, &SingleInstance::activationRequested, [&raised] { ++raised; });
    ASSERT_EQ(running.acquire(), SingleInstance::Role::Primary);
    const std::map<QString, QByteArray> before = filesBelow(docs);

    QProcess second;
    home.start(second);
    ASSERT_TRUE(finishes(second)) << "the second program did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_TRUE(waitUntil([&] { return raised == 1; })) << "the running program was not asked to the front";
    EXPECT_EQ(filesBelow(docs), before);
    EXPECT_FALSE(QFileInfo::exists(docs + QStringLiteral("/tobrin_v0_001.sqlite")));
}

TEST(SingleInstance, ALaterLaunchEndsWhileTheFirstRunsAndTheLockOfAKilledProgramIsTakenOver) {
    Home home;
    const QString docs = home.documents();
    QProcess first;
    home.start(first);
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo::exists(docs + QStringLiteral("/tobrin.lock")) &&
                   QFileInfo::exists(docs + QStringLiteral("/tobrin_v0_001.sqlite"));
        },
        60000))
        << first.readAllStandardError().toStdString();

    QProcess second;
    home.start(second);
    ASSERT_TRUE(finishes(second));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
    SingleInstance probe(docs);
    EXPECT_EQ(probe.acquire(), SingleInstance::Role::Secondary) << "the first program owns the folder";

    // Killed: its lock stays behind and is taken over by the next program.
    ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
    ASSERT_TRUE(finishes(first));
    EXPECT_TRUE(QFileInfo::exists(docs + QStringLiteral("/tobrin.lock")));
    SingleInstance next(docs);
    EXPECT_EQ(next.acquire(), SingleInstance::Role::Primary);
}
