// A report's signing parties are made once, with the report. Opening its preview or its signatures, on
// this computer and on a second one of the same account, writes nothing; after both have synchronised
// each holds the same two parties, nothing waits to be sent, and another user can sign in on the second.

#include <gtest/gtest.h>

#include "../accounts/accounts_fixture.h"
#include "../documents/qstring_printer.h"
#include "../workflow_screens/workflow_app.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/data/sync_api_client.h"

using namespace tobrin;

namespace {

// Every row of the tables opening a document could write, in a fixed order.
QString snapshot(DatabaseConnection& db) {
    QStringList lines;
    for (const char* sql : {"SELECT * FROM documents ORDER BY id", "SELECT * FROM signatures ORDER BY id",
                            "SELECT * FROM sync_outbox ORDER BY id"}) {
        for (const SqlRow& row : db.query(QString::fromLatin1(sql))) {
            QStringList values;
            for (const QString& column : row.columnNames()) {
                values << column + "=" + (row.isNull(column) ? QStringLiteral("NULL") : row.value(column).toText());
            }
            lines << values.join(u'|');
        }
    }
    return lines.join(u'\n');
}

QStringList liveSignerIds(DatabaseConnection& db, const QString& documentId) {
    QStringList ids;
    for (const SqlRow& row : db.query("SELECT id FROM signatures WHERE document_id = ? AND deleted_at IS NULL "
                                      "ORDER BY id",
                                      {documentId})) {
        ids << row.text("id");
    }
    return ids;
}

// A member who joined the organisation by invitation, with the password "member-pass-1".
test::LocalSyncServer::Account joinedMember(test::LocalSyncServer& server, const QString& orgId,
                                            const QString& email) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, false));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

TEST(SignersMadeOnce, OpeningAReportOnTwoDevicesLeavesOneSetOfSignersAndNothingWaiting) {
    test::LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org", "admin-pass");
    test::WorkflowApp running;
    test::signInTo(running.repos(), running.host, server, admin);
    test::AccountDevice second(server);
    test::await(second.controller().signIn(server.baseUrl(), admin.email, admin.password));
    ASSERT_TRUE(second.settled());

    const QString id = running.repos().documentCreation().create(DocumentType::defectReport);
    ASSERT_TRUE(test::waitForFuture(running.repos().syncService().syncNow(), 60000));
    second.syncNow();
    EXPECT_EQ(liveSignerIds(*second.db(), id).size(), 2);

    // This computer opens the preview and the signatures list, the second one the preview.
    const QString here = snapshot(*running.db());
    const QString there = snapshot(*second.db());
    auto* preview = running.open<DraftPreviewScreen>("/documents/" + id + "/preview");
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return preview->isLoaded(); }));
    auto* list = running.open<SignaturesListScreen>("/documents/" + id + "/signatures?from=preview");
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return list->isLoaded(); }));
    EXPECT_EQ(list->cards().size(), 2);
    QWidget window;
    AppLocalizations::installOn(&window, std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
    auto* elsewhere = new DraftPreviewScreen(second.repos(), id, std::nullopt, false, {}, &window);
    ASSERT_TRUE(test::waitUntil([&] { return elsewhere->isLoaded(); }));
    running.settle();
    EXPECT_EQ(snapshot(*running.db()), here);
    EXPECT_EQ(snapshot(*second.db()), there);

    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(test::waitForFuture(running.repos().syncService().syncNow(), 60000));
        const SyncSummary summary = second.syncNow();
        EXPECT_EQ(summary.stuck, 0);
        EXPECT_EQ(summary.heldForAnotherAuthor, 0);
    }
    EXPECT_EQ(liveSignerIds(*second.db(), id), liveSignerIds(*running.db(), id));
    EXPECT_EQ(liveSignerIds(*running.db(), id).size(), 2);
    EXPECT_EQ(running.db()->queryValue("SELECT COUNT(*) FROM sync_outbox").toInt64(), 0);
    EXPECT_EQ(second.outboxCount(), 0);

    // Nothing of the first account waits on the second computer: a colleague signs in there.
    const auto colleague = joinedMember(server, admin.orgId, "colleague@example.org");
    const std::exception_ptr refused =
        test::failureOf(second.controller().signIn(server.baseUrl(), colleague.email, colleague.password));
    EXPECT_FALSE(refused) << test::textOf(refused).toStdString();
}

}  // namespace
