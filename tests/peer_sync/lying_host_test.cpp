/*
 * Runs exchanges between a device and a host whose answers the test scripts, then checks what the
 * device refuses, what it asks the user about and what ends up in its database. A test fills
 * `manifest` and `rows`, by hand or through offer or claimDeletions, and exchangeWith pairs a
 * fresh client and runs PeerSyncService against the host; two tests go through PeerLinkController
 * instead. Refusals arrive as exceptions, which failureOf turns into the text a user would read.
 * The host signs with the pairing made at /peer/pair, so pairing has to come before any signed
 * answer. Its handlers run on the server's threads and share the request records with the test
 * under a mutex.
 */
#include "scripted_peer_host.h"

#include <mutex>
#include <tuple>
#include <thread>

#include "core/l10n/app_localizations.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "features/sync/peer/presentation/local_sync_screen.h"
#include "support/scripted_dialogs.h"

namespace tobrin {
namespace {

using test::PeerDevice;

// A host that answers as a malicious device might. With `knowsCode` it speaks the protocol with the code
// it was told (a device the user did pair with) and signs its answers; without, it pretends to. Its
// manifest and rows answers are set by the test; it claims to lack a file named "../x" and serves other
// bytes than those of the hash asked for. Every request is recorded.
struct LyingHost {
    // The handlers capture `this` and read the answer strings when a request comes in, so a test
    // can change `manifest` or `rows` after construction and reuse the host. Those strings are
    // read without the mutex: change them only between exchanges.
    explicit LyingHost(bool knowsCode = true) : knowsCode(knowsCode) {
        // Answered unsigned, since no pairing exists yet, and not recorded, so askedWith never
        // finds it. `protocol` is read at each request, which lets a test lower it after the host
        // has started.
        server.Get("/peer/info", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(Json{{"protocol", protocol}, {"org_id", "org-1"}, {"device_name", "x"}}.dump(),
                                 "application/json");
        });
        // `this->knowsCode` is needed in the answer below: the bare name would mean the
        // constructor's parameter, which this lambda does not capture.
        server.Post("/peer/pair", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // Without the code it can only guess one.
            response.set_content(
                test::pairAnswer(pairing, this->knowsCode ? code : QStringLiteral("123456"), request, QStringLiteral("org-1")),
                "application/json");
        });
        server.Post("/peer/confirm", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            // Signed under the fixed sequence "0" rather than one taken from the request. The text
            // signed here and the body set on the next line must stay identical, or the signature
            // covers something other than what is sent.
            signAs(response, "0", 200, R"({"paired":true})");
            response.set_content(R"({"paired":true})", "application/json");
        });
        answer("/peer/manifest", [this] { return manifest; });
        answer("/peer/rows", [this] { return rows; });
        answer("/peer/apply", [] { return std::string(R"({"applied":0})"); });
        // A name that is no hash and that would climb out of a directory if joined to a path. A
        // device that believed it would send a PUT, which the handler below records.
        answer("/peer/blobs-missing", [] { return std::string(R"({"missing":["../x"]})"); });
        answer("/peer/finish", [] { return std::string("{}"); });
        server.Get("/peer/blobs/.*", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            signAs(response, sequenceOf(request), 200, "");  // a streamed answer is signed as empty
            // These 11 bytes match none of the hashes the tests ask for. The test of refused files
            // derives its size limits from this same text, so change both together.
            response.set_content("wrong bytes", "application/octet-stream");
        });
        // Uploads are accepted with 201 so that an unwanted one shows up as a recorded request
        // instead of being hidden behind a failed answer.
        server.Put("/peer/blobs/.*", [this](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.status = 201;
            signAs(response, sequenceOf(request), 201, "{}");
            response.set_content("{}", "application/json");
        });
        // Listening starts last, once all the routes are registered. The port is known only from
        // here on, and tests build the address from it.
        port = test::listenOnLoopback(server, thread);
    }
    // stop() ends the listening loop that the thread runs, so join() can return. Without the join,
    // destroying a joinable std::thread would end the whole test program.
    ~LyingHost() {
        server.stop();
        thread.join();
    }

    // A signed JSON answer to a POST.
    void answer(const std::string& path, std::function<std::string()> body) {
        // `body` is captured by value because the caller's temporary is gone by the time a request
        // comes. It is called once per request and its result kept, so that the signature and the
        // body cover the same text.
        server.Post(path, [this, body](const httplib::Request& request, httplib::Response& response) {
            record(request);
            const std::string text = body();
            signAs(response, sequenceOf(request), 200, text);
            response.set_content(text, "application/json");
        });
    }
    static QByteArray sequenceOf(const httplib::Request& request) { return test::requestSequence(request); }
    // Dereferences `pairing`, which is empty until /peer/pair has been answered; a signed route
    // reached before that would dereference a null pointer.
    void signAs(httplib::Response& response, const QByteArray& sequence, int status, const std::string& text) {
        test::signAnswer(response, *pairing, sequence, status, text);
    }

    // The lock is needed because handlers run on the server's threads while the test reads the
    // same lists. Headers and body are stored as one text, so a test can search both at once for
    // something that must not have been sent.
    void record(const httplib::Request& request) {
        std::lock_guard lock(mutex);
        std::string headers;
        for (const auto& [name, value] : request.headers) {
            headers += name + ": " + value + "\n";
        }
        // A GET is stored as its bare path and anything else with its method in front. So the
        // prefix "/peer/blobs/" finds downloads only, while "PUT" finds uploads.
        asked.push_back(request.method == "GET" ? request.path : request.method + " " + request.path);
        seen.push_back(headers + request.body);
    }

    // Matches at the start of an entry only, as rfind with position 0 looks nowhere else. The
    // result is a copy made under the lock, so it can be read while the host goes on serving.
    std::vector<std::string> askedWith(const std::string& prefix) {
        std::lock_guard lock(mutex);
        std::vector<std::string> found;
        for (const std::string& entry : asked) {
            if (entry.rfind(prefix, 0) == 0) {
                found.push_back(entry);
            }
        }
        return found;
    }

    // Pairs with the right code even when the host does not know it: the code stands for what the
    // user typed. Without `confirm` there is nobody to ask, and the tests expect an exchange that
    // needs an answer to throw. Exceptions pass to the caller, usually into failureOf.
    PeerSyncSummary exchangeWith(PeerDevice& device, PeerBodyLimits limits = {},
                                 const PeerSyncService::ConfirmDeletions& confirm = {}) {
        PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), test::shortTimeouts(), limits);
        client.pair(code, QStringLiteral("u-admin"), QStringLiteral("admin"));
        return PeerSyncService(device.peer(), [this](const QString& line) { logged.push_back(line); })
            .syncWith(client, {}, confirm);
    }

    bool knowsCode;
    // Read by /peer/info; the test of an older device sets it to 1 before connecting.
    int protocol = 2;
    QString code = QStringLiteral("482913");
    std::unique_ptr<PeerPairing> pairing;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // With these defaults the host offers no rows at all, so a test that leaves them alone
    // exercises only the files.
    std::string manifest = R"({"manifest":{}})";
    std::string rows = R"({"rows":[]})";
    // Guards `asked` and `seen`, which the handlers fill. `logged` is not under it: the callback
    // given to PeerSyncService in exchangeWith fills that one.
    std::mutex mutex;
    std::vector<std::string> asked;
    std::vector<std::string> seen;
    std::vector<QString> logged;
};

