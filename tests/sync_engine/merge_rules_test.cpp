// Devices of one organisation meet through the local sync server where a column merge alone would lose or
// misstate work: a deletion against an edit, an edit typed while a conflicting push is in flight, a line
// total, the columns only the server writes, the rows a colleague adds to an employee's report, and the
// PDFs printed with a provisional number.

#include "core/database/database_connection.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/work_order/data/work_order_repository.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;
using test::documentField;
using test::editDocument;

QString valueOn(const SyncDevice& device, const QString& sql, const SqlParams& params = {}) {
    return device.db()->queryValue(sql, params).toText();
}

bool deleted(const SyncDevice& device, const QString& table, const QString& id) {
    return !device.db()
                ->queryValue(QStringLiteral("SELECT deleted_at FROM %1 WHERE id = ?").arg(table), {id})
                .isNull();
}

// Without an id this adds a defect and returns the id of the new row; with the id of an existing
// defect it rewrites that defect's text, which is how the tests below edit one.
QString defectOf(SyncDevice& device, const QString& document, const QString& text,
                 const std::optional<QString>& id = std::nullopt) {
    return device.repos().defects().save(document, text, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                         std::nullopt, id);
}

// Runs the check in Russian and then in English, passing true for Russian so that it can pick the
// expected text. The current localisation outlives this call, so it is put back to null; otherwise
// English would stay set for later tests.
template <typename Check>
void inLanguages(Check check) {
    for (const QLocale::Language language : {QLocale::Russian, QLocale::English}) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(language)));
        check(language == QLocale::Russian);
    }
    AppLocalizations::setCurrent(nullptr);
}

// The initialiser of account already calls the server, so server has to stay declared before it:
// members are built in the order of their declaration.
struct Organisation {
    LocalSyncServer server;
    LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
};

// Two devices that both hold a synchronised report with one defect.
struct TwoDevices {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    QString document;
    QString defect;
    QString number;

    TwoDevices() {
        a.signIn(org.server, org.account);
        b.signIn(org.server, org.account);
        // The order matters: the report and its defect must exist on a before its sync pushes
        // them, and b can pull them only after that. The number is read last, once the server has
        // seen the report.
        document = a.repos().documentCreation().create(DocumentType::defectReport);
        defect = defectOf(a, document, QStringLiteral("Течь масла"));
        a.syncNow();
        b.syncNow();
        number = documentField(a, document, "document_number");
    }
};

// The deleting device had not received the edit when it deleted: the edit undoes the deletion although the
// deletion reached the server first and the edit was typed before it; the deleting device is told.
TEST(MergeRules, AnEditTheDeletingDeviceHadNotReceivedUndoesADeletionPushedFirst) {
    TwoDevices d;
    ASSERT_FALSE(deleted(d.b, "documents", d.document));
    // a edits but does not sync, then b deletes and syncs, so the server holds the deletion while
    // the edit still waits in a's outbox.
    editDocument(d.a, d.document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
    d.b.repos().documents().remove(d.document);
    d.b.syncNow();

    const SyncSummary summary = d.a.syncNow();
    EXPECT_TRUE(summary.lost.empty());
    d.b.syncNow();
    // b's deletion left in an earlier cycle, so its cancellation arrives with a later one and is
    // looked up in the stored log of unseen losses.
    const auto told = d.b.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].field.kind, SyncLostField::Kind::deleteCancelled);
    EXPECT_EQ(told[0].field.documentId, d.document);
    d.a.syncNow();
    // Deleting the report marks its defects deleted too, so the defect has to come back with the
    // document although nobody edited it.
    for (const SyncDevice* device : {&d.a, &d.b}) {
        EXPECT_FALSE(deleted(*device, "documents", d.document));
        EXPECT_FALSE(deleted(*device, "defects", d.defect));
        EXPECT_EQ(documentField(*device, d.document, "conclusion"), QStringLiteral("Вывод A"));
        EXPECT_EQ(device->outboxCount(), 0);
    }
}

