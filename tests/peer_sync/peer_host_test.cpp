/*
 * Runs a real peer host on loopback and checks what it answers to plain HTTP clients, to raw
 * sockets and to PeerClient. The usual path is to build a device, start its host, pair with the
 * code the host shows, then send requests that the resulting session signs, each with its next
 * number. The host holds the shared state: the current code, the count of failed tries, the
 * sessions and the signed numbers already taken. Order therefore matters within a test, since a
 * pairing spends the code and a restart changes the port and the code and drops the sessions.
 */
#include "peer_sync_fixture.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <future>

#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/application/peer_link_controller.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// Well formed as a file hash (64 lowercase hex digits) but held by no device here, so a signed
// request for it gets past the path check and ends in 404.
const std::string kHash(64, 'a');


// A request that got no answer gives a fixed text instead of dereferencing an empty result, so the
// comparison fails with something readable. An answer without an "error" field gives an empty
// string.
std::string errorOf(const httplib::Result& result) {
    return result ? Json::parse(result->body).value("error", std::string()) : std::string("<no answer>");
}

// Sends the request head alone (a body is declared but never sent) and reads the answer.
QByteArray headOnly(int port, const QByteArray& head) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!socket.waitForConnected(5000)) {
        // An empty answer makes the caller's startsWith check fail, so a failed connection can't
        // pass for a refusal.
        return {};
    }
    socket.write(head);
    socket.waitForBytesWritten(5000);
    QByteArray answer;
    // Reads until the blank line that ends the answer's head, in at most 50 waits of 200 ms, so
    // about 10 s. The head may come in several pieces, hence the search over all that was
    // gathered.
    for (int i = 0; i < 50 && !answer.contains("\r\n\r\n"); ++i) {
        socket.waitForReadyRead(200);
        answer += socket.readAll();
    }
    return answer;
}

TEST(PeerHost, RouteTableOnLoopback) {
    PeerDevice device;
    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    test::RawSession& s = *session;

    // Needs no signature, and the query string does not keep the path from matching its route.
    auto info = raw.Get("/peer/info?x=1");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->status, 200);
    EXPECT_EQ(Json::parse(info->body)["protocol"], 2);
    EXPECT_EQ(Json::parse(info->body)["org_id"], "org-1");
    // No token: 401 whatever the path, before any 404.
    EXPECT_EQ(raw.Post("/peer/info", "{}", "application/json")->status, 401);
    EXPECT_EQ(errorOf(raw.Get("/peer/nothing")), "not paired");
    EXPECT_EQ(raw.Get("/peer/nothing")->status, 401);
    // The same POST got 401 unsigned; with a signature it gets as far as the routes, where this
    // path exists for GET only.
    EXPECT_EQ(s.post(raw, "/peer/info", "{}")->status, 404);
    EXPECT_EQ(errorOf(raw.Get("/peer/blobs-missing", s.sign("GET", "/peer/blobs-missing", ""))), "unknown route");
    // The length is right but the digits are uppercase: the host calls the hash malformed (400)
    // rather than looking for a file it lacks (404).
    const std::string upper = "/peer/blobs/" + std::string(64, 'A');
    EXPECT_EQ(raw.Get(upper.c_str(), s.sign("GET", upper, ""))->status, 400);
    const std::string blobPath = "/peer/blobs/" + kHash;
    // On a known path an unsupported method is 405, not 404, and the error text is the method's
    // name.
    auto deleted = raw.Delete(blobPath.c_str(), s.sign("DELETE", blobPath, ""));
    EXPECT_EQ(deleted->status, 405);
    EXPECT_EQ(errorOf(deleted), "DELETE");
    auto invalid = s.post(raw, "/peer/rows", "{not json");
    EXPECT_EQ(invalid->status, 400);
    // Text that is not JSON is the sender's error (400), while JSON that parses but is an array
    // where an object is expected comes back as 500.
    EXPECT_EQ(s.post(raw, "/peer/rows", "[1,2]")->status, 500);
    // The key has nothing before its bar, so it names no table.
    auto malformed = s.post(raw, "/peer/rows", R"({"keys":["|x"]})");
    EXPECT_EQ(malformed->status, 400);
    EXPECT_NE(errorOf(malformed).find("malformed peer key"), std::string::npos);
    auto head = raw.Head(blobPath.c_str(), s.sign("HEAD", blobPath, ""));
    EXPECT_EQ(head->status, 404);
    EXPECT_TRUE(head->body.empty());
    EXPECT_EQ(raw.Get(blobPath.c_str(), s.sign("GET", blobPath, ""))->status, 404);
    // An empty body is read as an empty object, so there are no rows to apply and the answer is a
    // count of 0.
    auto applied = s.post(raw, "/peer/apply", "");
    EXPECT_EQ(applied->body, R"({"applied":0})");
    // The number is valid JSON but far beyond any 64-bit integer, so the row is refused instead of
    // being stored with a mangled revision.
    EXPECT_EQ(s.post(raw, "/peer/apply", R"({"rows":[{"table":"clients","id":"c","rev":1e300,"data":{}}]})")->status,
              400);
    // 100000 nested arrays must be refused as a bad body without bringing the host down; the last
    // check of this test shows that it still answers.
    const std::string deep = "{\"keys\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(s.post(raw, "/peer/rows", deep)->status, 400);
    // A signature used once is never taken again, and a body must be the one signed.
    httplib::Headers once = s.sign("POST", "/peer/manifest", "{}");
    EXPECT_EQ(raw.Post("/peer/manifest", once, "{}", "application/json")->status, 200);
    EXPECT_EQ(raw.Post("/peer/manifest", once, "{}", "application/json")->status, 401);
    // The signature is genuine but was made over another body. That shows only when the body is
    // compared with it, so the answer is 400 and not the 401 of a bad signature.
    EXPECT_EQ(raw.Post("/peer/rows", s.sign("POST", "/peer/rows", R"({"keys":[]})"), R"({"keys":["x|y"]})",
                       "application/json")
                  ->status,
              400);
    // A bearer token, as an older program would send, is no signature.
    EXPECT_EQ(raw.Post("/peer/manifest", {{"Authorization", "Bearer " + s.session.toStdString()}}, "{}",
                       "application/json")
                  ->status,
              401);
    // The host still serves.
    EXPECT_EQ(raw.Get("/peer/info")->status, 200);
}

