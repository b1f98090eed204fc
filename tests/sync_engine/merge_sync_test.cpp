// Several devices of one organisation edit the same documents and synchronise through the local sync
// server: conflicts merge field by field, a field both changed is named, numbers stay unique, and a PDF
// that lacks another device's edit is out of date.

#include "../documents/qstring_printer.h"
#include "core/database/database_connection.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/application/document_history_filter.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_error_text.h"
#include "features/work_order/data/work_order_repository.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::LocalSyncServer;
using test::SyncDevice;
using test::documentField;
using test::editDocument;

QString textOf(const SyncDevice& device, const QString& sql, const SqlParams& params = {}) {
    return device.db()->queryValue(sql, params).toText();
}

// The row as the server holds it now, read by a client of the account.
Json serverRow(const LocalSyncServer& server, const LocalSyncServer::Account& account, const QString& table,
               const QString& id) {
    // Pulls the account's change feed from cursor 0 and keeps the last entry seen for the row,
    // because a later change to the same id overwrites an earlier one. A row that does not turn up
    // within 50 pages comes back as null Json; the page limit ends the loop should hasMore stay
    // true.
    const SyncApiClient client(server.baseUrl(), account.token);
    Json found;
    qint64 cursor = 0;
    for (int page = 0; page < 50; ++page) {
        const PullResponse response = client.pull(cursor);
        for (const PullChange& change : response.changes) {
            if (change.table == table && change.data.value("id", std::string()) == id.toStdString()) {
                found = change.data;
            }
        }
        if (!response.hasMore) {
            break;
        }
        cursor = response.nextCursor;
    }
    return found;
}

// Gives an empty string for a column that is missing, null or not text, and also for the null row
// of serverRow, so a comparison with an expected text fails in these cases. A number such as
// is_pdf_outdated has to be compared as Json instead.
QString serverText(const Json& row, const char* column) {
    const auto value = row.find(column);
    return value != row.end() && value->is_string() ? QString::fromStdString(value->get<std::string>()) : QString();
}

// The seed sets both the name of the source file and its pattern, so another seed stands for
// another picture. The result is the id of the photo's row.
QString photoOf(SyncDevice& device, const QString& document, int seed) {
    const QString source = device.dir.writeFile(QStringLiteral("in/%1.jpg").arg(seed), test::patternJpeg(seed));
    return device.repos().photos().addFromPath(std::nullopt, document, std::nullopt, std::nullopt, source);
}

struct Organisation {
    LocalSyncServer server;
    LocalSyncServer::Account account = server.registerOrganisation("ООО Север", "admin@example.org");
};

// Replacing a photo also touches the document row, so both devices have changed the same row here:
// b through the photo, a through the conclusion. If the merge took whole rows, b's version, which
// reaches the server first, would cost a its text.
TEST(MergeSync, TextTypedOnOneDeviceSurvivesAPhotoReplacedOnAnotherThatSyncedFirst) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    const QString photo = photoOf(a, document, 1);
    a.syncNow();
    b.syncNow();
    ASSERT_EQ(b.count("SELECT COUNT(*) FROM document_photos WHERE id = ?", {photo}), 1);

    editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Текст A"));
    const QString replacement = b.dir.writeFile(QStringLiteral("in/new.jpg"), test::patternJpeg(7));
    b.repos().photos().replace(document, photo, replacement);
    // The replaced photo keeps its row id, so the hash of the content is what tells the new
    // picture from the old one on both devices later.
    const QString newHash = textOf(b, "SELECT content_hash FROM document_photos WHERE id = ?", {photo});
    ASSERT_GT(b.count("SELECT dirty FROM documents WHERE id = ?", {document}), 0);  // the replace touched it
    b.syncNow();

    const SyncSummary merged = a.syncNow();
    EXPECT_EQ(merged.conflicts, 0);  // only A changed the text, only the server the photo and the times
    EXPECT_TRUE(merged.lost.empty());
    EXPECT_EQ(a.outboxCount(), 0);
    b.syncNow();
    for (const SyncDevice* device : {&a, &b}) {
        EXPECT_EQ(documentField(*device, document, "conclusion"), "Текст A");
        EXPECT_EQ(textOf(*device, "SELECT content_hash FROM document_photos WHERE id = ?", {photo}), newHash);
    }
    EXPECT_EQ(serverText(serverRow(org.server, org.account, "documents", document), "conclusion"), "Текст A");

    // A third device that signs in now receives the merged document.
    SyncDevice c;
    c.signIn(org.server, org.account);
    c.syncNow();
    EXPECT_EQ(documentField(c, document, "conclusion"), "Текст A");
    test::expectConverged(a, b);
    test::expectConverged(a, c);
}