// The reverse order of the test above: a's edit is on the server before b deletes without having
// pulled it, so b's own next cycle meets the conflict and names the cancelled deletion in its
// summary. The edit is to the defect in both cases; the second checks that an edited child row
// revives its whole report.
TEST(MergeRules, ADeletionAgainstAnEditPushedFirstIsUndoneAndNamed) {
    struct Case {
        const char* name;
        bool wholeDocument;  // else the defect alone
    };
    for (const Case& item : {Case{"the defect", false}, Case{"the report", true}}) {
        SCOPED_TRACE(item.name);
        TwoDevices d;
        defectOf(d.a, d.document, QStringLiteral("Течь масла, уточнено A"), d.defect);
        d.a.syncNow();
        if (item.wholeDocument) {
            d.b.repos().documents().remove(d.document);
        } else {
            d.b.repos().defects().remove(d.document, d.defect);
        }
        ASSERT_TRUE(deleted(d.b, "defects", d.defect));

        const SyncSummary summary = d.b.syncNow();
        // Removing the report deletes two rows on b, the document and its defect, yet it counts as
        // one conflict and one loss.
        EXPECT_EQ(summary.conflicts, 1);
        ASSERT_EQ(summary.lost.size(), 1u);
        EXPECT_EQ(summary.lost[0].kind, SyncLostField::Kind::deleteCancelled);
        inLanguages([&](bool russian) {
            EXPECT_EQ(lostFieldsText(summary.lost),
                      (russian ? QStringLiteral("Ваше удаление отменено: документ изменён на другом устройстве")
                               : QStringLiteral("Your deletion was undone: the document was changed on another device")) +
                          " (" + d.number + ")");
        });
        d.b.syncNow();
        d.a.syncNow();
        for (const SyncDevice* device : {&d.a, &d.b}) {
            EXPECT_FALSE(deleted(*device, "documents", d.document));
            EXPECT_FALSE(deleted(*device, "defects", d.defect));
            EXPECT_EQ(valueOn(*device, "SELECT description FROM defects WHERE id = ?", {d.defect}),
                      "Течь масла, уточнено A");
            EXPECT_EQ(device->outboxCount(), 0);
        }
        test::expectConverged(d.a, d.b);
    }
}

// A defect added to a report the other device deleted without having received it: the report lives on with
// the new defect and every row it had, and the deleting device is told its deletion was undone.
TEST(MergeRules, ANewDefectTheDeletingDeviceHadNotReceivedKeepsTheReport) {
    TwoDevices d;
    // b has not seen this defect, so its deletion covers just the report and the defect it knows.
    // The new row shares no column with the deletion and must still count as work on the report.
    const QString added = defectOf(d.a, d.document, QStringLiteral("Трещина корпуса"));
    d.b.repos().documents().remove(d.document);
    d.b.syncNow();

    const SyncSummary summary = d.a.syncNow();
    EXPECT_TRUE(summary.lost.empty());
    d.b.syncNow();
    const auto told = d.b.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session); });
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].field.kind, SyncLostField::Kind::deleteCancelled);
    EXPECT_EQ(told[0].field.documentId, d.document);
    d.a.syncNow();
    d.b.syncNow();
    for (const SyncDevice* device : {&d.a, &d.b}) {
        EXPECT_FALSE(deleted(*device, "documents", d.document));
        EXPECT_FALSE(deleted(*device, "defects", added));
        EXPECT_FALSE(deleted(*device, "defects", d.defect));
        EXPECT_EQ(device->outboxCount(), 0);
    }
}

