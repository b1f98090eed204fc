// The program bundle/bin/tobrin-sync-server: its line, its answers, its console commands and a clean end on
// SIGTERM.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

#include "features/sync/data/sync_api_client.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

QString run(const QString& dataDir, const QStringList& arguments, int* exitCode = nullptr) {
    QProcess process;
    process.start(QStringLiteral(TOBRIN_SYNC_SERVER_PROGRAM), QStringList{"--data", dataDir} + arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    if (exitCode != nullptr) {
        *exitCode = process.exitCode();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

TEST(SyncServerProgram, ServesOnAFreePortAndEndsCleanlyOnSigterm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString code = run(dir.path(), {"registration-code"}).trimmed();
    ASSERT_FALSE(code.isEmpty());

    QProcess server;
    server.start(QStringLiteral(TOBRIN_SYNC_SERVER_PROGRAM), {"--data", dir.path(), "--port", "0"});
    ASSERT_TRUE(server.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return server.canReadLine(); }, 10000));
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression("^listening (http://127\\.0\\.0\\.1:(\\d+))$").match(line);
    ASSERT_TRUE(match.hasMatch()) << line.toStdString();
    EXPECT_NE(match.captured(2).toInt(), 0);

    SyncApiClient client(match.captured(1));
    const OrganizationRegistration org =
        client.registerOrganization(code, "admin@example.org", "Org", "admin-pass-1");
    const AuthSession session = client.login("admin@example.org", "admin-pass-1");
    EXPECT_EQ(session.orgId, org.orgId);
    client.setToken(session.accessToken);
    EXPECT_TRUE(client.pull(0).changes.isEmpty());

    // The console sees what the running server wrote.
    const QString invite = run(dir.path(), {"invite", org.orgId, "--manager", "--url", match.captured(1)});
    EXPECT_TRUE(
        invite.contains(QRegularExpression("link: http://127\\.0\\.0\\.1:\\d+/join\\?invite=[A-Z0-9]+")))
        << invite.toStdString();
    EXPECT_TRUE(run(dir.path(), {"list"}).contains("admin@example.org  admin"));

    QElapsedTimer timer;
    timer.start();
    ::kill(static_cast<pid_t>(server.processId()), SIGTERM);
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_LT(timer.elapsed(), 2000);  // a bound on shutdown, not a speed figure
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(server.exitCode(), 0);
    // Its log names requests, never bodies or tokens.
    const QString log = QString::fromUtf8(server.readAllStandardError());
    EXPECT_TRUE(log.contains("POST /auth/login 200"));
    EXPECT_FALSE(log.contains("admin-pass-1"));
    EXPECT_FALSE(log.contains(session.accessToken));
}

TEST(SyncServerProgram, RefusesAPortInUseAndBadArguments) {
    QTemporaryDir dir;
    QProcess first;
    first.start(QStringLiteral(TOBRIN_SYNC_SERVER_PROGRAM), {"--data", dir.path(), "--port", "0"});
    ASSERT_TRUE(test::waitUntil([&] { return first.canReadLine(); }, 10000));
    const QString port = QString::fromUtf8(first.readLine()).trimmed().section(':', -1);

    int exitCode = 0;
    run(dir.path(), {"--port", port}, &exitCode);
    EXPECT_NE(exitCode, 0);
    run(dir.path(), {"--port", "nope"}, &exitCode);
    EXPECT_EQ(exitCode, 64);
    run(dir.path(), {"approve", "nobody@example.org", "no-org"}, &exitCode);
    EXPECT_EQ(exitCode, 1);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace tobrin
