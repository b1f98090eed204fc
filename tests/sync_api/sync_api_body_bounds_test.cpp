// Answers of a server whose text is small beside what it stands for ("[[[[..." nests an array in every
// byte, "[],[],..." makes one of every three): the client refuses them as they are read, in memory bounded
// by a small multiple of the text. Nothing is timed.

#include <gtest/gtest.h>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/wire_json.h"
#include "support/peak_memory.h"
#include "support/stub_http_server.h"

namespace tobrin {
namespace {

std::string repeated(const std::string& first, const std::string& next, size_t bytes) {
    std::string text = first;
    text.reserve(bytes + next.size());
    while (text.size() < bytes) {
        text += next;
    }
    return text;
}

TEST(SyncApiBodyBounds, NestedAndWideAnswersAreRefusedInBoundedMemory) {
    test::StubHttpServer stub;
    SyncApiClient client(stub.baseUrl(), QStringLiteral("token"));
    const struct {
        const char* what;
        std::string list;
        bool refused = true;
    } answers[] = {
        {"nested arrays", std::string(4u << 20, '[') + std::string(4u << 20, ']')},
        {"empty arrays", repeated("[[]", ",[]", 15u << 20) + "]"},
        // The answer's object and 31 levels below it are read; one more is refused.
        {"32 levels", std::string(31, '[') + std::string(31, ']'), false},
        {"33 levels", std::string(32, '[') + std::string(32, ']')},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        stub.setReply("/sync/owned-document-ids", {200, "{\"ids\":[\"d1\"],\"x\":" + answer.list + "}"});
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        if (answer.refused) {
            EXPECT_THROW(client.ownedDocumentIds(), FormatError);
        } else {
            EXPECT_EQ(client.ownedDocumentIds(), QStringList{QStringLiteral("d1")});
        }
        if (!test::kSanitizedBuild) {
            // The text is held by the stub, the HTTP client and the answer; what it is read into stays
            // within its allowance.
            EXPECT_LT(test::peakResidentMiB() - before, 200.0);
        }
    }
    // What the server sends reads back: a page of rows, and the ids of a hundred thousand documents.
    Json ids = Json::array();
    for (int i = 0; i < 100000; ++i) {
        ids.push_back("0b9d4c6e-7f3a-4e21-9c55-" + std::to_string(100000000000 + i));
    }
    const Json written{{"changes", Json::array({Json{{"table", "documents"}, {"data", Json{{"id", "d1"}}}}})},
                       {"document_ids", ids}};
    EXPECT_EQ(parseWireJson(QByteArray::fromStdString(written.dump())), written);
}

// Answers longer than the client takes: a gigabyte, with its length declared or sent in chunks without
// one, is refused as soon as it passes the limit, in memory far below its size, and a file streamed to disk
// stops at the file limit. Each limit at its value is read and one byte past it refused, with a text that
// says what happened.
TEST(SyncApiBodyBounds, AnAnswerLongerThanTheLimitIsRefusedInBoundedMemory) {
    test::StubHttpServer stub;
    SyncApiClient client(stub.baseUrl(), QStringLiteral("token"));
    const std::string hash(64, 'a');
    const std::int64_t gigabyte = std::int64_t{1} << 30;
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "in chunks" : "of a declared length");
        stub.setReply("/sync/pull",
                      {200, R"({"changes":[],"x":")", "application/json", {}, gigabyte, chunked});
        stub.setReply("/blobs/" + hash, {200, "", "application/octet-stream", {}, gigabyte, chunked});
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        EXPECT_THROW(client.pull(0), SyncAnswerTooLarge);
        EXPECT_THROW(client.getBlob(QString::fromStdString(hash)), SyncAnswerTooLarge);
        qint64 written = 0;
        EXPECT_THROW(client.getBlobInto(QString::fromStdString(hash),
                                        [&](const char*, qint64 size) {
                                            written += size;
                                            return true;
                                        }),
                     SyncAnswerTooLarge);
        EXPECT_LE(written, client.answerLimits().blob);
        if (!test::kSanitizedBuild) {
            EXPECT_LT(test::peakResidentMiB() - before, 200.0);
        }
    }

    client.setAnswerLimits(SyncAnswerLimits{1024, 2048});
    const std::string ids = R"({"ids":["d1"]})";
    for (const bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "in chunks" : "of a declared length");
        stub.setReply(
            "/sync/owned-document-ids",
            {200, ids, "application/json", {}, 1024 - static_cast<std::int64_t>(ids.size()), chunked});
        EXPECT_EQ(client.ownedDocumentIds(), QStringList{QStringLiteral("d1")});
        stub.setReply(
            "/sync/owned-document-ids",
            {200, ids, "application/json", {}, 1025 - static_cast<std::int64_t>(ids.size()), chunked});
        EXPECT_THROW(client.ownedDocumentIds(), SyncAnswerTooLarge);
        const auto received = [&] {
            qint64 bytes = 0;
            client.getBlobInto(QString::fromStdString(hash), [&](const char*, qint64 size) {
                bytes += size;
                return true;
            });
            return bytes;
        };
        stub.setReply("/blobs/" + hash, {200, "", "application/octet-stream", {}, 2048, chunked});
        EXPECT_EQ(received(), 2048);
        stub.setReply("/blobs/" + hash, {200, "", "application/octet-stream", {}, 2049, chunked});
        EXPECT_THROW(received(), SyncAnswerTooLarge);
    }

    const struct {
        QLocale locale;
        QString text;
    } languages[] = {
        {QLocale(QLocale::English),
         QStringLiteral("The server sent an answer larger than this device takes.")},
        {QLocale(QLocale::Russian),
         QStringLiteral("Сервер прислал ответ больше, чем принимает это устройство.")},
    };
    for (const auto& language : languages) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(language.locale));
        try {
            client.ownedDocumentIds();
            ADD_FAILURE() << "not refused";
        } catch (...) {
            EXPECT_EQ(syncFailureMessage(std::current_exception(), QStringLiteral("server")), language.text);
        }
    }
    AppLocalizations::setCurrent(nullptr);
}

}  // namespace
}  // namespace tobrin
