#include "peer_sync_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "features/sync/peer/application/peer_host_controller.h"

namespace tobrin {
namespace {

using test::PeerDevice;

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection (from `source`) that sends `prefix` and then one more byte of a never-ending header every
// few milliseconds, for at most `budget`; `cut` tells whether the host closed it first.
struct Trickle {
    Trickle(int port, QByteArray prefix, std::chrono::milliseconds gap,
            std::chrono::seconds budget = std::chrono::seconds(40), const char* source = "127.0.0.1") {
        fd = test::connectFrom(port, source);
        thread = std::thread([this, prefix, gap, budget] {
            if (fd < 0) {
                cut = true;
                return;
            }
            if (::send(fd, prefix.constData(), static_cast<size_t>(prefix.size()), MSG_NOSIGNAL) < 0) {
                cut = true;
                return;
            }
            const auto end = std::chrono::steady_clock::now() + budget;
            while (!stop && std::chrono::steady_clock::now() < end) {
                if (::send(fd, "a", 1, MSG_NOSIGNAL) < 0) {
                    cut = true;
                    return;
                }
                sent += 1;
                std::this_thread::sleep_for(gap);
            }
        });
    }
    ~Trickle() {
        stop = true;
        thread.join();
        if (fd >= 0) {
            ::close(fd);
        }
    }
    int fd = -1;
    std::atomic_bool stop{false};
    std::atomic_bool cut{false};
    std::atomic<qint64> sent{0};
    std::thread thread;
};

const QByteArray kSlowHead = "POST /peer/pair HTTP/1.1\r\nHost: x\r\nX-Slow: ";

TEST(PeerHostLoad, SlowHeadsAndIdleConnectionsDoNotKeepAPairedDeviceOut) {
    PeerDevice here;
    PeerDevice there;
    there.clients(300, QStringLiteral("b"));
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.headTimeout = std::chrono::seconds(3);
    PeerHost host(QStringLiteral("Tobrin"), QStringLiteral("1"), {}, [&] { return there.config().orgId(); },
                  there.peer(), options);
    host.start();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(connectTo(host.port()));
    }
    std::vector<std::unique_ptr<Trickle>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<Trickle>(host.port(), kSlowHead, std::chrono::milliseconds(50)));
    }
    // Each request of the exchange must be answered within the client's time-out.
    PeerClient client(test::baseUrlOf(host),
                      PeerClient::Timeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(8000)});
    client.pair(host.code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(client, {});
    EXPECT_GE(summary.rowsIn, 300);
    // A head that never ends is cut once its time is up.
    for (const auto& sender : slow) {
        EXPECT_TRUE(test::waitUntil([&] { return sender->cut.load(); }, 20000));
    }
    for (const int fd : idle) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// One paired device (at another address) sends six signed requests whose bodies crawl in: it holds at most
// half the workers, and another paired device's exchange goes on meanwhile.
TEST(PeerHostLoad, SlowBodiesOfOnePeerLeaveTheOthersServed) {
    PeerDevice here;
    PeerDevice there;
    there.clients(50, QStringLiteral("b"));
    auto host = there.host();
    auto slowPeer = test::pairRawFrom(*host, host->code(), "127.0.0.2");
    ASSERT_TRUE(slowPeer);
    std::vector<std::unique_ptr<Trickle>> slow;
    for (int i = 0; i < 6; ++i) {
        const std::string body(4000, ' ');
        QByteArray head = "POST /peer/apply HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
        for (const auto& [name, value] : slowPeer->sign("POST", "/peer/apply", body)) {
            head += QByteArray::fromStdString(name + ": " + value + "\r\n");
        }
        head += "Content-Length: 100000\r\n\r\n{\"rows\":[";
        slow.push_back(std::make_unique<Trickle>(host->port(), head, std::chrono::milliseconds(100),
                                                 std::chrono::seconds(40), "127.0.0.2"));
    }
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& sender : slow) {
            if (sender->sent.load() < 5) {
                return false;
            }
        }
        return true;
    }, 10000));
    // Every request of the other device's exchange is answered well before the slow bodies' time is up.
    PeerClient client(test::baseUrlOf(*host),
                      PeerClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    const auto started = std::chrono::steady_clock::now();
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(client, {});
    EXPECT_GE(summary.rowsIn, 50);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    for (const auto& sender : slow) {
        EXPECT_FALSE(sender->cut.load());  // still being served, not dropped to make room
    }
}

