#include "peer_sync_fixture.h"

#include <thread>

#include "features/sync/peer/application/peer_link_controller.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A host that answers as a malicious device might: its manifest answer is set by the test, it claims to
// lack a file named "../x", and it serves other bytes than those of the hash asked for.
struct LyingHost {
    LyingHost() {
        server.Post("/peer/pair", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"token":"t"})", "application/json");
        });
        server.Post("/peer/manifest", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(manifest, "application/json");
        });
        server.Post("/peer/rows", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(rows, "application/json");
        });
        server.Post("/peer/apply", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"applied":0})", "application/json");
        });
        server.Post("/peer/blobs-missing", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"missing":["../x"]})", "application/json");
        });
        server.Get("/peer/blobs/.*", [this](const httplib::Request& request, httplib::Response& response) {
            asked.push_back(request.path);
            response.set_content("wrong bytes", "application/octet-stream");
        });
        server.Put("/peer/blobs/.*", [this](const httplib::Request& request, httplib::Response& response) {
            asked.push_back("PUT " + request.path);
            response.status = 201;
            response.set_content("{}", "application/json");
        });
        server.Post("/peer/finish", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{}", "application/json");
        });
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        for (int i = 0; i < 5000 && !server.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~LyingHost() {
        server.stop();
        thread.join();
    }

    PeerSyncSummary exchangeWith(PeerDevice& device, PeerBodyLimits limits = {}) {
        PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), test::shortTimeouts(), limits);
        client.pair(QStringLiteral("000000"));
        return PeerSyncService(device.peer(), [this](const QString& line) { logged.push_back(line); })
            .syncWith(client, {});
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::string manifest = R"({"manifest":{}})";
    std::string rows = R"({"rows":[]})";
    std::vector<std::string> asked;
    std::vector<QString> logged;
};

TEST(LyingHost, WrongBytesAndBadHashesAreNeverStored) {
    PeerDevice device;
    device.document(QStringLiteral("d1"));
    const QString hash = sha256OfBytes("the real photo");
    test::insertRow(*device.db(), "document_photos",
                    {{"id", "p1"},
                     {"document_id", "d1"},
                     {"content_hash", hash},
                     {"created_at", "x"},
                     {"updated_at", "x"}});
    LyingHost host;
    const PeerSyncSummary summary = host.exchangeWith(device);
    EXPECT_EQ(summary.filesIn, 0);
    EXPECT_EQ(summary.filesOut, 0);
    EXPECT_EQ(host.asked, std::vector<std::string>{"/peer/blobs/" + hash.toStdString()});
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_TRUE(host.logged.front().contains(hash));
    EXPECT_EQ(QDir(device.paths().root() + "/sync_blobs").entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_FALSE(QFile::exists(device.paths().root() + "/../x"));
}

TEST(LyingHost, OversizedDeepAndOutOfRangeAnswersEndTheExchangeCleanly) {
    PeerDevice device;
    LyingHost host;
    const auto failure = [&](PeerBodyLimits limits = {}) {
        try {
            host.exchangeWith(device, limits);
        } catch (...) {
            return peerReadableError(std::current_exception());
        }
        return QStringLiteral("<no failure>");
    };
    const QString connection =
        QStringLiteral("Не удалось соединиться. Проверьте адрес и что оба устройства в одной сети.");
    // A manifest longer than the client reads (here 1 MiB: a 100 MB one against the 64 MiB default).
    host.manifest = R"({"manifest":{"clients|a":")" + std::string(2 * 1024 * 1024, 'x') + "\"}}";
    PeerBodyLimits small;
    small.json = 1024 * 1024;
    EXPECT_EQ(failure(small), connection);
    host.manifest = "{\"manifest\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_EQ(failure(), connection);
    host.manifest = R"({"manifest":{"clients|a":"2026-03-01T10:00:00.000"}})";
    host.rows = R"({"rows":[{"table":"clients","id":"a","rev":1e300,"data":{"id":"a"}}]})";
    EXPECT_EQ(failure(), connection);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients"), 0);
}

}  // namespace
}  // namespace tobrin
