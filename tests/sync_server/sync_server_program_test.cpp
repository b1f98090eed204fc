// The program bundle/bin/tobrin-sync-server: its line, its answers, its console commands, a clean end on
// SIGTERM, and no edit lost when it is killed between storing a push and answering it.

#include <gtest/gtest.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "../sync_engine/sync_engine_fixture.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/domain/document_type.h"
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

// Starts the program serving `dataDir` on a free port; its base URL from the line it prints, empty when it
// printed none.
QString serve(QProcess& server, const QString& dataDir, const QStringList& more = {}) {
    server.start(QStringLiteral(TOBRIN_SYNC_SERVER_PROGRAM), QStringList{"--data", dataDir, "--port", "0"} + more);
    if (!server.waitForStarted(10000) || !test::waitUntil([&] { return server.canReadLine(); }, 10000)) {
        return {};
    }
    const QString line = QString::fromUtf8(server.readLine()).trimmed();
    const QRegularExpressionMatch match =
        QRegularExpression("^listening (http://127\\.0\\.0\\.1:([1-9]\\d*))$").match(line);
    EXPECT_TRUE(match.hasMatch()) << line.toStdString();
    return match.captured(1);
}

TEST(SyncServerProgram, ServesOnAFreePortAndEndsCleanlyOnSigterm) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString code = run(dir.path(), {"registration-code"}).trimmed();
    ASSERT_FALSE(code.isEmpty());

    QProcess server;
    const QString baseUrl = serve(server, dir.path());
    ASSERT_FALSE(baseUrl.isEmpty());

    SyncApiClient client(baseUrl);
    const OrganizationRegistration org =
        client.registerOrganization(code, "admin@example.org", "Org", "admin-pass-1");
    const AuthSession session = client.login("admin@example.org", "admin-pass-1");
    EXPECT_EQ(session.orgId, org.orgId);
    client.setToken(session.accessToken);
    EXPECT_TRUE(client.pull(0).changes.isEmpty());

    // The console sees what the running server wrote.
    const QString invite = run(dir.path(), {"invite", org.orgId, "--manager", "--url", baseUrl});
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

// Between the devices and the program: forwards every request, and loses the answer of the push it is told
// to lose after the program stored it (then `onLost` runs: the test kills the program, say). From then on it
// answers nothing until restored, as a dead server or a closed app would.
class AnswerLosingProxy {
  public:
    explicit AnswerLosingProxy(const QString& target) : target_(target) {
        const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            forward(request, response);
        };
        const char* anyPath = "[\\s\\S]*";
        http_.Get(anyPath, handler);
        http_.Post(anyPath, handler);
        http_.Put(anyPath, handler);
        port_ = http_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { http_.listen_after_bind(); });
        EXPECT_TRUE(test::waitUntil([&] { return http_.is_running(); }, 10000));
    }
    ~AnswerLosingProxy() {
        http_.stop();
        thread_.join();
    }

    QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    void loseNextPush(std::function<void()> onLost) {
        std::lock_guard lock(mutex_);
        onLost_ = std::move(onLost);
        losing_ = true;
    }
    void restore(const QString& target) {
        std::lock_guard lock(mutex_);
        target_ = target;
        dropping_ = false;
    }
    int lost() const { return lost_; }

  private:
    void forward(const httplib::Request& request, httplib::Response& response) {
        std::unique_lock lock(mutex_);
        if (dropping_) {
            return drop(response);
        }
        const QUrl url(target_);
        lock.unlock();
        httplib::Client server(url.host().toStdString(), url.port());
        server.set_read_timeout(20, 0);
        httplib::Headers headers;
        if (request.has_header("Authorization")) {
            headers.emplace("Authorization", request.get_header_value("Authorization"));
        }
        const std::string type = request.get_header_value("Content-Type");
        httplib::Result answer = request.method == "POST" ? server.Post(request.target.c_str(), headers,
                                                                        request.body, type.c_str())
                                 : request.method == "PUT"
                                     ? server.Put(request.target.c_str(), headers, request.body, type.c_str())
                                 : request.method == "HEAD" ? server.Head(request.target.c_str(), headers)
                                                            : server.Get(request.target.c_str(), headers);
        lock.lock();
        if (!answer) {
            return drop(response);
        }
        if (losing_ && request.target == "/sync/push") {
            // Stored by the program; its answer never reaches the device.
            losing_ = false;
            dropping_ = true;
            ++lost_;
            onLost_();
            return drop(response);
        }
        response.status = answer->status;
        response.set_content(answer->body, answer->get_header_value("Content-Type").c_str());
    }

    // The connection ends in the middle of the answer.
    static void drop(httplib::Response& response) {
        response.status = 502;
        response.set_content_provider(1, "application/json",
                                      [](size_t, size_t, httplib::DataSink&) { return false; });
    }

    httplib::Server http_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    QString target_;
    bool losing_ = false;
    bool dropping_ = false;
    std::atomic<int> lost_{0};
    std::function<void()> onLost_;
};

