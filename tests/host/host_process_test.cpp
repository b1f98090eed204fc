/*
 * Runs the built program as a child process and judges it from outside, by its exit code, standard
 * output and standard error. One helper starts a named test bundle on Qt's offscreen platform; the
 * other starts the real bundle under a virtual X server and has a second program close its window.
 * Both give the child its own home, XDG folders and session bus address, so paths taken from these
 * variables lie in temporary folders. The helpers hand back plain records whose defaults mean
 * failure, and the tests check that the child ended normally before they trust the exit code.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QDir>
#include <QFileInfo>

namespace {

// The defaults describe a failed run: a child that timed out comes back as CrashExit with -1, so a
// test that asserts NormalExit first stops there.
struct ProcessRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QStringList err;
};

// Blocks until the bundle's program ends, for at most 60 seconds. The two temporary folders are
// static, so a later bundle starts in the home that an earlier one in the same test program left
// behind.
ProcessRun runBundle(const QString& bundle) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // Qt warns on stderr without a runtime folder; the test reads stderr line by line.
    static QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    // The program takes its documents folder for itself: a home of the test's own, never the user's.
    static QTemporaryDir home;
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HOST_TEST_BUNDLES) + QLatin1Char('/') + bundle + QStringLiteral("/bin/tobrin"), {});
    ProcessRun run;
    if (!process.waitForFinished(60000)) {
        // waitForFinished also returns false when the program could not be started. The second
        // wait reaps a killed child before the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.status = process.exitStatus();
    run.out = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    run.err = QString::fromUtf8(process.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return run;
}

}  // namespace

TEST(HostProcess, RegistersTheNineServicesInOrderBeforeTheEntryAndSurvivesAThrowingSlot) {
    const ProcessRun run = runBundle(QStringLiteral("probe"));
    ASSERT_EQ(run.status, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // The list is compared whole, so a missing, extra or reordered line fails. The entry prints
    // the service names before it does anything else, which shows that they were registered by
    // then. The last line comes from a timer, so the event loop was still running after the slot
    // threw.
    const QStringList expected{
        QStringLiteral("registrars=ConnectivityService,FileOpenPanelService,ContactsAccessService,"
                       "SecureKeyStoreService,GallerySaverService,AppMetadataService,ShareService,SqliteService,"
                       "UrlOpenerService"),
        QStringLiteral("hook=qt:probe slot failure"),
        QStringLiteral("metadata=Tobrin"),
        QStringLiteral("alive"),
    };
    EXPECT_EQ(run.out, expected) << run.out.join('\n').toStdString();
}

TEST(HostProcess, AMissingLibraryOrEntryGivesOneLineAndANonZeroExit) {
    struct Case {
        const char* bundle;
        const char* says;
    };
    for (const Case& c : {Case{"missing", "is missing"}, Case{"no_entry", "has no entry point tobrin_app_entry"}}) {
        const ProcessRun run = runBundle(QString::fromLatin1(c.bundle));
        // A failed start must be reported and end in an ordinary exit; a crash would also give a
        // non-zero code, so it is ruled out first.
        ASSERT_EQ(run.status, QProcess::NormalExit) << c.bundle;
        EXPECT_NE(run.exitCode, 0) << c.bundle;
        // Qt may add warnings of its own about the environment; the program says exactly one line.
        const QStringList ours = run.err.filter(QRegularExpression(QStringLiteral("^tobrin")));
        // Besides counting the lines, this keeps ours[0] below from reading an empty list.
        ASSERT_EQ(ours.size(), 1) << run.err.join('\n').toStdString();
        EXPECT_TRUE(ours[0].startsWith(QStringLiteral("tobrin: "))) << ours[0].toStdString();
        EXPECT_TRUE(ours[0].contains(QString::fromLatin1(c.says))) << ours[0].toStdString();
        EXPECT_TRUE(ours[0].contains(QStringLiteral("libApp.so"))) << ours[0].toStdString();
    }
}

namespace {

struct ClosedRun {
    bool ran = false;
    int exitCode = -1;
    QString err;
};

// Starts the real program on a virtual screen with a data folder of its own, closes its window as a
// window manager does, and waits for it to end.
ClosedRun runAndCloseWindow(const QString& home) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited value such as "offscreen" would keep the window off the X display, where the
    // closing program could never find it.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    process.setProcessEnvironment(env);
    // $1 is the program and $2 the closer, which looks for a window titled Tobrin for 60 seconds
    // and waits 2 more before closing it. If the closer fails, the program is killed and reaped
    // and the script ends with 97, which tells "never closed" from an exit code of the program.
    // Otherwise the program's own code is passed on, and written to standard error so that a
    // failed check shows it.
    const QString script = QStringLiteral(
        "\"$1\" & pid=$!; \"$2\" Tobrin 60 2 || { kill $pid; wait $pid; exit 97; }; wait $pid; code=$?; "
        "echo \"exit=$code\" >&2; exit $code");
    // With -a xvfb-run picks a free display number, so parallel runs do not collide. The "sh"
    // after the script text becomes $0, which puts the two program paths in $1 and $2.
    process.start(QStringLiteral("xvfb-run"),
                  {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1280x800x24"),
                   QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"),
                   QStringLiteral(TOBRIN_BUNDLE_BIN), QStringLiteral(CLOSE_WINDOW_BIN)});
    ClosedRun run;
    // The limit must stay above the closer's own 62 seconds, with room for the program to start
    // and shut down.
    if (!process.waitForFinished(180000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.ran = process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

}  // namespace

TEST(HostProcess, ClosingTheWindowEndsTheProgramWithExitCodeZero) {
    if (QStandardPaths::findExecutable(QStringLiteral("xvfb-run")).isEmpty()) {
        GTEST_SKIP() << "xvfb-run is not installed";
    }
    QTemporaryDir home;
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Twice: a first start that creates the database, and a start over the existing one.
    for (int run = 0; run < 2; ++run) {
        const ClosedRun closed = runAndCloseWindow(home.path());
        ASSERT_TRUE(closed.ran) << closed.err.toStdString();
        EXPECT_EQ(closed.exitCode, 0) << closed.err.toStdString();
        // The exit code alone is not enough: UndefinedBehaviorSanitizer, for one, prints "runtime
        // error:" and by default lets the program carry on to a normal exit.
        for (const char* alarm : {"double free", "corruption", "AddressSanitizer", "runtime error:", "Aborted"}) {
            EXPECT_FALSE(closed.err.contains(QLatin1String(alarm))) << closed.err.toStdString();
        }
    }
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral("data/Tobrin/tobrin_v0_001.sqlite"))));
}
