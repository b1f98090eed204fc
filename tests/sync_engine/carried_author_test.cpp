// An employee's report that an administrator carries to the server (received on the local network) keeps
// its author: the employee's device takes the server's copy and its next edit is accepted. A row the server
// keeps for another author is told to the employee as such, never as something saving again would fix.

#include "core/database/database_connection.h"
#include "core/l10n/app_localizations.h"
#include "core/sync/change_recorder.h"
#include "core/time/clock.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/application/sync_error_text.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;

// A member who joined the administrator's organisation by invitation, signed in with the company.
LocalSyncServer::Account joinedMember(LocalSyncServer& server, const QString& orgId, const QString& email,
                                      bool manager) {
    SyncApiClient client(server.baseUrl());
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, manager));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

// Copies the live rows of a document from one device to another as a peer exchange gives them: every
// column as the sender holds it, written on the receiver and queued for the server.
void carryDocument(SyncDevice& from, SyncDevice& to, const QString& documentId) {
    const SystemClock clock;
    const ChangeRecorder recorder(clock);
    to.core->database().instance()->transaction([&](Transaction& transaction) {
        for (const QString& table : {QStringLiteral("documents"), QStringLiteral("defects")}) {
            const QString where = table == QLatin1String("documents") ? QStringLiteral("id = ?")
                                                                      : QStringLiteral("document_id = ?");
            for (const SqlRow& row : from.db()->query(
                     QStringLiteral("SELECT * FROM %1 WHERE %2").arg(table, where), {documentId})) {
                QStringList names;
                QStringList marks;
                SqlParams params;
                for (const QString& column : row.columnNames()) {
                    if (column == QLatin1String("server_rev") || column == QLatin1String("pdf_path")) {
                        continue;
                    }
                    names << column;
                    marks << QStringLiteral("?");
                    params.push_back(row.value(column));
                }
                transaction.execute(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                        .arg(table, names.join(u","), marks.join(u",")),
                                    params);
                recorder.queuePending(transaction, table, row.text(QStringLiteral("id")), false);
            }
        }
    });
}

QString authorOn(SyncDevice& device, const QString& table, const QString& id) {
    return device.db()
        ->queryValue(QStringLiteral("SELECT created_by_user_id FROM %1 WHERE id = ?").arg(table), {id})
        .toText();
}

TEST(CarriedAuthor, AnEmployeesReportCarriedByTheAdministratorKeepsItsAuthorAndItsNextEditIsAccepted) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto manager = joinedMember(server, admin.orgId, "manager@example.org", true);
    const auto employee = joinedMember(server, admin.orgId, "employee@example.org", false);
    SyncDevice a;
    SyncDevice b;
    SyncDevice c;
    a.signIn(server, admin);
    b.signIn(server, manager);
    c.signIn(server, employee);

    // C writes a report; A receives it on the local network and reaches the server first.
    const QString report = c.repos().documentCreation().create(DocumentType::defectReport);
    const QString defect = c.repos().defects().save(report, QStringLiteral("Течь масла"), std::nullopt,
                                                    std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(authorOn(c, "documents", report), employee.userId);
    carryDocument(c, a, report);
    const SyncSummary carried = a.syncNow();
    EXPECT_EQ(carried.stuck, 0);
    EXPECT_EQ(a.outboxCount(), 0);

    // C's own sync: the server's copy is C's, so C takes it and nothing is refused.
    const SyncSummary first = c.syncNow();
    EXPECT_EQ(first.stuck, 0);
    // Nothing C typed gave way: the number and the author are the server's to write.
    EXPECT_EQ(first.conflicts, 0);
    EXPECT_TRUE(first.lost.empty()) << lostFieldsText(first.lost).toStdString();
    EXPECT_EQ(c.outboxCount(), 0);
    EXPECT_EQ(authorOn(c, "documents", report), employee.userId);
    EXPECT_EQ(authorOn(c, "defects", defect), employee.userId);

    // C's next edit is accepted and reaches the administrator and the manager; the author stays C.
    c.repos().defects().save(report, QStringLiteral("Течь масла из-под крышки"), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, defect);
    const SyncSummary edit = c.syncNow();
    EXPECT_EQ(edit.conflicts, 0);
    EXPECT_EQ(edit.stuck, 0);
    EXPECT_EQ(c.outboxCount(), 0);
    for (SyncDevice* device : {&a, &b}) {
        device->syncNow();
        EXPECT_EQ(device->db()->queryValue("SELECT description FROM defects WHERE id = ?", {defect}).toText(),
                  QStringLiteral("Течь масла из-под крышки"));
        EXPECT_EQ(authorOn(*device, "documents", report), employee.userId);
    }
    EXPECT_TRUE(SyncApiClient(server.baseUrl(), employee.token).ownedDocumentIds().contains(report));
}

TEST(CarriedAuthor, AnEmployeesEditOfAColleaguesDocumentIsToldAsSuchAndStopsAtOnce) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto employee = joinedMember(server, admin.orgId, "employee@example.org", false);
    SyncDevice a;
    SyncDevice c;
    a.signIn(server, admin);
    c.signIn(server, employee);

    // The administrator's report reaches the server; a copy of it reaches C's device and C edits it there.
    const QString report = a.repos().documentCreation().create(DocumentType::defectReport);
    a.syncNow();
    carryDocument(a, c, report);
    c.db()->execute("UPDATE documents SET conclusion = 'C was here', dirty = 1, rev = rev + 1 WHERE id = ?",
                    {report});

    const SyncSummary summary = c.syncNow();
    EXPECT_EQ(summary.stuck, 1);
    EXPECT_EQ(summary.heldForAnotherAuthor, 1);  // at the first answer: another try cannot help
    EXPECT_EQ(c.db()->queryValue("SELECT conclusion FROM documents WHERE id = ?", {report}).toText(),
              QStringLiteral("C was here"));  // the typed text stays on the device

    for (const auto& [language, expected] : std::vector<std::pair<QLocale::Language, QString>>{
             {QLocale::Russian, "Изменения, которые сервер хранит за другим автором: 1."},
             {QLocale::English, "Changes the server keeps for another author: 1."}}) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(language)));
        const QString text = stuckChangesText(summary.stuck, summary.heldForAnotherAuthor);
        EXPECT_TRUE(text.startsWith(expected)) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("сохраните заново"))) << text.toStdString();
    }
    AppLocalizations::setCurrent(nullptr);
    // Other refusals keep their own advice next to it.
    EXPECT_TRUE(stuckChangesText(3, 1).contains(QStringLiteral("Сервер не принимает изменений: 2.")));
}

}  // namespace
}  // namespace tobrin
