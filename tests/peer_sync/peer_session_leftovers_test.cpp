// What a paired device's session leaves on the host's disk: the files it sent that no row names go when
// the session finishes, times out without a finish, or when a file arrives after its finish.
#include "peer_sync_fixture.h"

#include <QFile>

#include <thread>

namespace tobrin {
namespace {

using test::PeerDevice;

struct Host {
    PeerDevice device;
    std::unique_ptr<PeerHost> host;
    QString folder;

    explicit Host(std::chrono::milliseconds idle = std::chrono::minutes(10)) {
        device.document(QStringLiteral("d1"));
        PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
        options.sessionIdleTime = idle;
        host = std::make_unique<PeerHost>(QStringLiteral("Tobrin"), QStringLiteral("1"), std::function<void(int)>{},
                                          [this] { return device.config().orgId(); }, device.peer(), options);
        host->start();
        folder = device.paths().root() + QStringLiteral("/sync_blobs/");
    }
    // A photo row that names the file of `bytes`.
    void name(const QByteArray& bytes) {
        test::insertRow(*device.db(), "document_photos",
                        {{"id", "p-" + sha256OfBytes(bytes).left(8)}, {"document_id", "d1"},
                         {"content_hash", sha256OfBytes(bytes)}, {"created_at", "2026-03-01T10:00:00.000"},
                         {"updated_at", "2026-03-01T10:00:00.000"}, {"dirty", 0}});
    }
    bool holds(const QByteArray& bytes) const { return QFile::exists(folder + sha256OfBytes(bytes)); }
};

int upload(test::RawSession& session, httplib::Client& raw, const QByteArray& bytes) {
    const std::string hash = sha256OfBytes(bytes).toStdString();
    const std::string path = "/peer/blobs/" + hash;
    const auto answer = raw.Put(path.c_str(), session.sign("PUT", path, "", QByteArray::fromStdString(hash)),
                                bytes.toStdString(), "application/octet-stream");
    return answer ? answer->status : 0;
}

// A device that sends its files and never says it finished: once its session has been idle for the host's
// time, the files no row names are gone and the session with them (its next request is not taken); the
// file a row names stays. While the device keeps asking, nothing goes.
TEST(PeerSessionLeftovers, ASessionWithoutItsFinishLeavesNoUnnamedFileOnceIdle) {
    Host here(std::chrono::milliseconds(600));
    const QByteArray named = test::bytesOf(11, 64 * 1024);
    const QByteArray unnamed = test::bytesOf(12, 64 * 1024);
    here.name(named);
    auto session = test::pairRaw(*here.host, here.host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*here.host);
    for (const QByteArray* bytes : {&named, &unnamed}) {
        ASSERT_EQ(session->announce(raw, sha256OfBytes(*bytes).toStdString(), bytes->size()), 200);
        ASSERT_EQ(upload(*session, raw, *bytes), 201);
    }
    // Busy for twice the idle time: the session and its files stay.
    const auto busyUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(1200);
    while (std::chrono::steady_clock::now() < busyUntil) {
        ASSERT_EQ(session->post(raw, "/peer/manifest", "{}")->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(here.holds(unnamed));

    EXPECT_TRUE(test::waitUntil([&] { return !here.holds(unnamed); }, 10000));
    EXPECT_TRUE(here.holds(named));
    httplib::Client again = test::rawClient(*here.host);
    EXPECT_EQ(session->post(again, "/peer/manifest", "{}")->status, 401);
}

// An upload that completes after its session's finish: the file is not kept unless a row names it.
TEST(PeerSessionLeftovers, AnUploadCompletedAfterTheFinishIsNotKept) {
    Host here;
    auto session = test::pairRaw(*here.host, here.host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*here.host);
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        const QByteArray bytes = test::bytesOf(named ? 21 : 22, 256 * 1024);
        if (named) {
            here.name(bytes);
        }
        const std::string hash = sha256OfBytes(bytes).toStdString();
        ASSERT_EQ(session->announce(raw, hash, bytes.size()), 200);
        const std::string path = "/peer/blobs/" + hash;
        const int fd = test::connectFrom(here.host->port(), "127.0.0.1");
        ASSERT_GE(fd, 0);
        const std::string head = "PUT " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                 session->sign("PUT", path, "", QByteArray::fromStdString(hash)).begin()->second +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(bytes.size()) + "\r\n\r\n";
        const qsizetype half = bytes.size() / 2;
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        ASSERT_EQ(::send(fd, bytes.constData(), static_cast<size_t>(half), MSG_NOSIGNAL), half);
        // The finish is answered while the upload is under way; then the rest of the file comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ASSERT_EQ(session->post(raw, "/peer/finish", "{}")->status, 200);
        ASSERT_EQ(::send(fd, bytes.constData() + half, static_cast<size_t>(bytes.size() - half), MSG_NOSIGNAL),
                  bytes.size() - half);
        char answer[4096];
        pollfd waiting{fd, POLLIN, 0};
        ASSERT_GT(::poll(&waiting, 1, 10000), 0);
        ASSERT_GT(::recv(fd, answer, sizeof answer, 0), 0);
        ::close(fd);
        EXPECT_EQ(here.holds(bytes), named);
    }
}

}  // namespace
}  // namespace tobrin