TEST(MergeSync, AFieldBothDevicesChangedTakesTheServersValueAndTheSummaryNamesIt) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    a.syncNow();
    b.syncNow();
    const QString number = documentField(a, document, "document_number");

    // Both devices write the conclusion, and each writes one further field that the other leaves
    // alone. One row thus holds both cases: a field where one side must give way and two that must
    // be joined.
    editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
    editDocument(a, document, QStringLiteral("inspection_location"), QStringLiteral("Склад A"));
    editDocument(b, document, QStringLiteral("conclusion"), QStringLiteral("Вывод B"));
    editDocument(b, document, QStringLiteral("inspection_basis"), QStringLiteral("Заявка B"));
    // b goes first and thereby makes "Вывод B" the server's value; a, which syncs second, is the
    // one that loses its text and is told so.
    b.syncNow();
    // The counter is connected after a's own edits, so it counts what the sync causes. The check
    // further down waits for it and does not read it at once, so a signal that comes after the
    // summary still counts.
    int revisionBumps = 0;
    QObject::connect(&a.repos().localDataRevision(), &LocalDataRevision::changed, [&] { ++revisionBumps; });
    const SyncSummary summary = a.syncNow();

    EXPECT_EQ(summary.conflicts, 1);
    ASSERT_EQ(summary.lost.size(), 1u);
    EXPECT_EQ(summary.lost[0].column, "conclusion");
    EXPECT_EQ(summary.lost[0].documentId, document);
    EXPECT_EQ(summary.lost[0].documentNumber, number);
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
    EXPECT_EQ(lostFieldsText(summary.lost),
              "Изменено на обоих устройствах, оставлена версия сервера: " + number + " — Заключение");
    AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(QLocale::English)));
    EXPECT_EQ(lostFieldsText(summary.lost),
              "Changed on both devices, the server's version was kept: " + number + " — Conclusion");
    AppLocalizations::setCurrent(nullptr);
    // Open screens learn that the rows under them changed.
    EXPECT_TRUE(test::waitUntil([&] { return revisionBumps > 0; }, 5000));

    b.syncNow();
    for (const SyncDevice* device : {&a, &b}) {
        EXPECT_EQ(documentField(*device, document, "conclusion"), "Вывод B");
        EXPECT_EQ(documentField(*device, document, "inspection_location"), "Склад A");
        EXPECT_EQ(documentField(*device, document, "inspection_basis"), "Заявка B");
    }
    const Json onServer = serverRow(org.server, org.account, "documents", document);
    EXPECT_EQ(serverText(onServer, "inspection_location"), "Склад A");
    EXPECT_EQ(serverText(onServer, "inspection_basis"), "Заявка B");
    EXPECT_EQ(a.outboxCount(), 0);
    test::expectConverged(a, b);
}

// What another device changed counts as received, also when it arrives merged into this device's unsent
// edit of the same row; this device's own versions coming back do not.
TEST(MergeSync, AFieldOfAnotherDeviceArrivingMergedCountsAsReceived) {
    // In the first case a's field arrives while b has an unsent edit of the same row, so it comes
    // in through a merge; in the second b has nothing to send and simply pulls it. The count of
    // received rows must be the same.
    struct Case {
        const char* name;
        bool bothEditTheDocument;  // else the other device's field arrives with nothing unsent here
    };
    for (const Case& c : {Case{"merged into an unsent edit", true}, Case{"pulled alone", false}}) {
        SCOPED_TRACE(c.name);
        Organisation org;
        SyncDevice a;
        SyncDevice b;
        a.signIn(org.server, org.account);
        b.signIn(org.server, org.account);
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        a.syncNow();
        b.syncNow();

        editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("Вывод A"));
        EXPECT_EQ(a.syncNow().pulled, 0) << "its own version is not received";
        if (c.bothEditTheDocument) {
            editDocument(b, document, QStringLiteral("inspection_basis"), QStringLiteral("Заявка B"));
        }
        const SyncSummary summary = b.syncNow();
        EXPECT_EQ(summary.pulled, 1);
        EXPECT_EQ(summary.conflicts, 0);
        EXPECT_EQ(documentField(b, document, "conclusion"), "Вывод A");
        EXPECT_EQ(b.syncNow().pulled, 0) << "nothing new the next time";
        // After a merge the newest version on the server comes from b and carries "Заявка B", so a
        // receives one row. In the other case the newest version is still the one a pushed itself,
        // and a receives none.
        EXPECT_EQ(a.syncNow().pulled, c.bothEditTheDocument ? 1 : 0);
        if (c.bothEditTheDocument) {
            EXPECT_EQ(documentField(a, document, "inspection_basis"), "Заявка B");
        }
    }
}