// Requests sent at once over several connections arrive in any order: the host takes each signed number
// once, in any order within its window, and never one further behind; a client paired with it fetches a
// few files at once.
TEST(PeerHost, SignedRequestsAreTakenOnceInAnyOrderWithinTheWindow) {
    PeerDevice device;
    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    test::RawSession& s = *session;
    const std::string path = "/peer/manifest";
    const auto post = [&](const httplib::Headers& headers) {
        return raw.Post(path.c_str(), headers, "{}", "application/json")->status;
    };
    // Each call to sign uses up the session's next number, so the position in this list is also
    // the order of the numbers.
    std::vector<httplib::Headers> signedHeads;
    for (int i = 0; i < 4; ++i) {
        signedHeads.push_back(s.sign("POST", path, "{}"));
    }
    // The highest number goes first. The other three then arrive late but unused, and a host that
    // accepted only rising numbers would refuse them.
    for (const int i : {3, 0, 2, 1}) {
        EXPECT_EQ(post(signedHeads[static_cast<size_t>(i)]), 200) << i;
    }
    // Every number is refused the second time, also those below the highest, so the host must
    // remember each one and not just the last.
    for (const int i : {0, 1, 2, 3}) {
        EXPECT_EQ(post(signedHeads[static_cast<size_t>(i)]), 401) << "again " << i;
    }
    // Past the window: the oldest of a run of kPeerSignedWindow + 1 unused numbers is refused, the one
    // just inside it taken.
    const httplib::Headers oldest = s.sign("POST", path, "{}");
    // If oldest has number n, this one has n+1. With a window of W the loop uses up W-1 more, n+2
    // to n+W, and the request after it carries n+W+1. That leaves oldest W+1 behind the highest,
    // which is refused, and inside W behind, which is still taken.
    const httplib::Headers inside = s.sign("POST", path, "{}");
    for (int i = 0; i < kPeerSignedWindow - 1; ++i) {
        s.sign("POST", path, "{}");
    }
    EXPECT_EQ(post(s.sign("POST", path, "{}")), 200);
    EXPECT_EQ(post(oldest), 401);
    EXPECT_EQ(post(inside), 200);
    // A number taken late is marked as used like any other.
    EXPECT_EQ(post(inside), 401);

    PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host->port()));
    // An unpaired client fetches one file at a time; pairing raises that to the client's maximum.
    // The code is read from the host again for it, as the first pairing spent the earlier one.
    EXPECT_EQ(client.blobFetchesAtOnce(), 1);
    client.pair(host->code(), QStringLiteral("u-admin"), QStringLiteral("admin"));
    EXPECT_EQ(client.blobFetchesAtOnce(), PeerClient::kMaxBlobFetchesAtOnce);
}