TEST(PeerHostLoad, ClosingAccessCutsRequestsInFlightAtOnce) {
    PeerDevice device;
    PeerHostController& controller = device.repos().peerHostController();
    controller.setOptions(PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    controller.start();
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().running; }));
    const int port = controller.host()->port();
    auto session = test::pairRaw(*controller.host(), controller.host()->code());
    ASSERT_TRUE(session);
    // A paired upload of 20 MiB, announced, that comes a few bytes at a time, and eight heads that never end.
    const std::string path = "/peer/blobs/" + std::string(64, 'a');
    httplib::Client announcing = test::rawClient(*controller.host());
    ASSERT_EQ(session->announce(announcing, std::string(64, 'a'), 20971520), 200);
    const QByteArray head = "PUT " + QByteArray::fromStdString(path) + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                            QByteArray::fromStdString(session->sign("PUT", path, "", QByteArray(64, 'a')).begin()->second) +
                            "\r\nContent-Length: 20971520\r\nContent-Type: application/octet-stream\r\n\r\n";
    Trickle upload(port, head, std::chrono::milliseconds(20));
    std::vector<std::unique_ptr<Trickle>> slow;
    for (int i = 0; i < 8; ++i) {
        slow.push_back(std::make_unique<Trickle>(port, kSlowHead, std::chrono::milliseconds(50)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return upload.sent.load() > 20; }));

    controller.stop();
    EXPECT_FALSE(controller.state().running);
    // Nobody is let in any more, and whoever was in is cut, without waiting for them to finish.
    EXPECT_EQ(connectTo(port), -1);
    EXPECT_TRUE(test::waitUntil([&] { return upload.cut.load(); }, 20000));
    for (const auto& sender : slow) {
        EXPECT_TRUE(test::waitUntil([&] { return sender->cut.load(); }, 20000));
    }
    EXPECT_FALSE(QFile::exists(device.paths().root() + "/sync_blobs/" + QString(64, QLatin1Char('a'))));
}

TEST(PeerHostLoad, AManifestOfAHundredThousandRowsIsAnswered) {
    PeerDevice device;
    device.clients(100000, QStringLiteral("c"));
    auto host = device.host();
    const auto client = test::pairedClient(*host);  // its usual time-out for one request
    const PeerManifest manifest = client->manifest();
    EXPECT_EQ(manifest.size(), device.peer().manifest().size());
    EXPECT_TRUE(test::sameManifests(manifest, device.peer().manifest()));
}

TEST(PeerHostLoad, BodiesAreRefusedBySizeAndParsedWithinABudget) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    // Longer than any apply of a hundred rows: refused from its length, before a byte of it is read.
    std::string numbers = "{\"rows\":[1";
    while (numbers.size() < 12u * 1024 * 1024) {
        numbers += ",1";
    }
    numbers += "]}";
    const int fd = connectTo(host->port());
    ASSERT_GE(fd, 0);
    const QByteArray head = "POST /peer/apply HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nAuthorization: " +
                            QByteArray::fromStdString(session->sign("POST", "/peer/apply", numbers).begin()->second) +
                            "\r\nContent-Length: 20971520\r\n\r\n";
    ASSERT_EQ(::send(fd, head.constData(), static_cast<size_t>(head.size()), MSG_NOSIGNAL), head.size());
    char answerHead[32] = {0};
    EXPECT_GT(::recv(fd, answerHead, sizeof answerHead - 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(std::string(answerHead).substr(0, 12), "HTTP/1.1 413");
    // Short enough, but its parsed form would take about eight times its text: refused as it is parsed.
    auto answer = session->post(raw, "/peer/apply", numbers);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 400);
    EXPECT_NE(answer->body.find("would take more than"), std::string::npos);
    EXPECT_EQ(raw.Get("/peer/info")->status, 200);
}

TEST(PeerHostLoad, AFileArrivesInPiecesStraightToDisk) {
    PeerDevice here;
    PeerDevice there;
    here.document(QStringLiteral("d1"));
    there.document(QStringLiteral("d1"));
    QByteArray big(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 31) % 251);
    }
    const QString hash = there.photo(QStringLiteral("d1"), QStringLiteral("p1"), big);
    auto host = there.host();
    const auto client = test::pairedClient(*host);
    int pieces = 0;
    qint64 total = 0;
    client->getBlobInto(hash, [&](const char*, qint64 size) {
        ++pieces;
        total += size;
    });
    EXPECT_EQ(total, big.size());
    EXPECT_GT(pieces, 1);
    // And the exchange keeps it under its hash.
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(*client, {});
    EXPECT_EQ(summary.filesIn, 1);
    QFile kept(here.paths().root() + "/sync_blobs/" + hash);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(sha256OfBytes(kept.readAll()), hash);
}

// A signed apply from `source` that declares `declared` bytes and sends them a byte every 100 ms.
std::unique_ptr<Trickle> slowApply(const PeerHost& host, test::RawSession& session, const char* source,
                                   qint64 declared) {
    QByteArray head = "POST /peer/apply HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n";
    for (const auto& [name, value] : session.sign("POST", "/peer/apply", std::string(4000, ' '))) {
        head += QByteArray::fromStdString(name + ": " + value + "\r\n");
    }
    head += "Content-Length: " + QByteArray::number(declared) + "\r\n\r\n{\"rows\":[";
    return std::make_unique<Trickle>(host.port(), head, std::chrono::milliseconds(100),
                                     std::chrono::seconds(40), source);
}