TEST(MergeSync, TimesAloneMakeNoConflictAndThreeDevicesConvergeWithMergingOn) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    SyncDevice c;
    for (SyncDevice* device : {&a, &b, &c}) {
        device->signIn(org.server, org.account);
    }
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    a.syncNow();
    b.syncNow();
    c.syncNow();
    // Each device changes a field of its own; the edit times of all three differ.
    editDocument(a, document, QStringLiteral("conclusion"), QStringLiteral("A"));
    editDocument(b, document, QStringLiteral("inspection_basis"), QStringLiteral("B"));
    editDocument(c, document, QStringLiteral("inspection_location"), QStringLiteral("C"));
    // In the first round a pushes A, b joins it with its B, and c joins both with its C, so c
    // alone is complete. The second round brings a and b what they miss. The conflicts of the six
    // cycles are added up, so a clash over edit times in any one of them would show.
    int conflicts = 0;
    for (int round = 0; round < 2; ++round) {
        for (SyncDevice* device : {&a, &b, &c}) {
            conflicts += device->syncNow().conflicts;
        }
    }
    EXPECT_EQ(conflicts, 0);
    for (const SyncDevice* device : {&a, &b, &c}) {
        EXPECT_EQ(documentField(*device, document, "conclusion"), "A");
        EXPECT_EQ(documentField(*device, document, "inspection_basis"), "B");
        EXPECT_EQ(documentField(*device, document, "inspection_location"), "C");
        EXPECT_EQ(device->outboxCount(), 0);
    }
    test::expectConverged(a, b);
    test::expectConverged(a, c);
}