TEST(PeerHost, PairingLocksAfterFiveWrongCodesRaceFree) {
    PeerDevice device;
    auto host = device.host();
    // The code could itself be 000000, and then the "wrong" guess would pair.
    const QString wrong = host->code() == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
    // A client per try: a restarted host listens on a new free port.
    const auto tryCode = [&](const QString& code) { return test::pairRaw(*host, code).has_value(); };
    // Four failures stay below the limit, and the success after them sets the count back to 0. The
    // next loop therefore needs all five failures of its own to lock the host.
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(tryCode(wrong));
    }
    EXPECT_TRUE(tryCode(host->code()));
    EXPECT_EQ(host->failedAttempts(), 0);
    for (int i = 0; i < 5; ++i) {
        tryCode(wrong);
    }
    // Once locked, the host refuses the right code too.
    EXPECT_FALSE(tryCode(host->code()));
    {
        httplib::Client raw = test::rawClient(*host);
        // Sends a well-formed opening message made with the right code, so the lock is the only
        // reason left for the refusal.
        PeerPairing pairing(PeerPairing::Side::client, host->code());
        EXPECT_EQ(errorOf(raw.Post("/peer/pair", Json{{"pake", pairing.message().toHex().toStdString()}}.dump(),
                                   "application/json")),
                  "too many attempts, restart local sync on the host");
    }

    // Fifty guesses at once still count only to five.
    host->stop();
    // The restart lifts the lock and starts the count from 0 for the parallel guesses.
    host->start();
    std::vector<std::future<bool>> guesses;
    for (int i = 0; i < 50; ++i) {
        // The async policy gives each guess its own thread, and tryCode its own client, so the
        // guesses really overlap.
        guesses.push_back(std::async(std::launch::async, [&] { return tryCode(wrong); }));
    }
    for (auto& guess : guesses) {
        EXPECT_FALSE(guess.get());
    }
    // Exactly five: checking the limit and counting the try must be one step. If they were
    // separate, several guesses could pass the check at a count of 4 and push it beyond 5.
    EXPECT_EQ(host->failedAttempts(), 5);
    EXPECT_FALSE(tryCode(host->code()));

    // A restart makes a new code and forgets the sessions.
    host->stop();
    host->start();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    host->stop();
    host->start();
    // The host now listens on another port, so the old session is tried through a new client. The
    // 401 then means an unknown session, not a lost connection.
    httplib::Client again = test::rawClient(*host);
    EXPECT_EQ(session->post(again, "/peer/manifest", "{}")->status, 401);
}

// One code pairs one device: once a pairing is confirmed the code is spent, the screen shows the new one,
// and the old one pairs nobody else (the next device pairs with the new one).
TEST(PeerHost, APairingSpendsTheCodeAndTheHostShowsANewOne) {
    PeerDevice device;
    PeerHostController& controller = device.repos().peerHostController();
    // Port 0 lets the system choose a free port. The options are set before start so that the host
    // comes up with them.
    controller.setOptions(PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    controller.start();
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().running; }));
    const QString first = controller.state().code.value_or(QString());
    ASSERT_EQ(first, controller.host()->code());
    ASSERT_TRUE(test::pairRaw(*controller.host(), first));
    // The shown state may follow the pairing with a delay, so the change is waited for. A state
    // with no code at all would end the wait too, but would then fail the comparison with the
    // host's code below.
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().code != std::optional<QString>(first); }));
    const QString second = controller.state().code.value_or(QString());
    EXPECT_EQ(second, controller.host()->code());
    EXPECT_FALSE(test::pairRaw(*controller.host(), first));
    PeerClient client(test::baseUrlOf(*controller.host()), test::shortTimeouts());
    // The refused try leaves the client usable: the same object pairs with the new code next, and
    // the manifest call proves that the session works.
    EXPECT_THROW(client.pair(first, QStringLiteral("u-admin"), QStringLiteral("admin")), PeerException);
    client.pair(second, QStringLiteral("u-admin"), QStringLiteral("admin"));
    EXPECT_NO_THROW(client.manifest());
    controller.stop();
}