// "1,1,...,1": `count` numbers.
std::string ones(int count) {
    // `count` numbers take 2 * count - 1 characters: ones(3) is "1,1,1", five characters. The
    // reserve spares repeated growth at the million numbers used below.
    std::string text;
    text.reserve(static_cast<size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "1" : ",1";
    }
    return text;
}

// Catches whatever is thrown and returns its readable text. When nothing is thrown, the marker
// text makes a comparison with an expected message fail legibly, and one test compares against the
// marker itself.
QString failureOf(const std::function<void()>& run) {
    try {
        run();
    } catch (...) {
        return peerReadableError(std::current_exception());
    }
    return QStringLiteral("<no failure>");
}

TEST(LyingHost, WrongBytesAndBadHashesAreNeverStored) {
    PeerDevice device;
    device.document(QStringLiteral("d1"));
    // The photo row names this hash but its bytes are never put on the device, so the exchange has
    // to ask the host for them and gets "wrong bytes" back.
    const QString hash = sha256OfBytes("the real photo");
    test::insertRow(*device.db(), "document_photos",
                    {{"id", "p1"},
                     {"document_id", "d1"},
                     {"content_hash", hash},
                     {"created_at", "x"},
                     {"updated_at", "x"}});
    // Something named "x" may already lie beside the device's directory, so the test compares
    // before and after instead of demanding that it be absent.
    const bool outsideBefore = QFile::exists(device.paths().root() + "/../x");
    LyingHost host;
    const PeerSyncSummary summary = host.exchangeWith(device);
    EXPECT_EQ(summary.filesIn, 0);
    EXPECT_EQ(summary.filesOut, 0);
    EXPECT_EQ(host.askedWith("/peer/blobs/"), std::vector<std::string>{"/peer/blobs/" + hash.toStdString()});
    EXPECT_TRUE(host.askedWith("PUT").empty());
    ASSERT_EQ(host.logged.size(), 1u);
    EXPECT_TRUE(host.logged.front().contains(hash));
    // Hidden files are listed too, so a partly written file left under a dotted name would also
    // fail the check.
    EXPECT_EQ(QDir(device.paths().root() + "/sync_blobs").entryList(QDir::Files | QDir::Hidden).size(), 0);
    EXPECT_EQ(QFile::exists(device.paths().root() + "/../x"), outsideBefore);
}

TEST(LyingHost, OversizedDeepAndOutOfRangeAnswersEndTheExchangeCleanly) {
    PeerDevice device;
    LyingHost host;
    // An answer this device cannot take is named as such.
    const QString malformed = QStringLiteral("Ответ другого устройства повреждён и не принят.");
    const QString sentMore =
        QStringLiteral("Другое устройство прислало больше, чем принимает это устройство.");
    // A manifest longer than the client reads (here 1 MiB: a 100 MB one against the 64 MiB default).
    host.manifest = R"({"manifest":{"clients|a":")" + std::string(2 * 1024 * 1024, 'x') + "\"}}";
    PeerBodyLimits small;
    small.json = 1024 * 1024;
    // The manifest is a little over 2 MiB against a limit of 1 MiB, so it is refused for its
    // length, whatever it contains.
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device, small); }), sentMore);
    const struct {
        const char* what;
        std::string manifest;
        std::string rows;
        QString shown;
    } answers[] = {
        {"deep manifest", "{\"manifest\":" + std::string(100000, '[') + std::string(100000, ']') + "}", "{}",
         malformed},
        {"manifest of numbers", R"({"manifest":{"clients|a":1}})", "{}", malformed},
        {"manifest as a list", R"({"manifest":["clients|a"]})", "{}", malformed},
        {"more rows than a manifest may hold", "", "{}", sentMore},
        {"huge number", R"({"manifest":{"clients|a":"2026-03-01T10:00:00.000"}})",
         R"({"rows":[{"table":"clients","id":"a","rev":1e300,"data":{"id":"a"}}]})", malformed},
        // A rows answer of numbers: its parsed form would take far more memory than the text.
        {"rows answer of numbers", R"({"manifest":{"clients|a":"2026-03-01T10:00:00.000"}})",
         "{\"rows\":[" + ones(1'000'000) + "]}", sentMore},
    };
    // One device serves all the cases, so the count of clients after the loop covers them
    // together. The manifest limit of 2 entries and the 8 MiB parse budget are low enough for
    // small inputs to pass them: the million numbers are about 2 MB of text, well under the
    // default length limit, and are refused for what parsing them would cost.
    for (const auto& answer : answers) {
        host.manifest = answer.manifest;
        host.rows = answer.rows;
        PeerBodyLimits limits;
        limits.manifestEntries = 2;
        limits.parseBudget = 8 * 1024 * 1024;
        // The case that leaves its manifest out gets three entries here, one more than the limit
        // of 2 set above.
        if (host.manifest.empty()) {
            host.manifest = R"({"manifest":{"clients|a":"1","clients|b":"1","clients|c":"1"}})";
        }
        EXPECT_EQ(failureOf([&] { host.exchangeWith(device, limits); }), answer.shown) << answer.what;
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients"), 0);
}