TEST(SyncServerProgram, AnEditAfterAPushWhoseAnswerWasLostReachesEveryone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString code = run(dir.path(), {"registration-code"}).trimmed();
    auto server = std::make_unique<QProcess>();
    QString target = serve(*server, dir.path());
    ASSERT_FALSE(target.isEmpty());
    AnswerLosingProxy proxy(target);
    SyncApiClient anonymous(proxy.baseUrl());
    const OrganizationRegistration org =
        anonymous.registerOrganization(code, "admin@example.org", "Org", "admin-pass-1");
    const test::LocalSyncServer::Account account{
        "admin@example.org", "admin-pass-1", anonymous.login("admin@example.org", "admin-pass-1").accessToken,
        org.orgId, org.userId};
    test::SyncDevice a;
    test::SyncDevice b;
    a.signIn(proxy.baseUrl(), account);
    b.signIn(proxy.baseUrl(), account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    const QString defect = a.repos().defects().save(document, "Исходное", std::nullopt, std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt);
    a.syncNow();
    b.syncNow();
    const auto description = [&](test::SyncDevice& device) {
        return device.db()->queryValue("SELECT description FROM defects WHERE id = ?", {defect}).toText();
    };
    ASSERT_EQ(description(b), "Исходное");
    const auto edit = [&](const QString& text) {
        a.repos().defects().save(document, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, defect);
    };

    struct Case {
        const char* what;
        bool killServer;  // else the app closes
    };
    for (const Case& c : {Case{"server killed", true}, Case{"app closed", false}}) {
        SCOPED_TRACE(c.what);
        // The push of the first edit is stored, then its answer is lost.
        edit(QStringLiteral("Потерянный ответ: %1").arg(c.what));
        proxy.loseNextPush([&] {
            if (c.killServer) {
                ::kill(static_cast<pid_t>(server->processId()), SIGKILL);
            }
        });
        EXPECT_FALSE(a.syncFailure().isEmpty());
        ASSERT_EQ(proxy.lost(), c.killServer ? 1 : 2);
        if (c.killServer) {
            ASSERT_TRUE(server->state() == QProcess::NotRunning || server->waitForFinished(10000));
            EXPECT_EQ(server->exitStatus(), QProcess::CrashExit);
            server = std::make_unique<QProcess>();
            target = serve(*server, dir.path());  // restarted on its folder
            ASSERT_FALSE(target.isEmpty());
        } else {
            a.reopen();
        }
        proxy.restore(target);

        // The next edit of the same rows is pushed from the same base: it is taken, not a conflict.
        const QString text = QStringLiteral("Правка после: %1").arg(c.what);
        edit(text);
        const SyncSummary pushed = a.syncNow();
        EXPECT_EQ(pushed.conflicts, 0);
        EXPECT_EQ(a.outboxCount(), 0);
        EXPECT_EQ(description(a), text);
        b.syncNow();
        EXPECT_EQ(description(b), text);
        bool onServer = false;
        for (const PullChange& change : SyncApiClient(target, account.token).pull(0).changes) {
            onServer = onServer || (change.data.value("id", "") == defect.toStdString() &&
                                    change.data.value("description", "") == text.toStdString());
        }
        EXPECT_TRUE(onServer);
    }
    server->terminate();
    EXPECT_TRUE(server->waitForFinished(10000));
}

// A sign-in by hand; the answer.
HttpResponse signInByHand(const QString& baseUrl, const QByteArray& password,
                          std::vector<std::pair<QByteArray, QByteArray>> headers = {}) {
    HttpRequest request;
    request.method = "POST";
    request.url = QUrl(baseUrl + "/auth/login");
    request.headers = std::move(headers);
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = R"({"email":"owner@example.org","password":")" + password + R"("})";
    return HttpClient().send(request);
}

TEST(SyncServerProgram, StrangersAtTheOwnersAddressAndSlowHeadsDoNotKeepTheOwnerOut) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString code = run(dir.path(), {"registration-code"}).trimmed();
    QProcess server;
    const QString baseUrl = serve(server, dir.path());
    ASSERT_FALSE(baseUrl.isEmpty());
    SyncApiClient(baseUrl).registerOrganization(code, "owner@example.org", "Org", "owner-pass-1");

    // The owner's device signs in and keeps its cookie.
    const HttpResponse first = signInByHand(baseUrl, "owner-pass-1");
    ASSERT_EQ(first.status, 200);
    const QByteArray cookie = first.header("set-cookie").split(';').front();
    ASSERT_TRUE(cookie.startsWith("tobrin_device="));
    // Strangers at the same address guess, waiting out each growing wait, until the next wait is 8 s; a
    // device without the cookie must wait as long.
    for (int i = 0; i < 20; ++i) {
        const HttpResponse guess = signInByHand(baseUrl, "guess");
        if (guess.status == 429) {
            const int wait = guess.header("retry-after").toInt();
            if (wait >= 8) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::seconds(wait));  // the server's own wait, not a guess
        } else {
            ASSERT_EQ(guess.status, 401) << i;
        }
    }
    EXPECT_EQ(signInByHand(baseUrl, "owner-pass-1").status, 429);
    // The owner's device is not kept out.
    EXPECT_EQ(signInByHand(baseUrl, "owner-pass-1", {{"Cookie", cookie}}).status, 200);

    // 64 connections whose request heads never end hold none of the program's workers.
    const QUrl url(baseUrl);
    std::vector<int> slow;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(url.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        const std::string head = "POST /sync/pull HTTP/1.1\r\nHost: x\r\nX-Slow: ";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        slow.push_back(fd);
    }
    SyncApiClient client(baseUrl, std::nullopt,
                         SyncApiTimeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(8000),
                                         std::chrono::milliseconds(8000)});
    const AuthSession session = client.login("owner@example.org", "owner-pass-1", QString::fromLatin1(cookie));
    client.setToken(session.accessToken);
    EXPECT_NO_THROW(client.pull(0));
    for (const int fd : slow) {
        ::close(fd);
    }
    server.terminate();
    EXPECT_TRUE(server.waitForFinished(10000));
}

