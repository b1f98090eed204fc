// A change of a row meets the row's deletion where neither version (or only one) says what it had received:
// the sync server, a device merging the server's version and a device applying a row received over the local
// network keep the same version, by the stamps, whichever version is the device's own and whichever is
// taken first when both changed a field.

#include "sync_server_helpers.h"

#include "features/sync/domain/row_merge.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using namespace test::server_helpers;

// One row of the table in the test below. The two knowledge fields hold JSON text; nullptr means
// that version says nothing of what it had received, and its row then carries no change_knowledge
// key.
struct Case {
    const char* name;
    const char* changedAt;
    bool undone;  // the change undoes the deletion
    const char* changeKnows = nullptr;
    const char* deletionKnows = nullptr;
};

// The moment every changedAt in the table is set against; the case of equal times reuses this very
// constant, so the tie is exact.
const char* const kDeletedAt = "2026-05-05T10:00:00.000";

// The base both versions start from. Its stamp, 2026-05-04T09:00, is earlier than the earliest
// change in the table (10:00 that day), so each version is newer than its base.
Json defectRow() {
    return Json{{"id", "f-1"},
                {"document_id", "d-1"},
                {"number", 1},
                {"description", "Течь"},
                {"created_at", "2026-05-04T09:00:00.000"},
                {"updated_at", "2026-05-04T09:00:00.000"}};
}

// Keeps the base's description, so the deletion differs from the base in its stamps and, where
// given, its knowledge.
Json deletionOf(const Case& item) {
    Json data = defectRow();
    data["deleted_at"] = kDeletedAt;
    data["updated_at"] = kDeletedAt;
    if (item.deletionKnows != nullptr) {
        data["change_knowledge"] = item.deletionKnows;
    }
    return data;
}

// Carries no deleted_at key: the change was made on a live row and says nothing of the deletion.
Json changeOf(const Case& item) {
    Json data = defectRow();
    data["description"] = "Течь, уточнено";
    data["updated_at"] = item.changedAt;
    if (item.changeKnows != nullptr) {
        data["change_knowledge"] = item.changeKnows;
    }
    return data;
}

// The server's verdict: the deletion reaches it first, then the change made on the version before it.
bool serverUndoes(const Case& item) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("Org", "admin@example.org");
    // Two registered devices with a token each, so the deletion and the change reach the server
    // from different devices.
    SyncApiClient a(server.baseUrl(), SyncApiClient(server.baseUrl(), admin.token).registerDevice("A").accessToken);
    SyncApiClient b(server.baseUrl(), SyncApiClient(server.baseUrl(), admin.token).registerDevice("B").accessToken);
    a.push({event("documents", "d-1", std::nullopt, documentRow("d-1", "defect_report"))});
    // Both later pushes name this revision as their base. The accepted deletion moves the row past
    // it, which makes the change a conflict and gets the server's row back in the answer.
    const qint64 rev = a.push({event("defects", "f-1", std::nullopt, defectRow())}).results[0].serverRev;
    EXPECT_EQ(a.push({PushEvent{"defects", "f-1", "delete", rev, deletionOf(item)}}).results[0].status, "accepted");
    const PushResult answer = b.push({event("defects", "f-1", rev, changeOf(item))}).results[0];
    // EXPECT, as a function that returns a value cannot use ASSERT; hence the next line tests
    // serverRow again before reading it.
    EXPECT_TRUE(answer.isConflict() && answer.serverRow);
    // A missing deleted_at and a null one both count as a live row.
    return answer.serverRow && answer.serverRow->value("deleted_at", Json()).is_null();
}

// Turns the JSON sent to the server into column values for the merge, so both sides judge the same
// data.
LocalRowValues valuesOf(const Json& data) {
    LocalRowValues values;
    for (const auto& [key, value] : data.items()) {
        const QString column = QString::fromStdString(key);
        if (value.is_string()) {
            values.emplace_back(column, QString::fromStdString(value.get<std::string>()));
        } else if (value.is_number_integer()) {
            values.emplace_back(column, SqlValue(qint64{value.get<std::int64_t>()}));
        } else {
            // Whatever is neither text nor an integer becomes null; the rows built here hold just
            // those two kinds.
            values.emplace_back(column, SqlValue());
        }
    }
    // The base and the change lack this key, so it is added as null: all three images then list
    // the same columns.
    if (!data.contains("deleted_at")) {
        values.emplace_back(QStringLiteral("deleted_at"), SqlValue());
    }
    if (!data.contains("change_knowledge")) {
        values.emplace_back(QStringLiteral("change_knowledge"), SqlValue());
    }
    return values;
}

TEST(DeletionRuleAlike, TheDeviceKeepsTheVersionTheServerKeeps) {
    // The last case is the one the stamps do not settle: the change is a day older than the
    // deletion (4 May against 5 May), yet it wins, since the deletion's {"a":1} has no entry for
    // b. With knowledge on one side alone, the later stamp wins, and at equal stamps the deletion
    // stands.
    const Case cases[] = {
        {"neither knows, the change a millisecond after the deletion", "2026-05-05T10:00:00.001", true},
        {"neither knows, the change a day after it", "2026-05-06T10:00:00.000", true},
        {"neither knows, the change at the deletion's time", kDeletedAt, false},
        {"neither knows, the change a second before it", "2026-05-05T09:59:59.000", false},
        {"the change knows, the deletion does not, the change after it", "2026-05-06T10:00:00.000", true,
         R"({"b":1})"},
        {"the deletion knows, the change does not, the change before it", "2026-05-04T10:00:00.000", false, nullptr,
         R"({"a":1})"},
        {"both know, the deleting device had not received the change", "2026-05-04T10:00:00.000", true,
         R"({"b":1})", R"({"a":1})"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        const bool server = serverUndoes(item);
        EXPECT_EQ(server, item.undone) << "the server";
        const RowImage base = rowImageOf(valuesOf(defectRow()));
        const LocalRowValues deletion = valuesOf(deletionOf(item));
        const LocalRowValues change = valuesOf(changeOf(item));
        // Each case is merged four ways: either version as the device's own, times either one
        // taken first. None of this may alter the outcome.
        for (const bool localDeletes : {true, false}) {
            for (const bool incomingWinsBoth : {true, false}) {
                SCOPED_TRACE(localDeletes ? "the deletion is the device's" : "the change is the device's");
                SCOPED_TRACE(incomingWinsBoth ? "the incoming version taken first" : "the device's taken first");
                const RowImage local = rowImageOf(localDeletes ? deletion : change);
                const ColumnMerge merge = mergeRowColumns(QStringLiteral("defects"), base, local,
                                                          localDeletes ? change : deletion, incomingWinsBoth);
                SqlValue deletedAt;
                for (const auto& [column, value] : merge.merged) {
                    if (column == QLatin1String("deleted_at")) {
                        deletedAt = value;
                    }
                }
                // Compared with the server's actual verdict, which was itself checked against the
                // table above, so a failure tells which side strayed.
                EXPECT_EQ(deletedAt.isNull(), server) << "the device";
            }
        }
    }
}

}  // namespace
}  // namespace tobrin