// A correctly signed answer refused for its depth, its keys or its size says that the other device sent
// more than this one takes, in the interface language; nothing of it is stored.
TEST(LyingHost, ASignedAnswerPastTheLimitsSaysTheOtherDeviceSentMore) {
    // Builds `count` objects one inside another: nestedObjects(2) is {"a":{"a":1}}. Placed in a
    // member of the answer, 32 of them and the answer's own object make the 33 levels the case is
    // named for.
    const auto nestedObjects = [](int count) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += "{\"a\":";
        }
        return text + "1" + std::string(static_cast<size_t>(count), '}');
    };
    // Three hundred keys, k0 to k299, in a member beside an empty list of rows. The answer is
    // small and shallow, so the number of keys is the only thing left to refuse it for.
    std::string manyKeys = R"({"rows":[],"x":{)";
    for (int i = 0; i < 300; ++i) {
        manyKeys += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":1";
    }
    manyKeys += "}}";
    const std::string wanted = R"({"manifest":{"clients|a":"2026-03-01T10:00:00.000"}})";
    const struct {
        const char* what;
        std::string manifest;
        std::string rows;
    } answers[] = {
        {"rows 33 deep", wanted, R"({"rows":[],"x":)" + std::string(32, '[') + std::string(32, ']') + "}"},
        {"manifest 33 deep", R"({"manifest":{},"x":)" + nestedObjects(32) + "}", "{}"},
        {"an object of 300 keys", wanted, manyKeys},
        {"rows longer than taken", wanted, R"({"rows":[],"x":")" + std::string(2 * 1024 * 1024, 'x') + "\"}"},
    };
    const struct {
        QLocale locale;
        QString text;
    } languages[] = {
        {QLocale(QLocale::English), QStringLiteral("The other device sent more than this device takes.")},
        {QLocale(QLocale::Russian),
         QStringLiteral("Другое устройство прислало больше, чем принимает это устройство.")},
    };
    for (const auto& language : languages) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(language.locale));
        for (const auto& answer : answers) {
            PeerDevice device;
            LyingHost host;
            host.manifest = answer.manifest;
            host.rows = answer.rows;
            PeerBodyLimits limits;
            // Only the case of 2 MiB of text reaches this limit. The deep answers and the one with
            // many keys are far shorter, so they show that depth and keys are bounded separately
            // from length.
            limits.json = 1024 * 1024;
            EXPECT_EQ(failureOf([&] { host.exchangeWith(device, limits); }), language.text) << answer.what;
            EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients"), 0);
        }
    }
    // The current language is set through a static call and would outlast this test. The checks in
    // the loop are EXPECTs and failureOf catches what an exchange throws, so this line is reached
    // even after a failed check.
    AppLocalizations::setCurrent(nullptr);
}

TEST(LyingHost, AHostThatCannotProveTheCodeIsSentNothing) {
    PeerDevice device;
    device.clients(5, QStringLiteral("mine"));
    device.document(QStringLiteral("d1"));
    device.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    // This host answers the pairing with a proof made from "123456" while the client pairs with
    // "482913". The client has to notice the difference itself and stop before /peer/confirm. The
    // clients, document and photo made above give it something it could have sent.
    LyingHost host(false);
    // The user typed the right code for the device they meant; this one only read /peer/info.
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }), QStringLiteral("Неверный код подключения."));
    EXPECT_EQ(host.askedWith("POST /peer/pair").size(), 1u);
    EXPECT_TRUE(host.askedWith("POST /peer/confirm").empty());
    EXPECT_TRUE(host.askedWith("POST /peer/manifest").empty());
    EXPECT_TRUE(host.askedWith("POST /peer/apply").empty());
    EXPECT_TRUE(host.askedWith("PUT").empty());
    // The code never travelled, in any form a listener could read back.
    for (const std::string& request : host.seen) {
        EXPECT_EQ(request.find(host.code.toStdString()), std::string::npos) << request;
    }
}

