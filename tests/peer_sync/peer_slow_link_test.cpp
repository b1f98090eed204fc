// A slow link is slow, not broken: an exchange of files over a link of about a hundred kilobytes a second
// completes both ways, a body that keeps arriving is never cut, and an exchange whose link stops is cut
// with a text that says so.
#include "peer_sync_fixture.h"

#include <QFile>

#include <thread>

#include "features/sync/peer/application/peer_link_controller.h"
#include "support/throttled_link.h"

namespace tobrin {
namespace {

using test::PeerDevice;

constexpr long kWeakWifi = 100 * 1024;  // bytes a second, each way

// A host whose bodies are given a base time of one second (the time every body has, and the longest
// its bytes may stop), and a client that gives up on a file after one second without a byte.
std::unique_ptr<PeerHost> hostOf(PeerDevice& device) {
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.bodyBaseTime = std::chrono::milliseconds(1000);
    auto host = std::make_unique<PeerHost>(QStringLiteral("Tobrin"), QStringLiteral("1"), std::function<void(int)>{},
                                           [&device] { return device.config().orgId(); }, device.peer(), options);
    host->start();
    return host;
}

std::unique_ptr<PeerClient> clientThrough(const test::ThrottledLink& link, const PeerHost& host) {
    auto client = std::make_unique<PeerClient>(
        QStringLiteral("http://127.0.0.1:%1").arg(link.port()),
        PeerClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(1000)});
    client->pair(host.code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    return client;
}

// A file on each side that takes about four seconds over the link: the one received and the one sent both
// arrive whole, though neither could arrive within the client's file time or the host's body base time.
TEST(PeerSlowLink, AnExchangeOfFilesOverAWeakLinkCompletesBothWays) {
    PeerDevice here;
    PeerDevice there;
    there.document(QStringLiteral("d-there"));
    here.document(QStringLiteral("d-here"));
    const QByteArray theirs = test::bytesOf(1, 400 * 1024);
    const QByteArray ours = test::bytesOf(2, 400 * 1024);
    there.photo(QStringLiteral("d-there"), QStringLiteral("p-there"), theirs);
    here.photo(QStringLiteral("d-here"), QStringLiteral("p-here"), ours);
    auto host = hostOf(there);
    test::ThrottledLink link(host->port(), kWeakWifi);
    const auto client = clientThrough(link, *host);
    PeerSyncSummary summary;
    try {
        summary = PeerSyncService(here.peer()).syncWith(*client, {});
    } catch (const std::exception& error) {
        FAIL() << peerReadableError(std::current_exception()).toStdString() << " / " << error.what();
    }
    EXPECT_EQ(summary.filesIn, 1);
    EXPECT_EQ(summary.filesOut, 1);
    EXPECT_EQ(here.blobHashes(), there.blobHashes());
    EXPECT_GT(link.carried(), 800 * 1024);
}

// A file sent at a steady sixty-four kilobytes a second takes six times the base time: it is kept, as it
// never stopped. One whose bytes stop is answered that they stopped, once the base time has passed.
TEST(PeerSlowLink, AnUploadsTimeFollowsItsBytesAsTheyArrive) {
    PeerDevice device;
    auto host = hostOf(device);
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    for (const bool stops : {false, true}) {
        SCOPED_TRACE(stops ? "stops" : "keeps arriving");
        const QByteArray bytes = test::bytesOf(stops ? 31 : 32, 384 * 1024);
        const std::string hash = sha256OfBytes(bytes).toStdString();
        ASSERT_EQ(session->announce(raw, hash, bytes.size()), 200);
        const std::string path = "/peer/blobs/" + hash;
        const int fd = test::connectFrom(host->port(), "127.0.0.1");
        ASSERT_GE(fd, 0);
        const std::string head = "PUT " + path + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                 session->sign("PUT", path, "", QByteArray::fromStdString(hash)).begin()->second +
                                 "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                                 std::to_string(bytes.size()) + "\r\n\r\n";
        ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
        const qsizetype piece = 8 * 1024;
        const qsizetype sent = stops ? bytes.size() / 4 : bytes.size();
        for (qsizetype at = 0; at < sent; at += piece) {
            const auto length = static_cast<size_t>(std::min(piece, sent - at));
            if (::send(fd, bytes.constData() + at, length, MSG_NOSIGNAL) != static_cast<ssize_t>(length)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(125));
        }
        std::string answer;
        char chunk[4096];
        pollfd waiting{fd, POLLIN, 0};
        while (answer.find("\r\n\r\n") == std::string::npos && ::poll(&waiting, 1, 10000) > 0) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            answer.append(chunk, static_cast<size_t>(got));
        }
        ::close(fd);
        EXPECT_EQ(answer.substr(0, 12), stops ? "HTTP/1.1 408" : "HTTP/1.1 201");
        EXPECT_EQ(QFile::exists(device.paths().root() + QStringLiteral("/sync_blobs/") + QString::fromStdString(hash)),
                  !stops);
    }
}

// The link stops while files go one way or the other: the exchange ends, and the user reads that nothing
// moved between the devices, not that the address cannot be reached or that the other device failed.
TEST(PeerSlowLink, AnExchangeWhoseLinkStopsSaysSo) {
    for (const PeerSyncStage stage : {PeerSyncStage::photosIn, PeerSyncStage::photosOut}) {
        SCOPED_TRACE(stage == PeerSyncStage::photosIn ? "receiving" : "sending");
        PeerDevice here;
        PeerDevice there;
        PeerDevice& sender = stage == PeerSyncStage::photosIn ? there : here;
        sender.document(QStringLiteral("d1"));
        for (int i = 0; i < 3; ++i) {
            sender.photo(QStringLiteral("d1"), QStringLiteral("p%1").arg(i), test::bytesOf(40 + i, 128 * 1024));
        }
        auto host = hostOf(there);
        test::ThrottledLink link(host->port(), 4 * kWeakWifi);
        const auto client = clientThrough(link, *host);
        PeerSyncService service(here.peer());
        try {
            service.syncWith(*client, [&](PeerSyncStage reached, int, int) {
                if (reached == stage) {
                    link.cut();
                }
            });
            ADD_FAILURE() << "the exchange went on over a link that carried nothing";
        } catch (const std::exception& error) {
            EXPECT_EQ(peerReadableError(std::current_exception()),
                      QStringLiteral("Обмен прерван: данные между устройствами слишком долго не передавались. "
                                     "Проверьте, что оба устройства остаются в одной сети, и повторите — уже "
                                     "полученное сохранено."))
                << error.what();
        }
    }
}

}  // namespace
}  // namespace tobrin