// The link of an invitation leads to the server of the data it was made in: where it was told to lead,
// else to the port the server serves on, whatever port that is.
TEST(SyncServerProgram, AnInvitationsLinkLeadsToThePortTheServerServesOn) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString code = run(dir.path(), {"registration-code"}).trimmed();
    QProcess server;
    const QString baseUrl = serve(server, dir.path());
    ASSERT_FALSE(baseUrl.isEmpty());
    ASSERT_NE(baseUrl, QStringLiteral("http://127.0.0.1:47680"));
    const OrganizationRegistration org =
        SyncApiClient(baseUrl).registerOrganization(code, "admin@example.org", "Org", "admin-pass-1");

    const QRegularExpression link("^link: (\\S+)/join\\?invite=([A-Z0-9]+)$", QRegularExpression::MultilineOption);
    const struct {
        QStringList more;
        QString base;
    } cases[] = {
        {{}, baseUrl},
        {{"--manager"}, baseUrl},
        {{"--url", "https://sync.example.org"}, "https://sync.example.org"},
        {{"--port", "5555"}, "http://127.0.0.1:5555"},
    };
    for (const auto& c : cases) {
        int exitCode = -1;
        const QString printed = run(dir.path(), QStringList{"invite", org.orgId} + c.more, &exitCode);
        EXPECT_EQ(exitCode, 0);
        const QRegularExpressionMatch match = link.match(printed);
        ASSERT_TRUE(match.hasMatch()) << printed.toStdString();
        EXPECT_EQ(match.captured(1), c.base) << c.more.join(' ').toStdString();
    }
    // The link a person copies answers: it is this server.
    const QString printed = run(dir.path(), {"invite", org.orgId});
    const QString linked = link.match(printed).captured(1);
    EXPECT_EQ(SyncApiClient(linked).login("admin@example.org", "admin-pass-1").orgId, org.orgId);

    server.terminate();
    ASSERT_TRUE(server.waitForFinished(10000));
    // What the server kept of its address is read with care: anything else than its own line gives the
    // default address.
    const QString kept = dir.path() + QStringLiteral("/serving-address");
    ASSERT_TRUE(QFileInfo::exists(kept));
    for (const QByteArray& damaged :
         {QByteArray("http://127.0.0.1:99999\n"), QByteArray("http://evil.example.org:80\n"),
          QByteArray("http://127.0.0.1:") + QByteArray(500, '1'), QByteArray()}) {
        QFile file(kept);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        const QRegularExpressionMatch match = link.match(run(dir.path(), {"invite", org.orgId}));
        ASSERT_TRUE(match.hasMatch());
        EXPECT_EQ(match.captured(1), QStringLiteral("http://127.0.0.1:47680")) << damaged.left(40).toStdString();
    }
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
    run(dir.path(), {"--trusted-proxy", "not-an-address"}, &exitCode);
    EXPECT_EQ(exitCode, 64);
    run(dir.path(), {"approve", "nobody@example.org", "no-org"}, &exitCode);
    EXPECT_EQ(exitCode, 1);

    first.terminate();
    EXPECT_TRUE(first.waitForFinished(10000));
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
}  // namespace tobrin