// Fifteen documents here; the host claims fourteen of them were deleted there, and slips in rows nobody
// asked for.
void claimDeletions(PeerDevice& device, LyingHost& host) {
    for (int i = 0; i < 15; ++i) {
        device.document(QStringLiteral("d%1").arg(i));
    }
    // The manifest and the rows are built from the same ids, d0 to d13. d14 is left out of both,
    // which is why one live document remains after a confirmed exchange.
    Json manifest = Json::object();
    Json rows = Json::array();
    for (int i = 0; i < 14; ++i) {
        const std::string id = "d" + std::to_string(i);
        manifest["documents|" + id] = "2026-04-01T10:00:00.000";
        rows.push_back(Json{{"table", "documents"},
                            {"id", id},
                            {"updated_at", "2026-04-01T10:00:00.000"},
                            {"dirty", true},
                            {"data",
                             {{"id", id},
                              {"document_type", "defect_report"},
                              {"document_number", "1"},
                              {"status", "draft"},
                              {"language", "ru"},
                              {"org_id", "org-1"},
                              {"updated_at", "2026-03-01T10:00:00.000"},
                              {"deleted_at", "2026-04-01T10:00:00.000"}}}});
    }
    // Not in the manifest, never asked for.
    rows.push_back(Json{{"table", "clients"},
                        {"id", "planted"},
                        {"updated_at", "2026-04-01T10:00:00.000"},
                        {"data", {{"id", "planted"}, {"name", "x"}, {"org_id", "org-1"}}}});
    host.manifest = Json{{"manifest", manifest}}.dump();
    host.rows = Json{{"rows", rows}}.dump();
}

TEST(LyingHost, AnExchangeThatWouldDeleteMostDocumentsAsksFirstAndTakesOnlyWhatItAsked) {
    PeerDevice device;
    LyingHost host;
    claimDeletions(device, host);
    const QString refused = PeerDeletionsRefused(14, 15).message();
    std::vector<std::pair<int, int>> asked;
    // Makes a confirmation callback that records the two counts it was shown and then gives the
    // fixed answer. `yes` is captured by value because it is a parameter that ends when the outer
    // lambda returns.
    const auto answer = [&](bool yes) {
        return [&asked, yes](const PeerLosses& losses) {
            asked.emplace_back(losses.losses, losses.documents);
            return yes;
        };
    };
    // The first call has no callback and the second has one that says no; both must fail with the
    // same text. Only the second can record a question, so exactly one pair of counts is expected.
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }), refused);
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device, {}, answer(false)); }), refused);
    EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{14, 15}}));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 15);
    EXPECT_EQ(device.outboxCount(), 0);

    // The refusals wrote nothing, so the same offer still applies: 14 of the 15 documents go. The
    // planted client is in the rows answer but not in the manifest, and must not be stored just
    // because it came along.
    host.exchangeWith(device, {}, answer(true));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 1);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'planted'"), 0);

    // A small share goes through without a question.
    EXPECT_FALSE(PeerSyncService::needsConfirmation(2, 15));
    // Ten in a hundred passes and eleven asks. Two of fifteen is about 13 percent and still
    // passes, so the share alone does not decide for small numbers.
    EXPECT_FALSE(PeerSyncService::needsConfirmation(10, 100));
    EXPECT_TRUE(PeerSyncService::needsConfirmation(11, 100));
    EXPECT_TRUE(PeerSyncService::needsConfirmation(3, 3));
}

// What the host offers: rows of (table, id, data), newer than what the device holds.
void offer(LyingHost& host, const std::vector<std::tuple<std::string, std::string, Json>>& offered,
           const std::string& stamp) {
    // Replaces whatever the host offered before. The same stamp goes into the manifest, the row
    // and its data, so the three agree; `id`, `updated_at` and `org_id` overwrite values of those
    // names in `fields`. The manifest key is table and id joined by a bar, such as "documents|d1".
    Json manifest = Json::object();
    Json rows = Json::array();
    for (const auto& [table, id, fields] : offered) {
        Json data = fields;
        data["id"] = id;
        data["updated_at"] = stamp;
        data["org_id"] = "org-1";  // every row names the organisation of the exchange
        manifest[table + "|" + id] = stamp;
        rows.push_back(Json{{"table", table}, {"id", id}, {"updated_at", stamp}, {"data", data}});
    }
    host.manifest = Json{{"manifest", manifest}}.dump();
    host.rows = Json{{"rows", rows}}.dump();
}

// A host that deletes one document per exchange: the third exchange since the user last confirmed asks,
// and after a yes the count starts again.
TEST(LyingHost, DeletionsAreCountedAcrossExchangesUntilTheUserConfirms) {
    PeerDevice device;
    for (int i = 0; i < 15; ++i) {
        device.document(QStringLiteral("d%1").arg(i));
    }
    LyingHost host;
    const auto deleteOne = [&](int i) {
        // Each deletion is a day later than the one before: i = 0 gives 2026-04-01 and i = 3 gives
        // 2026-04-04. The day is written with a fixed leading zero, so this form holds only up to
        // i = 8.
        const std::string stamp = "2026-04-0" + std::to_string(i + 1) + "T10:00:00.000";
        offer(host, {{"documents", "d" + std::to_string(i), Json{{"deleted_at", stamp}}}}, stamp);
    };
    deleteOne(0);
    host.exchangeWith(device);
    deleteOne(1);
    host.exchangeWith(device);
    deleteOne(2);
    // Two deletions have gone through unasked, so this one makes 3, measured against the 13
    // documents still here. It is refused, so the stored count stays at 2 instead of rising to 3.
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }), PeerDeletionsRefused(3, 13).message());
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 13);
    // A restart forgets nothing: the count is kept with the settings.
    EXPECT_EQ(device.peer().unconfirmedLosses(), 2);
    int asked = 0;
    // Counts the question and answers yes in one expression: after the increment the value is
    // above 0.
    host.exchangeWith(device, {}, [&](const PeerLosses&) { return ++asked > 0; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 12);
    deleteOne(3);
    // No callback is given, so this passes only if the yes has reset the count. Had the count been
    // kept, this deletion would have needed an answer and the exchange would have thrown.
    host.exchangeWith(device);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 11);
}