TEST(PeerHost, PairingRefusalsThatSendNoCode) {
    PeerDevice hostless{QString()};  // no organisation on the host
    auto host = hostless.host();
    httplib::Client raw = test::rawClient(*host);
    EXPECT_TRUE(Json::parse(raw.Get("/peer/info")->body)["org_id"].is_null());
    PeerPairing pairing(PeerPairing::Side::client, host->code());
    // Six tries are one more than the five that lock pairing. The answer stays the same and the
    // count stays 0, so the missing company is found before a try is counted.
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(errorOf(raw.Post("/peer/pair", Json{{"pake", pairing.message().toHex().toStdString()}}.dump(),
                                   "application/json")),
                  "host has no company");
    }
    EXPECT_EQ(host->failedAttempts(), 0);

    // The connecting side checks the organisations before it sends a code.
    PeerDevice other(QStringLiteral("org-2"));
    auto otherHost = other.host();
    PeerDevice mine;
    // Repeats the order of checks on the connecting side: read the host's info, then compare
    // companies, and never call pair. The null check must come first because the comparison
    // dereferences the host's organisation.
    const auto refusal = [&](PeerHost& target) {
        PeerClient client(test::baseUrlOf(target), test::shortTimeouts());
        const PeerInfo info = client.info();
        try {
            if (!info.orgId) {
                throw PeerNoCompanyThere();
            }
            if (*info.orgId != *mine.config().orgId()) {
                throw PeerDifferentCompany();
            }
        } catch (...) {
            // Turns the exception into the text a user would read, which is compared with the
            // messages below.
            return peerReadableError(std::current_exception());
        }
        return QString();
    };
    EXPECT_EQ(refusal(*host), PeerNoCompanyThere().message());
    EXPECT_EQ(refusal(*otherHost), PeerDifferentCompany().message());
    EXPECT_EQ(otherHost->failedAttempts(), 0);
}

