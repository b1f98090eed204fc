#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace {

struct ProcessRun {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QStringList err;
};

ProcessRun runBundle(const QString& bundle) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    // Qt warns on stderr without a runtime folder; the test reads stderr line by line.
    static QTemporaryDir runtimeDir;
    QFile::setPermissions(runtimeDir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(HOST_TEST_BUNDLES) + QLatin1Char('/') + bundle + QStringLiteral("/bin/tobrin"), {});
    ProcessRun run;
    if (!process.waitForFinished(60000)) {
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
        ASSERT_EQ(run.status, QProcess::NormalExit) << c.bundle;
        EXPECT_NE(run.exitCode, 0) << c.bundle;
        // Qt may add warnings of its own about the environment; the program says exactly one line.
        const QStringList ours = run.err.filter(QRegularExpression(QStringLiteral("^tobrin")));
        ASSERT_EQ(ours.size(), 1) << run.err.join('\n').toStdString();
        EXPECT_TRUE(ours[0].startsWith(QStringLiteral("tobrin: "))) << ours[0].toStdString();
        EXPECT_TRUE(ours[0].contains(QString::fromLatin1(c.says))) << ours[0].toStdString();
        EXPECT_TRUE(ours[0].contains(QStringLiteral("libApp.so"))) << ours[0].toStdString();
    }
}