// The versions in play are the conclusion both devices started from, "Описание A" on the server,
// B1 inside the held push, and B2 typed meanwhile. B2 has to be compared with the common starting
// version, not with B1. Seen from there, both sides changed the field, so one conflict is reported
// and the server's text stays.
TEST(MergeRules, AnEditTypedWhileAConflictingPushIsHeldMergesAgainstTheVersionItStartedFrom) {
    TwoDevices d;
    editDocument(d.a, d.document, QStringLiteral("conclusion"), QStringLiteral("Описание A"));
    d.a.syncNow();
    editDocument(d.b, d.document, QStringLiteral("conclusion"), QStringLiteral("B1"));

    server::Fault hold;
    hold.route = "POST /sync/push";
    hold.hold = true;
    d.org.server.addFault(hold);
    QFuture<SyncSummary> cycle = d.b.sync().syncNow();
    // Waiting for the held request makes sure that B1 is packed into it before B2 is typed;
    // otherwise B2 might simply travel in the first push and the case would not arise.
    ASSERT_TRUE(test::waitUntil([&] { return d.org.server.heldCount() == 1; }));
    // The rule is removed before the release, so that a further push of the same cycle is not held
    // as well.
    d.org.server.clearFaults();
    editDocument(d.b, d.document, QStringLiteral("conclusion"), QStringLiteral("B2"));
    d.org.server.releaseHeld();
    ASSERT_TRUE(test::waitForFuture(cycle, 30000));

    const SyncSummary summary = cycle.result();
    EXPECT_EQ(summary.conflicts, 1);  // B2 and "Описание A" both changed the field
    ASSERT_EQ(summary.lost.size(), 1u);
    EXPECT_EQ(summary.lost[0].column, "conclusion");
    d.b.syncNow();
    d.a.syncNow();
    for (const SyncDevice* device : {&d.a, &d.b}) {
        EXPECT_EQ(documentField(*device, d.document, "conclusion"), "Описание A");  // the first push stands
        EXPECT_EQ(device->outboxCount(), 0);
    }
}

// The line starts as 2 × 100 = 200,00; a makes it 3 × 100 = 300,00 and b makes it 2 × 120 =
// 240,00. Merged by column, quantity and price become 3 and 120, and neither stored total fits
// them, so the total has to be worked out again: 3 × 120 = 360,00.
TEST(MergeRules, AMergedCostLineKeepsItsArithmeticInTheRowAndInThePdf) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::workOrder);
    WorkOrderCostLineFields line;
    line.documentId = document;
    line.name = QStringLiteral("Диагностика");
    line.unit = QStringLiteral("шт");
    line.quantity = QStringLiteral("2");
    line.unitPrice = QStringLiteral("100");
    line.totalPrice = QStringLiteral("200,00");
    // The returned id goes into the line, so the copies made from it below rewrite this row
    // instead of adding another.
    line.lineId = a.repos().workOrders().saveCostLine(line);
    a.syncNow();
    b.syncNow();

    WorkOrderCostLineFields onA = line;
    onA.quantity = QStringLiteral("3");
    onA.totalPrice = QStringLiteral("300,00");
    a.repos().workOrders().saveCostLine(onA);
    // onB is copied from the first line, not from onA, as b has not received a's quantity. It
    // saves 2 again, which is unchanged from the common version, so a's 3 wins the merge.
    WorkOrderCostLineFields onB = line;
    onB.unitPrice = QStringLiteral("120");
    onB.totalPrice = QStringLiteral("240,00");
    b.repos().workOrders().saveCostLine(onB);
    b.syncNow();
    // Both devices stored a different total, yet this is no conflict: the total follows from
    // quantity and price, and each of those was changed on one side only.
    EXPECT_EQ(a.syncNow().conflicts, 0);
    b.syncNow();

    for (const SyncDevice* device : {&a, &b}) {
        const auto row = device->db()->queryOne(
            "SELECT quantity, unit_price, total_price FROM work_order_cost_lines WHERE id = ?", {*line.lineId});
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->text("quantity"), "3");
        EXPECT_EQ(row->text("unit_price"), "120");
        EXPECT_EQ(row->text("total_price"), "360,00");
    }
    const QString pdf = a.repos().pdfLifecycle().generate(document).filePath;
    const QString text = test::PdfReader::fromFile(pdf).allText();
    EXPECT_TRUE(text.contains(QStringLiteral("360,00"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("240,00"))) << text.toStdString();

    // A field of a line that both devices changed is named by its label.
    SyncLostField lost;
    lost.table = QStringLiteral("work_order_cost_lines");
    lost.column = QStringLiteral("unit_price");
    lost.documentNumber = QStringLiteral("WO-1");
    SyncLostField description = lost;
    description.table = QStringLiteral("defects");
    description.column = QStringLiteral("description");
    inLanguages([&](bool russian) {
        EXPECT_TRUE(lostFieldsText({lost}).endsWith(russian ? "WO-1 — Цена за единицу" : "WO-1 — Unit price"))
            << lostFieldsText({lost}).toStdString();
        EXPECT_TRUE(lostFieldsText({description})
                        .endsWith(russian ? "WO-1 — Описание дефекта" : "WO-1 — Defect description"))
            << lostFieldsText({description}).toStdString();
    });
}

