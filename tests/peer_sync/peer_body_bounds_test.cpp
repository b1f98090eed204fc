// Bodies whose text is small beside what it stands for ("[[[[..." nests an array in every byte, "[],[],..."
// makes one of every three), sent to the host by a paired device and answered to a client by a paired
// host: refused as they are read, in memory bounded by a small multiple of the text. And an answer whose
// signature does not hold is refused with a text that says so.

#include "scripted_peer_host.h"

#include <thread>

#include "core/l10n/app_localizations.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "support/peak_memory.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// `count` arrays nested in one another.
std::string nested(size_t count) {
    return std::string(count, '[') + std::string(count, ']');
}

// An array of empty arrays, `bytes` long.
std::string arrays(size_t bytes) {
    std::string text = "[[]";
    text.reserve(bytes + 4);
    while (text.size() < bytes) {
        text += ",[]";
    }
    return text + "]";
}

// `count` objects nested in one another.
std::string nestedObjects(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += "{\"a\":";
    }
    return text + "1" + std::string(count, '}');
}

struct Case {
    const char* what;
    std::string list;  // the value of a member of the body's object (one level below it)
    bool refused = true;
};

// Every reader takes JSON 32 levels deep (the body's object and 31 below it) and refuses 33.
std::vector<Case> cases() {
    return {{"nested arrays", nested(4u << 20)},
            {"empty arrays", arrays(15u << 20)},
            {"32 levels", nested(31), false},
            {"33 levels", nested(32)}};
}

// A host that pairs with the code it was told and answers every signed request with a fixed body for its
// path, signed (or, with `badMac`, carrying a signature that does not hold).
struct AnsweringHost {
    AnsweringHost() {
        server.Get("/peer/info", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(Json{{"protocol", peerProtocolVersion}, {"org_id", "org-1"}}.dump(),
                                 "application/json");
        });
        server.Post("/peer/pair", [this](const httplib::Request& request, httplib::Response& response) {
            response.set_content(test::pairAnswer(pairing, code, request, QStringLiteral("org-1")), "application/json");
        });
        server.Post("/peer/confirm", [this](const httplib::Request&, httplib::Response& response) {
            test::signAnswer(response, *pairing, "0", 200, R"({"paired":true})");
            response.set_content(R"({"paired":true})", "application/json");
        });
        server.Post("/peer/.*", [this](const httplib::Request& request, httplib::Response& response) {
            const auto found = answers.find(request.path);
            const std::string text = found == answers.end() ? "{}" : found->second;
            test::signAnswer(response, *pairing, test::requestSequence(request), 200, badMac ? text + " " : text);
            response.set_content(text, "application/json");
        });
        port = test::listenOnLoopback(server, thread);
    }
    ~AnsweringHost() {
        server.stop();
        thread.join();
    }

    std::unique_ptr<PeerClient> paired() {
        auto client = std::make_unique<PeerClient>(QStringLiteral("http://127.0.0.1:%1").arg(port),
                                                   test::shortTimeouts());
        client->pair(code, QStringLiteral("u-admin"), QStringLiteral("admin"));
        return client;
    }

    QString code = QStringLiteral("482913");
    std::unique_ptr<PeerPairing> pairing;
    std::map<std::string, std::string> answers;
    bool badMac = false;
    httplib::Server server;
    std::thread thread;
    int port = 0;
};

TEST(PeerBodyBounds, TheHostRefusesNestedAndWideBodiesInBoundedMemory) {
    PeerDevice device;
    auto host = device.host();
    auto session = test::pairRaw(*host, host->code());
    ASSERT_TRUE(session);
    httplib::Client raw = test::rawClient(*host);
    raw.set_read_timeout(60);
    for (const Case& bad : cases()) {
        SCOPED_TRACE(bad.what);
        const std::string body = "{\"rows\":[],\"x\":" + bad.list + "}";
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        const auto answer = session->post(raw, "/peer/apply", body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, bad.refused ? 400 : 200);
        if (!test::kSanitizedBuild) {
            // Its text is in memory twice here (sent and received); what it is read into, within the budget.
            EXPECT_LT(test::peakResidentMiB() - before, 160.0);
        }
    }
    EXPECT_EQ(raw.Get("/peer/info")->status, 200);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients"), 0);
}

TEST(PeerBodyBounds, TheClientRefusesNestedAndWideAnswersInBoundedMemory) {
    PeerDevice device;
    AnsweringHost host;
    const auto client = host.paired();
    for (const Case& bad : cases()) {
        SCOPED_TRACE(bad.what);
        host.answers["/peer/rows"] = "{\"rows\":[],\"x\":" + bad.list + "}";
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        if (bad.refused) {
            EXPECT_THROW(client->rows({PeerKey{QStringLiteral("clients"), QStringLiteral("a")}}),
                         PeerBeyondLimits);
        } else {
            EXPECT_TRUE(client->rows({PeerKey{QStringLiteral("clients"), QStringLiteral("a")}}).empty());
        }
        if (!test::kSanitizedBuild) {
            // The answer's text is held by the stub, the HTTP client and the client's answer.
            EXPECT_LT(test::peakResidentMiB() - before, 160.0);
        }
        host.answers.erase("/peer/rows");
    }
    // The manifest is read by a reader of its own, with the same depth: 32 levels of arrays or objects are
    // read, 33 refused, and one nested deeper than any the program writes as well.
    const Case manifests[] = {{"nested arrays", nested(4u << 20)},
                              {"32 levels of arrays", nested(31), false},
                              {"33 levels of arrays", nested(32)},
                              {"32 levels of objects", nestedObjects(31), false},
                              {"33 levels of objects", nestedObjects(32)}};
    for (const Case& manifest : manifests) {
        SCOPED_TRACE(manifest.what);
        host.answers["/peer/manifest"] = "{\"manifest\":{\"clients|a\":\"1\"},\"x\":" + manifest.list + "}";
        if (manifest.refused) {
            EXPECT_THROW(client->manifest(), PeerBeyondLimits);
        } else {
            EXPECT_EQ(client->manifest().size(), 1);
        }
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients"), 0);
}

// An answer changed on the way (its signature no longer holds) is refused, and the user is told that the
// answer was refused, not to check the address.
TEST(PeerBodyBounds, AnAnswerWhoseSignatureDoesNotHoldIsRefusedWithItsOwnText) {
    PeerDevice device;
    AnsweringHost host;
    host.answers["/peer/manifest"] = R"({"manifest":{}})";
    const struct {
        QLocale locale;
        QString text;
    } languages[] = {
        {QLocale(QLocale::English),
         QStringLiteral(
             "The other device's answer was refused: it was changed on the way or did not come from "
             "the paired device.")},
        {QLocale(QLocale::Russian),
         QStringLiteral("Ответ другого устройства отклонён: его изменили по дороге или он пришёл не от "
                        "подключённого устройства.")},
    };
    for (const auto& language : languages) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(language.locale));
        const auto client = host.paired();
        host.badMac = true;
        QString shown;
        try {
            PeerSyncService(device.peer()).syncWith(*client, {});
        } catch (...) {
            shown = peerReadableError(std::current_exception());
        }
        host.badMac = false;
        EXPECT_EQ(shown, language.text);
    }
    AppLocalizations::setCurrent(nullptr);
}

}  // namespace
}  // namespace tobrin