bool allSending(const std::vector<std::unique_ptr<Trickle>>& senders) {
    return test::waitUntil(
        [&] {
            for (const auto& sender : senders) {
                if (sender->sent.load() < 5) {
                    return false;
                }
            }
            return true;
        },
        10000);
}

// A code pairs one device: pairing again with it, from another address (as a device that speaks from
// several would), is refused, and the host has a new code for the next device. What the one device sends
// from both its addresses (three slow bodies from each) holds half the workers, and another device's whole
// exchange is answered within its client's time-out.
TEST(PeerHostLoad, ACodePairsOneDeviceAndItsAddressesHoldOneShare) {
    PeerDevice here;
    PeerDevice there;
    there.clients(50, QStringLiteral("b"));
    auto host = there.host();
    const QString code = host->code();
    auto paired = test::pairRawFrom(*host, code, "127.0.0.2");
    ASSERT_TRUE(paired);
    EXPECT_NE(host->code(), code);
    auto again = test::pairRawFrom(*host, code, "127.0.0.3");
    EXPECT_FALSE(again);
    // From its second address the device goes on with what it holds.
    test::RawSession& second = again ? *again : *paired;
    std::vector<std::unique_ptr<Trickle>> slow;
    for (const auto& [source, session] :
         {std::pair<const char*, test::RawSession*>{"127.0.0.2", &*paired}, {"127.0.0.3", &second}}) {
        for (int i = 0; i < 3; ++i) {
            slow.push_back(slowApply(*host, *session, source, 100000));
        }
    }
    ASSERT_TRUE(allSending(slow));
    PeerClient client(test::baseUrlOf(*host),
                      PeerClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    const PeerSyncSummary summary = PeerSyncService(here.peer()).syncWith(client, {});
    EXPECT_GE(summary.rowsIn, 50);
    for (const auto& sender : slow) {
        EXPECT_FALSE(sender->cut.load());  // waiting for its device's share, not dropped
    }
}

// Two slow large bodies of one device take one turn of the large bodies: another device's apply of more
// than a megabyte gets the other at once.
TEST(PeerHostLoad, SlowLargeBodiesOfOneDeviceLeaveAnotherDevicesLargeApply) {
    PeerDevice there;
    auto host = there.host();
    auto slowPeer = test::pairRawFrom(*host, host->code(), "127.0.0.2");
    ASSERT_TRUE(slowPeer);
    std::vector<std::unique_ptr<Trickle>> slow;
    for (int i = 0; i < 2; ++i) {
        slow.push_back(slowApply(*host, *slowPeer, "127.0.0.2", 2 * 1024 * 1024));
    }
    ASSERT_TRUE(allSending(slow));
    std::vector<PeerRow> rows;
    for (int i = 0; i < 100; ++i) {
        const std::string id = "large-" + std::to_string(i);
        // A hundred rows of 12 KiB: 1.2 MB, a large body.
        rows.push_back(PeerRow{QStringLiteral("clients"), QString::fromStdString(id),
                               QStringLiteral("2026-03-01T10:00:00.000"), 1, std::nullopt, false,
                               Json{{"id", id},
                                    {"name", std::string(12 * 1024, 'n')},
                                    {"client_type", "organization"},
                                    {"org_id", "org-1"},
                                    {"created_at", "2026-03-01T10:00:00.000"},
                                    {"updated_at", "2026-03-01T10:00:00.000"}}});
    }
    PeerClient client(test::baseUrlOf(*host),
                      PeerClient::Timeouts{std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    EXPECT_EQ(client.apply(rows), 100);
    EXPECT_EQ(there.count("SELECT COUNT(*) FROM clients WHERE id LIKE 'large-%'"), 100);
}

// Heads that name a paired session without its signature are nobody's: they are answered (401) while that
// device's share is taken, and never wait for it or count against it.
TEST(PeerHostLoad, UnsignedHeadsNamingAPairedSessionTakeNothingOfItsShare) {
    PeerDevice there;
    PeerHost::Options options{QStringLiteral("127.0.0.1"), 0, {}};
    options.workers = 2;  // a device's share: one worker
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("1"), {}, [&] { return there.config().orgId(); },
        there.peer(), options);
    host.start();
    auto victim = test::pairRawFrom(host, host.code(), "127.0.0.3");
    ASSERT_TRUE(victim);
    std::vector<std::unique_ptr<Trickle>> slow;
    slow.push_back(slowApply(host, *victim, "127.0.0.3", 100000));  // the victim's whole share
    ASSERT_TRUE(allSending(slow));
    const std::string forged = "Peer " + victim->session.toStdString() + " 1000 " + std::string(64, 'a') +
                               " " + std::string(64, '0');
    for (int i = 0; i < 5; ++i) {
        const auto [status, body] =
            test::postFrom(host.port(), "127.0.0.4", "/peer/manifest", "{}", {{"Authorization", forged}});
        EXPECT_EQ(status, 401) << i;
    }
    EXPECT_FALSE(slow.front()->cut.load());  // the victim's own request goes on
}

}  // namespace
}  // namespace tobrin