// A member who joined the administrator's organisation by invitation.
LocalSyncServer::Account joinedMember(LocalSyncServer& server, const QString& orgId, const QString& email,
                                      bool manager) {
    SyncApiClient client(server.baseUrl());
    // Each step needs the one before: the temporary password opens the login, and the login's
    // token authorises the password change and the join. The join answers with a token of its own,
    // and the account carries that one.
    const QString temporary = *client.signup(email).tempPassword;
    client.setToken(client.login(email, temporary).accessToken);
    client.changePassword(QStringLiteral("member-pass-1"));
    const AuthSession joined = client.joinByInvite(server.invite(orgId, manager));
    return {email, QStringLiteral("member-pass-1"), joined.accessToken, orgId, *joined.userId};
}

TEST(MergeRules, WhatAManagerAddsToAnEmployeesReportReachesTheEmployee) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    const auto manager = joinedMember(server, admin.orgId, "manager@example.org", true);
    const auto employee = joinedMember(server, admin.orgId, "employee@example.org", false);
    SyncDevice a;
    SyncDevice m;
    SyncDevice e;
    a.signIn(server, admin);
    m.signIn(server, manager);
    e.signIn(server, employee);

    const QString report = e.repos().documentCreation().create(DocumentType::defectReport);
    e.syncNow();
    m.syncNow();
    // The new row is written by someone other than the creator of the report and still has to
    // reach the creator's device.
    const QString added = defectOf(m, report, QStringLiteral("Замечание руководителя"));
    m.syncNow();

    const SyncSummary summary = e.syncNow();
    EXPECT_EQ(summary.conflicts, 0);
    EXPECT_EQ(valueOn(e, "SELECT description FROM defects WHERE id = ?", {added}), "Замечание руководителя");
    // The employee's edit of that defect is accepted like any row of the report.
    defectOf(e, report, QStringLiteral("Замечание руководителя, исправлено"), added);
    const SyncSummary edited = e.syncNow();
    EXPECT_EQ(edited.stuck, 0);
    EXPECT_EQ(e.outboxCount(), 0);
    m.syncNow();
    EXPECT_EQ(valueOn(m, "SELECT description FROM defects WHERE id = ?", {added}),
              "Замечание руководителя, исправлено");
    // Another employee's report stays out of reach.
    const QString adminsReport = a.repos().documentCreation().create(DocumentType::defectReport);
    // a has to push its report first; otherwise e would lack it for the trivial reason that the
    // server does not know it.
    a.syncNow();
    e.syncNow();
    EXPECT_EQ(e.count("SELECT COUNT(*) FROM documents WHERE id = ?", {adminsReport}), 0);
}

TEST(MergeRules, EveryPdfHeldIsEitherOutdatedOrPrintsItsDocumentsNumber) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    SyncDevice c;
    std::vector<SyncDevice*> devices{&a, &b, &c};
    QStringList documents;
    for (SyncDevice* device : devices) {
        device->signIn(org.server, org.account);
        // Each report is created and printed before the first sync below, so the PDFs carry
        // numbers the server has not confirmed yet.
        const QString document = device->repos().documentCreation().create(DocumentType::defectReport);
        device->repos().pdfLifecycle().generate(document);
        documents.append(document);
    }
    // The devices take turns, so one round is not enough: a syncs before b and c have pushed, and
    // b before c. The second round brings a the two reports it misses and b the one.
    for (int round = 0; round < 2; ++round) {
        for (SyncDevice* device : devices) {
            device->syncNow();
        }
    }
    for (SyncDevice* device : devices) {
        for (const QString& document : documents) {
            SCOPED_TRACE(document.toStdString());
            const QString path = documentField(*device, document, "pdf_path");
            ASSERT_FALSE(path.isEmpty()) << "every device holds every report's PDF";
            // An outdated PDF may still print an old number, so just those that claim to be
            // current are opened and compared.
            if (device->count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {document}) == 1) {
                continue;
            }
            const QString number = documentField(*device, document, "document_number");
            const QString text = test::PdfReader::fromFile(device->paths().resolve(path)).allText();
            EXPECT_TRUE(text.contains(number)) << number.toStdString() << " not in " << text.left(400).toStdString();
        }
    }
}

}  // namespace
}  // namespace tobrin