TEST(MergeSync, NumbersGivenByTheServerAreShownSearchedAndUniqueAcrossDevices) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    // Both devices number their first report alike while they have not synchronised.
    const QString first = a.repos().documentCreation().create(DocumentType::defectReport);
    const QString second = b.repos().documentCreation().create(DocumentType::defectReport);
    ASSERT_EQ(documentField(a, first, "document_number"), documentField(b, second, "document_number"));
    a.repos().pdfLifecycle().generate(first);
    b.repos().pdfLifecycle().generate(second);

    // Collects the document list, read in pages of up to 100, into a hash by id, so that the
    // checks can pick a report without depending on the order of the list.
    const auto summaries = [](const SyncDevice& device) {
        QHash<QString, DocumentSummary> byId;
        device.repos().documents().readSummaryPages(100, [&](QList<DocumentSummary>& page) {
            for (const DocumentSummary& summary : page) {
                byId.insert(summary.id, summary);
            }
        });
        return byId;
    };
    EXPECT_TRUE(summaries(a).value(first).numberProvisional);

    // a syncs first, so its report keeps the number both devices had chosen and b's report gets
    // another. a has to sync a second time to receive b's report, which was not on the server the
    // first time.
    a.syncNow();
    b.syncNow();
    a.syncNow();
    const QString firstNumber = textOf(a, "SELECT server_document_number FROM documents WHERE id = ?", {first});
    const QString secondNumber = textOf(b, "SELECT server_document_number FROM documents WHERE id = ?", {second});
    ASSERT_FALSE(firstNumber.isEmpty());
    ASSERT_FALSE(secondNumber.isEmpty());
    EXPECT_NE(firstNumber, secondNumber);

    const AppLocalizations l10n{QLocale(QLocale::Russian)};
    for (const SyncDevice* device : {&a, &b}) {
        const QHash<QString, DocumentSummary> rows = summaries(*device);
        ASSERT_EQ(rows.size(), 2);
        EXPECT_EQ(rows.value(first).documentNumber, firstNumber);
        EXPECT_EQ(rows.value(second).documentNumber, secondNumber);
        EXPECT_FALSE(rows.value(first).numberProvisional);
        EXPECT_FALSE(rows.value(second).numberProvisional);
        // The last six characters are the running part of a number, as in one that ends with
        // "-000004", so the search is checked for the part that tells the two reports apart.
        const QString search =
            DocumentHistoryFilter::searchText(DocumentSummaryItem{rows.value(second), {}}, l10n);
        EXPECT_TRUE(search.contains(secondNumber.right(6))) << search.toStdString();
    }
    // Both PDFs printed a provisional number: the one that got another number and the one whose number
    // the server confirmed are out of date, on the device that made them and on the other. The next PDF
    // prints the number plainly and is current everywhere.
    b.syncNow();
    for (const SyncDevice* device : {&a, &b}) {
        EXPECT_EQ(device->count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {second}), 1);
        EXPECT_EQ(device->count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {first}), 1);
    }
    // simplified() folds line breaks and runs of spaces into single spaces; otherwise a line wrap
    // between the number and the word in brackets would make the search miss. That the old file
    // shows firstNumber also proves that the server confirmed the provisional number unchanged.
    const QString before = test::PdfReader::fromFile(a.paths().resolve(documentField(a, first, "pdf_path")))
                               .allText()
                               .simplified();
    EXPECT_TRUE(before.contains(firstNumber + " (предварительный)")) << before.toStdString();
    a.repos().pdfLifecycle().generate(first);
    const QString after = test::PdfReader::fromFile(a.paths().resolve(documentField(a, first, "pdf_path")))
                              .allText()
                              .simplified();
    EXPECT_TRUE(after.contains(firstNumber)) << after.toStdString();
    EXPECT_FALSE(after.contains("предварительный")) << after.toStdString();
    a.syncNow();
    b.syncNow();
    for (const SyncDevice* device : {&a, &b}) {
        EXPECT_EQ(device->count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {first}), 0);
    }
}

TEST(MergeSync, AnEditPulledFromAnotherDeviceMakesTheLocalPdfOutOfDate) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    // The report is synchronised before its PDF is made, so its number is already confirmed. A PDF
    // with a provisional number would go out of date anyway and hide the effect tested here.
    a.syncNow();
    a.repos().pdfLifecycle().generate(document);
    a.syncNow();
    b.syncNow();
    ASSERT_EQ(a.count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {document}), 0);

    // A sync that brings nothing new leaves the PDF current.
    a.syncNow();
    EXPECT_EQ(a.count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {document}), 0);

    editDocument(b, document, QStringLiteral("conclusion"), QStringLiteral("Правка B"));
    b.syncNow();
    a.syncNow();
    EXPECT_EQ(documentField(a, document, "conclusion"), "Правка B");
    EXPECT_EQ(a.count("SELECT is_pdf_outdated FROM documents WHERE id = ?", {document}), 1);
}

// The unit price of a work order's «Прочие расходы» line, saved like the editor saves it.
void setOtherCosts(SyncDevice& device, const QString& document, const QString& line, const QString& price) {
    // The quantity is 1, so the price serves as the total too and the arithmetic of the line
    // holds. The caller gives the line's id, so repeated calls rewrite one row.
    device.repos().workOrders().saveCostLine({document, line, QStringLiteral("Прочие расходы"),
                                              QStringLiteral("шт"), QStringLiteral("1"), price, price});
    // Waits until the clock is more than 2 ms past this save, so that the next one gets a later
    // time and the order of the saves is clear. A failed ASSERT ends just this helper; the calling
    // test goes on with the failure recorded.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(test::waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > now + 2; }, 2000));
}