// Documents another device brought, in an earlier exchange or by sending them to this device's host, never
// make room for deletions: thirty documents here, three hundred brought, and nine of the thirty deleted is
// asked about against the thirty.
TEST(LyingHost, DocumentsAnotherDeviceBroughtNeverEnlargeTheBound) {
    // Ids are padded to three digits, n000 to n299, and differ in their prefix from the device's
    // own d000 to d029, so the brought documents are new rows and change none of those here.
    const auto newDocuments = [](int count, const QString& prefix) {
        std::vector<std::tuple<std::string, std::string, Json>> rows;
        for (int i = 0; i < count; ++i) {
            rows.emplace_back(
                "documents", QStringLiteral("%1%2").arg(prefix).arg(i, 3, 10, QLatin1Char('0')).toStdString(),
                Json{{"document_type", "defect_report"},
                     {"document_number", "1"},
                     {"status", "draft"},
                     {"language", "ru"},
                     {"created_at", "2026-04-01T10:00:00.000"}});
        }
        return rows;
    };
    const struct {
        const char* what;
        std::function<void(PeerDevice&, LyingHost&)> bring;
    } ways[] = {
        {"from the host it connects to",
         [&](PeerDevice& device, LyingHost& host) {
             offer(host, newDocuments(300, QStringLiteral("n")), "2026-04-01T10:00:00.000");
             host.exchangeWith(device);
         }},
        {"by a device that connects to its host",
         [&](PeerDevice& device, LyingHost&) {
             // Here the scripted host plays no part in bringing the documents: another device
             // connects to this one's own host and sends them. The rows therefore arrive on the
             // hosting side, which must keep the bound just as the connecting side does.
             PeerDevice other;
             for (int i = 0; i < 300; ++i) {
                 other.document(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')));
             }
             test::alignBuiltInRows(*device.db());
             test::alignBuiltInRows(*other.db());
             auto host = device.host();
             auto client = test::pairedClient(*host);
             PeerSyncService(other.peer()).syncWith(*client, {});
         }},
    };
    for (const auto& way : ways) {
        PeerDevice device;
        for (int i = 0; i < 30; ++i) {
            device.document(QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0')));
        }
        LyingHost host;
        way.bring(device, host);
        ASSERT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 330) << way.what;
        std::vector<std::tuple<std::string, std::string, Json>> deletions;
        // Nine deletions, so one digit after "d00" is enough to form the padded ids d000 to d008.
        for (int i = 0; i < 9; ++i) {
            deletions.emplace_back("documents", "d00" + std::to_string(i),
                                   Json{{"deleted_at", "2026-04-02T10:00:00.000"}});
        }
        offer(host, deletions, "2026-04-02T10:00:00.000");
        std::vector<PeerLosses> asked;
        // Nine of the thirty original documents is 30 percent and needs an answer; nine of all 330
        // would be under 3 percent. The 30 in the message and in the callback shows which total
        // was used.
        EXPECT_EQ(failureOf([&] {
                      host.exchangeWith(device, {}, [&](const PeerLosses& losses) {
                          asked.push_back(losses);
                          return false;
                      });
                  }),
                  PeerDeletionsRefused(9, 30).message())
            << way.what;
        // An ASSERT, because front() on an empty vector is undefined behaviour: the test has to
        // stop here if no question was asked.
        ASSERT_EQ(asked.size(), 1u) << way.what;
        EXPECT_EQ(asked.front().losses, 9) << way.what;
        EXPECT_EQ(asked.front().documents, 30) << way.what;
        EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 330) << way.what;
    }
}

// A deletion time that is not a time is refused; emptied fields and a document's deleted rows count like
// deleted documents.
TEST(LyingHost, OddDeletionTimesAreRefusedAndEmptiedFieldsAndChildRowsCount) {
    PeerDevice device;
    for (int i = 0; i < 15; ++i) {
        device.document(QStringLiteral("d%1").arg(i));
    }
    device.db()->execute(QStringLiteral("UPDATE documents SET conclusion = 'Исправен'"));
    for (int i = 0; i < 3; ++i) {
        test::insertRow(*device.db(), "defects",
                        {{"id", QStringLiteral("f%1").arg(i)}, {"document_id", "d0"}, {"number", i + 1}, {"description", "Трещина"},
                         {"created_at", "2026-03-01T10:00:00.000"}, {"updated_at", "2026-03-01T10:00:00.000"},
                         {"dirty", 0}});
    }
    LyingHost host;
    const std::string stamp = "2026-04-01T10:00:00.000";
    offer(host,
          {{"documents", "d1", Json{{"deleted_at", ""}}},
           {"documents", "d2", Json{{"deleted_at", 1}}},
           {"documents", "d3", Json{{"deleted_at", true}}},
           {"documents", "d4", Json{{"deleted_at", "вчера"}}}},
          stamp);
    // No callback is given. Four deletions among fifteen documents would have to be asked about,
    // since three already are below, so the exchange would throw if these values counted as
    // deletions.
    host.exchangeWith(device);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 15);

    const struct {
        const char* what;
        std::vector<std::tuple<std::string, std::string, Json>> rows;
    } losses[] = {
        {"emptied conclusions",
         {{"documents", "d5", Json{{"conclusion", ""}}},
          {"documents", "d6", Json{{"conclusion", nullptr}}},
          {"documents", "d7", Json{{"conclusion", "  "}}}}},
        {"deleted defects",
         {{"defects", "f0", Json{{"document_id", "d0"}, {"deleted_at", stamp}}},
          {"defects", "f1", Json{{"document_id", "d0"}, {"deleted_at", stamp}}},
          {"defects", "f2", Json{{"document_id", "d0"}, {"deleted_at", stamp}}}}},
    };
    for (const auto& loss : losses) {
        // The cases share one device and each must come to 3 by itself, so whatever was counted
        // earlier is cleared first.
        device.peer().setUnconfirmedLosses(0);
        offer(host, loss.rows, "2026-04-02T10:00:00.000");
        // Empty text, null and blanks each count as an emptied field, which gives 3. Three deleted
        // defects of a single document also give 3, while the total stays the 15 documents.
        EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }), PeerDeletionsRefused(3, 15).message()) << loss.what;
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE conclusion = 'Исправен'"), 15);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM defects WHERE deleted_at IS NULL"), 3);
}

