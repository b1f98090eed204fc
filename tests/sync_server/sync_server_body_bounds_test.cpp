// JSON bodies whose text is small beside what it stands for ("[[[[..." nests an array in every byte,
// "[],[],..." makes one of every three, "0,0,..." a number of every two), sent by an account holder: refused
// as they are read, in memory bounded by a small multiple of the text, and that memory given back. What
// the sync itself sends still passes. Nothing is timed.

#include "../sync_engine/sync_engine_fixture.h"
#include "support/peak_memory.h"
#include "sync_server.h"
#include "sync_server_helpers.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;

std::string repeated(const std::string& first, const std::string& next, size_t bytes) {
    std::string text = first;
    text.reserve(bytes + next.size());
    while (text.size() < bytes) {
        text += next;
    }
    return text;
}

TEST(SyncServerBodyBounds, NestedAndWideBodiesAreRefusedInBoundedMemoryThatIsGivenBack) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    const struct {
        const char* what;
        std::string list;
        int status;
    } bodies[] = {
        {"nested arrays", std::string(4u << 20, '[') + std::string(4u << 20, ']'), 422},
        {"empty arrays", repeated("[[]", ",[]", 15u << 20) + "]", 413},
        {"numbers", repeated("[0", ",0", 15u << 20) + "]", 413},
        // The body's object and 31 levels below it are read; one more is refused.
        {"32 levels", std::string(31, '[') + std::string(31, ']'), 200},
        {"33 levels", std::string(32, '[') + std::string(32, ']'), 422},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.what);
        const QByteArray text = QByteArray::fromStdString("{\"events\":[],\"x\":" + body.list + "}");
        const double residentBefore = test::residentMiB();
        test::resetPeakResident();
        const double before = test::peakResidentMiB();
        const HttpResponse answer = rawPost(server, "/sync/push", text, admin.token);
        EXPECT_EQ(answer.status, body.status) << answer.body.toStdString();
        if (!test::kSanitizedBuild) {
            // The text is held by this client and by the server; what it is read into stays within its
            // allowance (a few times the text at most).
            EXPECT_LT(test::peakResidentMiB() - before, 160.0);
            // And what the refused body took is handed back.
            EXPECT_LT(test::residentMiB() - residentBefore, 48.0);
        }
    }
    EXPECT_EQ(server.server().bodyBytesInFlight(), 0U);

    // A push as wide as the sync sends (25 rows of many short columns, each with its base) still passes.
    SyncApiClient client(server.baseUrl(), admin.token);
    std::vector<PushEvent> events;
    for (int i = 0; i < 25; ++i) {
        const QString id = QStringLiteral("c%1").arg(i);
        Json row{{"id", id.toStdString()},
                 {"name", "ООО Клиент"},
                 {"client_type", "organization"},
                 {"created_at", "2026-05-04T09:00:00"},
                 {"updated_at", "2026-05-04T09:00:00"}};
        for (int column = 0; column < 200; ++column) {
            row["extra_" + std::to_string(column)] = column;
        }
        events.push_back(event("clients", id, std::nullopt, row));
    }
    EXPECT_NO_THROW(client.push(events));
}

}  // namespace
}  // namespace tobrin