// The price goes through 100, which is synced, 500, which enters the backup unsent, and 600, which
// is synced. The restore brings 500 back as an unsent change that started from 100. The server's
// 600 differs from 100 as well, so both sides changed the field and the server's value stays.
TEST(MergeSync, AnUnsentValueOfARestoredBackupGivesWayToWhatWasSyncedAfterItAndIsNamed) {
    Organisation org;
    SyncDevice a;
    SyncDevice b;
    a.signIn(org.server, org.account);
    b.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::workOrder);
    const QString line = QStringLiteral("line-other-costs");
    setOtherCosts(a, document, line, QStringLiteral("100"));
    a.syncNow();
    setOtherCosts(a, document, line, QStringLiteral("500"));  // not sent before the backup
    const QString archive = a.repos().backupService().createBackup().path;
    setOtherCosts(a, document, line, QStringLiteral("600"));
    // The PDF is made after the backup, while the price is 600, so the restored data does not know
    // it. It has to come back through the sync and still count as current, because the document
    // ends at 600 again.
    a.repos().pdfLifecycle().generate(document);
    a.syncNow();
    ASSERT_EQ(serverText(serverRow(org.server, org.account, "work_order_cost_lines", line), "unit_price"),
              "600");

    a.repos().restoreService().restore(archive);
    // What the device still holds from before the restore has to be dropped and the device opened
    // anew before it is used; the next check confirms that it then reads 500 and not 600.
    a.repos().forgetStateAfterRestore();
    a.reopen();
    ASSERT_EQ(textOf(a, "SELECT unit_price FROM work_order_cost_lines WHERE id = ?", {line}), "500");
    const SyncSummary summary = a.syncNow();

    // The later value stays everywhere; the restored one gave way and is named with what it held.
    EXPECT_EQ(textOf(a, "SELECT unit_price FROM work_order_cost_lines WHERE id = ?", {line}), "600");
    const Json onServer = serverRow(org.server, org.account, "work_order_cost_lines", line);
    EXPECT_EQ(serverText(onServer, "unit_price"), "600");
    EXPECT_EQ(serverText(onServer, "total_price"), "600");
    EXPECT_EQ(summary.conflicts, 1);
    // The total differed as well, 500 against 600, but it follows from quantity and price. Just
    // the price is named as lost, while the total ends at 600 along with it.
    ASSERT_EQ(summary.lost.size(), 1u);
    EXPECT_EQ(summary.lost.front().column, "unit_price");
    EXPECT_EQ(summary.lost.front().documentId, document);
    EXPECT_EQ(summary.lost.front().lostValue.toText(), "500");
    EXPECT_EQ(
        textOf(a, "SELECT lost_value FROM sync_lost_fields WHERE row_id = ? AND column_name = 'unit_price'",
               {line}),
        "500");
    EXPECT_EQ(a.outboxCount(), 0);
    EXPECT_FALSE(a.config().restoredFromBackup());

    // The PDF made of 600 is the document's current PDF, here, on the server and on another device.
    b.syncNow();
    const Json documentOnServer = serverRow(org.server, org.account, "documents", document);
    for (const SyncDevice* device : {&a, &b}) {
        const std::optional<DocumentRecord> record = device->repos().documents().byId(document);
        ASSERT_TRUE(record.has_value());
        EXPECT_FALSE(record->isPdfOutdated);
        EXPECT_EQ(record->status, DocumentStatus::pdfGenerated);
        EXPECT_EQ(
            device->count("SELECT COUNT(*) FROM generated_files WHERE document_id = ? AND is_actual = 1 "
                          "AND deleted_at IS NULL",
                          {document}),
            1);
    }
    // The fallback of -1 makes a missing column fail the check, so that it cannot pass for a
    // current PDF.
    EXPECT_EQ(documentOnServer.value("is_pdf_outdated", Json(-1)), Json(0));
    EXPECT_EQ(serverText(documentOnServer, "status"), "pdf_generated");
    const QString pdf = a.paths().resolve(documentField(a, document, "pdf_path"));
    EXPECT_TRUE(test::PdfReader::fromFile(pdf).allText().contains("600,00")) << pdf.toStdString();

    // Later syncs change nothing more.
    const SyncSummary again = a.syncNow();
    EXPECT_EQ(again.conflicts, 0);
    // Nothing is sent the second time, so the outcome of the merge is settled and does not travel
    // back and forth with each sync.
    EXPECT_EQ(again.pushed, 0);
}