// Deletions dated before the version held here, carrying that version as their base (the same server
// revision), merge as deletions and would be written: they are asked about, all of them at once, before
// any is written, like any other; a no deletes nothing, and a yes deletes what was asked about.
TEST(LyingHost, OlderDeletionsOnAMatchingBaseAreAskedAboutFirst) {
    PeerDevice device;
    std::vector<PeerKey> keys;
    for (int i = 0; i < 120; ++i) {
        const QString id = QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
        device.document(id, QStringLiteral("2026-03-01T10:00:00.000"));
        keys.push_back(PeerKey{QStringLiteral("documents"), id});
    }
    // Has to come before rowsFor below: the host sends back what the device holds as the base of
    // its deletions, so the revision 5 and the conclusion must already be in those rows.
    device.db()->execute(QStringLiteral("UPDATE documents SET server_rev = 5, conclusion = 'Исправен'"));
    const std::string old = "2020-01-01T10:00:00.000";
    Json manifest = Json::object();
    Json rows = Json::array();
    for (const PeerRow& held : device.peer().rowsFor(keys)) {
        // Starts from the device's own data and changes only the two times. Measured against the
        // base, which is the version held here, the deletion is then the only real change,
        // although its date of 2020 is older than the held 2026-03-01.
        Json data = held.data;
        data["updated_at"] = old;
        data["deleted_at"] = old;
        manifest["documents|" + held.id.toStdString()] = old;
        rows.push_back(Json{{"table", "documents"},
                            {"id", held.id.toStdString()},
                            {"updated_at", old},
                            {"rev", 2},
                            {"server_rev", 5},
                            {"dirty", true},
                            {"base", {{"server_rev", 5}, {"data", held.data}}},
                            {"data", data}});
    }
    LyingHost host;
    host.manifest = Json{{"manifest", manifest}}.dump();
    host.rows = Json{{"rows", rows}}.dump();
    std::vector<PeerLosses> asked;
    const auto answer = [&asked](bool yes) {
        return [&asked, yes](const PeerLosses& losses) {
            asked.push_back(losses);
            return yes;
        };
    };
    // Every row is counted (two slices of rows) before any of it is written.
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device, {}, answer(false)); }),
              PeerDeletionsRefused(120, 120).message());
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked.front().losses, 120);
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 120);
    EXPECT_EQ(device.outboxCount(), 0);
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }), PeerDeletionsRefused(120, 120).message());

    // What was asked about is what is written.
    asked.clear();
    host.exchangeWith(device, {}, answer(true));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 0);
    // One question for all 120 deletions, although the rows come in two slices: asking slice by
    // slice would record two questions with smaller counts.
    ASSERT_EQ(asked.size(), 1U);
    EXPECT_EQ(asked[0].losses, 120);
}

// Typed text replaced by any value counts, whatever the value's type and whatever the column is called:
// a number or a yes/no into a typed text, a custom type of repair object and a date typed as text. Twenty-five
// documents here (more than a new pair changes unasked), each replaced: asked, and nothing replaced on a no.
TEST(LyingHost, EveryTypedTextReplacedIsAskedAboutWhateverItsType) {
    PeerDevice device;
    for (int i = 0; i < 25; ++i) {
        device.document(QStringLiteral("d%1").arg(i));
    }
    device.db()->execute(QStringLiteral(
        "UPDATE documents SET conclusion = 'Исправен', repair_object_custom_type = 'Насос НШ-32', "
        "act_start_date = '12.03.2026'"));
    LyingHost host;
    const struct {
        const char* what;
        const char* column;
        Json value;
    } replacements[] = {
        {"a number into a typed text", "conclusion", 0},
        {"a yes/no into a typed text", "conclusion", true},
        {"a custom type", "repair_object_custom_type", "Другое"},
        {"a date typed as text", "act_start_date", "01.01.2020"},
    };
    for (const auto& replacement : replacements) {
        // The cases run on one device with the same stamp. That works because each exchange is
        // refused, so the typed texts are still in place for the next case and for the count at
        // the end.
        SCOPED_TRACE(replacement.what);
        std::vector<std::tuple<std::string, std::string, Json>> rows;
        for (int i = 0; i < 25; ++i) {
            rows.emplace_back("documents", "d" + std::to_string(i),
                              Json{{replacement.column, replacement.value}});
        }
        offer(host, rows, "2026-04-02T10:00:00.000");
        std::vector<PeerLosses> asked;
        EXPECT_EQ(failureOf([&] {
                      host.exchangeWith(device, {}, [&](const PeerLosses& losses) {
                          asked.push_back(losses);
                          return false;
                      });
                  }),
                  PeerDeletionsRefused(PeerLosses{0, 25, 25}).message());
        ASSERT_EQ(asked.size(), 1U);
        // Replaced texts have a count of their own: `losses` stays 0 here, unlike for emptied
        // fields, which count like deletions.
        EXPECT_EQ(asked.front().replaced, 25);
        EXPECT_EQ(asked.front().losses, 0);
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE conclusion = 'Исправен' AND "
                           "repair_object_custom_type = 'Насос НШ-32' AND act_start_date = '12.03.2026'"),
              25);
}