TEST(PeerHost, BodiesAreCappedAndRefusedUnread) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    // An unauthenticated 100 MB POST and an oversized PUT are answered from their heads alone.
    const QByteArray post = headOnly(host->port(),
                                     "POST /peer/apply HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                     "application/json\r\nContent-Length: 104857600\r\n\r\n");
    // The answer is about the missing signature, and it arrives although not one byte of the
    // declared body was sent.
    EXPECT_TRUE(post.startsWith("HTTP/1.1 401")) << post.toStdString();
    const std::string bigPath = "/peer/blobs/" + std::string(64, 'a');
    httplib::Client raw = test::rawClient(*host);
    // An upload has to be announced first. This one announces 1 GiB, and the PUT below declares
    // 2147483648 bytes, twice as much, so its size is what gets refused.
    ASSERT_EQ(session->announce(raw, std::string(64, 'a'), 1024LL * 1024 * 1024), 200);
    const QByteArray put =
        headOnly(host->port(), "PUT " + QByteArray::fromStdString(bigPath) + " HTTP/1.1\r\nHost: x\r\nAuthorization: " +
                                   QByteArray::fromStdString(
                                       session->sign("PUT", bigPath, "", QByteArray(64, 'a')).begin()->second) +
                                   "\r\nContent-Length: 2147483648\r\n\r\n");
    EXPECT_TRUE(put.startsWith("HTTP/1.1 413")) << put.toStdString();
    // Pairing is open to devices without a session, so the size limit has to hold there without a
    // signature. The refusal does not count as a failed code.
    const QByteArray pair =
        headOnly(host->port(), "POST /peer/pair HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    EXPECT_TRUE(pair.startsWith("HTTP/1.1 413")) << pair.toStdString();
    EXPECT_EQ(host->failedAttempts(), 0);

    // Wrong bytes for a hash are not stored.
    const std::string truthPath = "/peer/blobs/" + sha256OfBytes("truth").toStdString();
    const QByteArray truthHash = sha256OfBytes("truth").toLatin1();
    ASSERT_EQ(session->announce(raw, truthHash.toStdString(), 5), 200);
    // "a lie" and "truth" are both 5 bytes long and the request is signed for the claimed hash, so
    // neither size nor signature gives it away. Only hashing the received bytes does.
    auto lie = raw.Put(truthPath.c_str(), session->sign("PUT", truthPath, "a lie", truthHash), "a lie",
                       "application/octet-stream");
    EXPECT_EQ(lie->status, 400);
    // Hidden files are listed as well, so a leftover partial file whose name starts with a dot
    // would be noticed.
    EXPECT_EQ(QDir(device.paths().root() + "/sync_blobs").entryList(QDir::Files | QDir::Hidden).size(), 0);
    ASSERT_EQ(session->announce(raw, truthHash.toStdString(), 5), 200);  // the refused upload spent it
    auto truth = raw.Put(truthPath.c_str(), session->sign("PUT", truthPath, "truth", truthHash), "truth",
                         "application/octet-stream");
    EXPECT_EQ(truth->status, 201);
    EXPECT_EQ(raw.Get("/peer/info")->status, 200);
}

TEST(PeerHost, APortAlreadyTakenFailsToStart) {
    // Must keep listening until the end of the test, as it is what occupies the port the host is
    // told to use.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    PeerDevice device;
    PeerHost host(
        QStringLiteral("Tobrin"), QStringLiteral("1"), {}, [] { return std::optional<QString>("o"); },
        device.peer(), PeerHost::Options{QStringLiteral("127.0.0.1"), taken.serverPort(), {}});
    // The failure reaches the caller of start as an exception, and the host does not count as
    // running afterwards.
    EXPECT_THROW(host.start(), StateError);
    EXPECT_FALSE(host.isRunning());
}

TEST(PeerHost, AddressesAreBaseUrlsWithThePeerPort) {
    // Outer spaces go, a missing scheme becomes http and a missing port becomes 47615, while a
    // typed scheme or port is kept. A trailing slash stays behind the inserted port, and empty
    // input stays empty.
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral(" 192.168.1.20 "), QStringLiteral("http://192.168.1.20:47615")},
        {QStringLiteral("192.168.1.20/"), QStringLiteral("http://192.168.1.20:47615/")},
        {QStringLiteral("192.168.1.20:8080"), QStringLiteral("http://192.168.1.20:8080")},
        {QStringLiteral("https://host"), QStringLiteral("https://host:47615")},
        {QStringLiteral(""), QStringLiteral("")},
    };
    for (const auto& [typed, url] : cases) {
        EXPECT_EQ(peerBaseUrlFromAddress(typed), url) << typed.toStdString();
    }
    // The client drops the trailing slash that the function above keeps, so paths beginning with a
    // slash can be appended.
    EXPECT_EQ(PeerClient(QStringLiteral("http://h:1/")).baseUrl(), QStringLiteral("http://h:1"));
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

TEST(PeerHost, TheCoreStopsItsHostBeforeItsDatabaseCloses) {
    test::PeerDevice device;
    PeerHostController& controller = device.repos().peerHostController();
    controller.setOptions(PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
    controller.start();
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().running; }));
    EXPECT_EQ(controller.state().code, controller.host()->code());
    // Copied out now, because the controller and its host are gone after the reset below and the
    // reference to them must not be used then.
    const int port = controller.host()->port();
    auto client =
        std::make_unique<PeerClient>(QStringLiteral("http://127.0.0.1:%1").arg(port), test::shortTimeouts());
    client->pair(controller.host()->code(), QStringLiteral("u"), QStringLiteral("admin"));
    device.core.reset();  // the registry goes first, and with it the host
    // A transport error means that nobody listens any more; an HTTP answer of any status would
    // mean that the host had outlived the core.
    EXPECT_THROW(client->manifest(), TransportError);
}

}  // namespace
}  // namespace tobrin