// Here the unsent 500 of the backup reached the server later. After the restore the common version
// is 100, the device holds 500 as an unsent change and the server has 500 too. Both sides changed
// the price, but to the same value, so nothing is lost and nothing is named.
TEST(MergeSync, ARestoredBackupWhoseUnsentChangeWentOutAfterItMergesWithoutALoss) {
    Organisation org;
    SyncDevice a;
    a.signIn(org.server, org.account);
    const QString document = a.repos().documentCreation().create(DocumentType::workOrder);
    const QString line = QStringLiteral("line-other-costs");
    setOtherCosts(a, document, line, QStringLiteral("100"));
    a.syncNow();
    setOtherCosts(a, document, line, QStringLiteral("500"));
    const QString archive = a.repos().backupService().createBackup().path;
    // This note reaches the server but is not in the backup, while the brand edited after the
    // restore is on the device but not yet on the server. The document row has to end up with
    // both.
    editDocument(a, document, QStringLiteral("work_order_note"), QStringLiteral("Замена фильтра"));
    a.syncNow();  // the 500 of the backup went out too

    a.repos().restoreService().restore(archive);
    a.repos().forgetStateAfterRestore();
    a.reopen();
    editDocument(a, document, QStringLiteral("work_order_brand"),
                 QStringLiteral("Komatsu"));  // on the restored data
    const SyncSummary summary = a.syncNow();
    EXPECT_EQ(summary.conflicts, 0);
    EXPECT_TRUE(summary.lost.empty());
    EXPECT_EQ(textOf(a, "SELECT unit_price FROM work_order_cost_lines WHERE id = ?", {line}), "500");
    // What was synced after the backup came back, and the change made since the restore went out.
    EXPECT_EQ(documentField(a, document, "work_order_note"), "Замена фильтра");
    const Json onServer = serverRow(org.server, org.account, "documents", document);
    EXPECT_EQ(serverText(onServer, "work_order_note"), "Замена фильтра");
    EXPECT_EQ(serverText(onServer, "work_order_brand"), "Komatsu");
    EXPECT_EQ(a.outboxCount(), 0);
}

TEST(MergeSync, ANewDocumentAfterRestoringAnOlderBackupTakesNoNumberAlreadyGiven) {
    Organisation org;
    SyncDevice a;
    a.signIn(org.server, org.account);
    const auto create = [&](const QString& text) {
        const QString id = a.repos().documentCreation().create(DocumentType::defectReport);
        editDocument(a, id, QStringLiteral("conclusion"), text);  // an edited draft is never handed out again
        return id;
    };
    create(QStringLiteral("Первый"));
    a.syncNow();
    // The backup knows one report. Counting on from the restored data alone would give out the
    // number ending in 000002 again, which the second report already has.
    const QString archive = a.repos().backupService().createBackup().path;
    create(QStringLiteral("Второй"));
    create(QStringLiteral("Третий"));
    a.syncNow();

    a.repos().restoreService().restore(archive);
    a.repos().forgetStateAfterRestore();
    a.reopen();
    ASSERT_EQ(a.count("SELECT COUNT(*) FROM documents"), 1);
    a.syncNow();  // the two later documents come back from the server with their numbers
    ASSERT_EQ(a.count("SELECT COUNT(*) FROM documents"), 3);

    // This report gets its number before the next sync, so the device itself has to take account
    // of the documents it has just pulled: three numbers are in use, and the new one must end in
    // 000004.
    const QString fresh = create(QStringLiteral("Новый"));
    // Builds a new list at each call, so removeDuplicates, which changes the list it is called on,
    // works on a temporary. It returns how many entries it removed, so 0 means that the numbers
    // are distinct.
    const auto numbers = [&] {
        QStringList all;
        for (const SqlRow& row : a.db()->query("SELECT document_number FROM documents ORDER BY created_at")) {
            all << row.text("document_number");
        }
        return all;
    };
    EXPECT_EQ(numbers().removeDuplicates(), 0) << numbers().join(", ").toStdString();
    EXPECT_TRUE(documentField(a, fresh, "document_number").endsWith("-000004")) << documentField(a, fresh, "document_number").toStdString();
    a.syncNow();
    EXPECT_EQ(numbers().removeDuplicates(), 0) << numbers().join(", ").toStdString();
}

}  // namespace
}  // namespace tobrin