// Nothing moves a row of a document to another document: a host that sends the rows of fourteen documents
// (and the marks of a photo) under another parent has them refused, and every row stays where it was.
TEST(LyingHost, ARowThatWouldMoveToAnotherDocumentIsRefused) {
    PeerDevice device;
    for (int i = 0; i < 15; ++i) {
        const QString document = QStringLiteral("d%1").arg(i);
        device.document(document);
        const QString stamp = QStringLiteral("2026-03-01T10:00:00.000");
        test::insertRow(*device.db(), "defects",
                        {{"id", "f" + document},
                         {"document_id", document},
                         {"number", 1},
                         {"description", "Трещина"},
                         {"created_at", stamp},
                         {"updated_at", stamp},
                         {"dirty", 0}});
        test::insertRow(*device.db(), "signatures",
                        {{"id", "s" + document},
                         {"document_id", document},
                         {"person_name", "Иванов"},
                         {"created_at", stamp},
                         {"updated_at", stamp},
                         {"dirty", 0}});
    }
    device.photo(QStringLiteral("d1"), QStringLiteral("p1"), test::bytesOf(1));
    device.photo(QStringLiteral("d2"), QStringLiteral("p2"), test::bytesOf(2));
    test::insertRow(*device.db(), "photo_annotations",
                    {{"id", "a1"},
                     {"photo_id", "p1"},
                     {"json_data", "[]"},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
    LyingHost host;
    std::vector<std::tuple<std::string, std::string, Json>> moved;
    // Starts at 1 because d0 is the document the rows would move to. That gives 14 defects and 14
    // signatures, and the marks of the photo p1, offered under p2, make 29 rows.
    for (int i = 1; i < 15; ++i) {
        const std::string document = "d" + std::to_string(i);
        moved.emplace_back("defects", "f" + document, Json{{"document_id", "d0"}});
        moved.emplace_back("signatures", "s" + document, Json{{"document_id", "d0"}});
    }
    moved.emplace_back("photo_annotations", "a1", Json{{"photo_id", "p2"}});
    offer(host, moved, "2026-04-02T10:00:00.000");
    const PeerSyncSummary summary = host.exchangeWith(device);
    // The exchange itself succeeds without a question: the rows are turned away one by one and
    // none is counted as taken in.
    EXPECT_EQ(summary.rowsIn, 0);
    for (const char* table : {"defects", "signatures"}) {
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = 'd0'").arg(table)),
                  1)
            << table;
        // Row ids are a letter followed by the document id, and substr counts from 1: "fd12" from
        // position 3 is "12", which gives "d12" again. All 15 rows must still match the document
        // they were made for.
        EXPECT_EQ(
            device.count(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE document_id = 'd' || substr(id, 3)")
                             .arg(table)),
            15)
            << table;
    }
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM photo_annotations WHERE photo_id = 'p1'"), 1);
    EXPECT_EQ(device.outboxCount(), 0);
}

// Both directions with a device of the earlier protocol, which sent its code in the clear.
TEST(LyingHost, AnOlderDeviceIsRefusedWithTheUpdateText) {
    PeerDevice device;
    LyingHost older;
    older.protocol = 1;
    PeerLinkController& link = device.repos().peerLinkController();
    link.setTimeouts(test::shortTimeouts());
    link.connectAndSync(QStringLiteral("127.0.0.1:%1").arg(older.port), older.code);
    // connectAndSync returns before the exchange has finished, so the test waits for `busy` to
    // clear before it reads the error.
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    ASSERT_TRUE(link.state().error);
    EXPECT_EQ(link.state().error->text(), PeerIncompatible().message());
    EXPECT_TRUE(older.askedWith("POST /peer/pair").empty());

    auto host = device.host();
    httplib::Client raw = test::rawClient(*host);
    // The code sent is the right one, so the 403 is about the form of the request and not about a
    // wrong code. That is also why it must not count as a failed attempt.
    auto answer = raw.Post("/peer/pair", Json{{"code", host->code().toStdString()}}.dump(), "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 403);
    EXPECT_NE(answer->body.find("update the application"), std::string::npos);
    EXPECT_EQ(host->failedAttempts(), 0);
}

// The screen's controller asks the user through the dialogs.
TEST(LyingHost, TheUserIsAskedBeforeMostDocumentsAreDeleted) {
    PeerDevice device;
    device.config().setUserId(QStringLiteral("u-admin"));
    device.config().setIsAdmin(true);
    LyingHost host;
    claimDeletions(device, host);
    test::ScriptedDialogs dialogs;
    PeerLinkController& link = device.repos().peerLinkController();
    link.setTimeouts(test::shortTimeouts());
    // Returns the result of the wait instead of asserting inside: ASSERT leaves only the function
    // it stands in, so the caller has to make the check for the test itself to stop.
    const auto run = [&] {
        link.connectAndSync(QStringLiteral("127.0.0.1:%1").arg(host.port), host.code);
        return test::waitUntil([&] { return !link.state().busy; }, 30000);
    };
    // Queued before run(), since the dialog is asked for while the exchange is under way.
    dialogs.cancelNext();
    ASSERT_TRUE(run());
    ASSERT_TRUE(link.state().error);
    EXPECT_EQ(link.state().error->text(), PeerDeletionsRefused(14, 15).message());
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_TRUE(dialogs.requests().front().message.contains(QStringLiteral("14 записей")));
    EXPECT_TRUE(dialogs.requests().front().message.contains(QStringLiteral("документов здесь: 15")));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 15);
    // The cancelled exchange wrote nothing, so the same host asks for the same 14 deletions again.
    // This time they go through and one document is left.
    dialogs.confirmNext();
    ASSERT_TRUE(run());
    EXPECT_TRUE(link.state().summary.has_value());
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM documents WHERE deleted_at IS NULL"), 1);
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

TEST(LyingHost, AnAnswerWithAnObjectOfManyKeysIsRefusedAndNothingIsStored) {
    // Builds one complete client row and adds `extraKeys` members, k0, k1 and so on, to its data.
    // With 0 it is an ordinary row, which shows that the refusal of the other case comes from the
    // added keys alone.
    const auto rowsWith = [](int extraKeys) {
        std::string data =
            R"({"id":"c1","name":"A","client_type":"organization","org_id":"org-1",)"
            R"("created_at":"2026-03-01T10:00:00.000","updated_at":"2026-03-01T10:00:00.000")";
        for (int i = 0; i < extraKeys; ++i) {
            data += ",\"k" + std::to_string(i) + "\":1";
        }
        return R"({"rows":[{"table":"clients","id":"c1","updated_at":"2026-03-01T10:00:00.000","data":)" +
               data + "}}]}";
    };
    // The client asks for the row: with its own columns it is read; with twenty thousand more keys the
    // answer is refused, and an exchange with that host stores nothing.
    for (const int extraKeys : {0, 20000}) {
        SCOPED_TRACE(extraKeys);
        LyingHost host;
        host.rows = rowsWith(extraKeys);
        PeerClient client(QStringLiteral("http://127.0.0.1:%1").arg(host.port), test::shortTimeouts());
        client.pair(host.code, QStringLiteral("u-admin"), QStringLiteral("admin"));
        try {
            const std::vector<PeerRow> rows = client.rows({PeerKey{QStringLiteral("clients"), QStringLiteral("c1")}});
            // Together with the check in the catch block this ties each outcome to its input:
            // being read is right only for 0 extra keys, being refused only for 20000. An
            // exception of another type is not caught and fails the test.
            EXPECT_EQ(extraKeys, 0);
            EXPECT_EQ(rows.size(), 1U);
        } catch (const FormatError& error) {
            EXPECT_NE(extraKeys, 0);
            EXPECT_TRUE(error.message().contains(QStringLiteral("keys"))) << error.message().toStdString();
        }
        if (extraKeys > 0) {
            PeerDevice device;
            // The manifest has to name the row, or the device would never ask for it and the
            // refusal would go untested. Only the fact of a failure is checked here, as the reason
            // was checked on the client above.
            host.manifest = R"({"manifest":{"clients|c1":"2026-03-01T10:00:00.000"}})";
            EXPECT_NE(failureOf([&] { host.exchangeWith(device); }), QStringLiteral("<no failure>"));
            EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'c1'"), 0);
        }
    }
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

// Files whose bytes are not those of their hash, or more than a file may have, are refused one by one and
// the summary says how many and why (the limit at its value and one below what was sent); an answer with a
// value a column cannot hold is named as a malformed answer, not as a network failure.
TEST(LyingHostFiles, RefusedFilesAreCountedWithTheirReasonAndAMalformedAnswerIsNamed) {
    // Taken from the text the host serves, 11 bytes. With a limit of 11 the files pass the size
    // check and fail on their hash; with 10 the same files are too large and never count as
    // mismatched.
    const qint64 sent = static_cast<qint64>(std::string("wrong bytes").size());
    const struct {
        qint64 blobLimit;
        int mismatched;
        int tooLarge;
        const char* shown;
    } limits[] = {
        {sent, 8, 0, "файлов отклонено 8 (содержимое не совпало с файлом)"},
        {sent - 1, 0, 8, "файлов отклонено 8 (больше допустимого размера)"},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.blobLimit);
        PeerDevice device;
        device.document(QStringLiteral("d1"));
        // The numbered contents give eight different hashes, so eight separate files are asked
        // for. A refusal must not end the exchange, or fewer than eight would be counted.
        for (int i = 0; i < 8; ++i) {
            test::insertRow(*device.db(), "document_photos",
                            {{"id", QStringLiteral("p%1").arg(i)},
                             {"document_id", "d1"},
                             {"content_hash", sha256OfBytes("photo " + QByteArray::number(i))},
                             {"created_at", "2026-03-01T10:00:00.000"},
                             {"updated_at", "2026-03-01T10:00:00.000"}});
        }
        LyingHost host;
        PeerBodyLimits bodyLimits;
        bodyLimits.blob = limit.blobLimit;
        const PeerSyncSummary summary = host.exchangeWith(device, bodyLimits);
        EXPECT_EQ(summary.filesIn, 0);
        EXPECT_EQ(summary.filesRefusedMismatch, limit.mismatched);
        EXPECT_EQ(summary.filesRefusedTooLarge, limit.tooLarge);
        EXPECT_TRUE(LocalSyncScreen::summaryLine(summary).contains(QString::fromUtf8(limit.shown)))
            << LocalSyncScreen::summaryLine(summary).toStdString();
        EXPECT_EQ(QDir(device.paths().root() + "/sync_blobs").entryList(QDir::Files | QDir::Hidden).size(), 0);
    }

    PeerDevice device;
    LyingHost host;
    // The second half concerns a row: its `name` is an object, which a text column cannot hold.
    // The row is otherwise complete and named in the manifest, so that value is what the refusal
    // is about.
    host.manifest = R"({"manifest":{"clients|a":"2026-03-01T10:00:00.000"}})";
    host.rows = R"({"rows":[{"table":"clients","id":"a","updated_at":"2026-03-01T10:00:00.000","rev":1,)"
                R"("dirty":true,"data":{"id":"a","org_id":"org-1","name":{"x":1},)"
                R"("created_at":"2026-03-01T10:00:00.000","updated_at":"2026-03-01T10:00:00.000"}}]})";
    EXPECT_EQ(failureOf([&] { host.exchangeWith(device); }),
              QStringLiteral("Ответ другого устройства повреждён и не принят."));
    EXPECT_EQ(device.count("SELECT COUNT(*) FROM clients WHERE id = 'a'"), 0);
}

}  // namespace
}  // namespace tobrin
