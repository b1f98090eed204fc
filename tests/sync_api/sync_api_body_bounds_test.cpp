// Answers of a server whose text is small beside what it stands for ("[[[[..." nests an array in every
// byte, "[],[],..." makes one of every three): the client refuses them as they are read, in memory bounded
// by a small multiple of the text. Nothing is timed.

#include <gtest/gtest.h>

#include "core/app_error.h"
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
    } answers[] = {
        {"nested arrays", std::string(4u << 20, '[') + std::string(4u << 20, ']')},
        {"empty arrays", repeated("[[]", ",[]", 15u << 20) + "]"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        stub.setReply("/sync/owned-document-ids", {200, "{\"document_ids\":" + answer.list + "}"});
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        EXPECT_THROW(client.ownedDocumentIds(), FormatError);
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

}  // namespace
}  // namespace tobrin
