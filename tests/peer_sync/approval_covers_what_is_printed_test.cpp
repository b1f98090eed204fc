// The review's approval covers what the approved PDF prints, and nothing else. A change of a directory row
// the PDF prints (its client or company renamed, its machine's model changed) takes the approval away on
// every device: the one where the change was made, whether or not the approval had reached it; one that
// gets the change over the local network; and, through the server, every other. A change of a column no
// PDF prints (a client's phone or comment, a company's address) leaves both the approval and the PDF's
// currency as they were. Three devices, the real sync server and the real peer host.

#include "peer_sync_fixture.h"

#include "core/database/pdf_currency_queue.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "support/pdf_reader.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::LocalSyncServer;
using test::PeerDevice;

enum class Change { clientRenamed, companyRenamed, machineRenamed, clientPhone, clientComment, companyAddress };

struct Case {
    const char* name;
    Change change;
    bool printed;           // the PDF prints what changes
    QString printedBefore;  // what the approved PDF prints of it (printed changes only)
    QString printedAfter;   // what a PDF made after the change prints instead
};

// An approved defect report with a company, a client and a machine, held by three devices of one
// organisation: A wrote it and sent it for approval; B and C got it from the server.
struct ApprovedReport {
    LocalSyncServer server;
    LocalSyncServer::Account admin = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    PeerDevice c{QString()};
    QString document;
    QString company;
    QString client;
    QString machine;
    // The directory rows as their editor holds them (it saves every field).
    RowMap clientFields{{"name", QString("ООО Ромашка")},
                        {"phone", QString("+7 900 000-00-01")},
                        {"comment", QString("Звонить после обеда")}};
    RowMap machineFields{{"brand", QString("Komatsu")}, {"model", QString("PC200")}};

    ApprovedReport() {
        for (PeerDevice* device : {&a, &b, &c}) {
            device->signIn(server, admin);
        }
        CompanyProfileDraft draft;
        draft.name = QStringLiteral("ООО Север-Сервис");
        draft.address = QStringLiteral("г. Тверь, ул. Речная, 1");
        draft.makeActive = true;
        company = a.repos().companies().save(draft);
        client = a.repos().directories().save(QStringLiteral("clients"), clientFields);
        machine = a.repos().directories().save(QStringLiteral("equipment"), machineFields);
        document = a.repos().documentCreation().create(DocumentType::defectReport);
        EXPECT_TRUE(a.repos().documents().autosave(
            document, {{"client_id", client}, {"equipment_id", machine}, {"conclusion", QString("Требуется ремонт.")}}));
        a.repos().defects().save(document, QStringLiteral("Течь масла"), std::nullopt, std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt);
        a.syncNow();
        a.repos().pdfLifecycle().generate(document);
        QFuture<ApprovalRequest> sent = a.sync().sendForApproval(document);
        EXPECT_TRUE(test::waitForFuture(sent, 30000));
        EXPECT_EQ(sent.result().status, "pending");
        a.syncNow();
        b.syncNow();
        c.syncNow();
    }

    void approve() const {
        SyncApiClient(server.baseUrl(), admin.token).decideReview(document, true, QStringLiteral("Принято"));
    }

    void make(Change change) {
        DirectoryRepository& directories = a.repos().directories();
        switch (change) {
            case Change::clientRenamed:
                clientFields.set(QStringLiteral("name"), QStringLiteral("ООО Ромашка-Плюс"));
                directories.save(QStringLiteral("clients"), clientFields, client);
                break;
            case Change::clientPhone:
                clientFields.set(QStringLiteral("phone"), QStringLiteral("+7 900 000-00-02"));
                directories.save(QStringLiteral("clients"), clientFields, client);
                break;
            case Change::clientComment:
                clientFields.set(QStringLiteral("comment"), QStringLiteral("Звонить с утра"));
                directories.save(QStringLiteral("clients"), clientFields, client);
                break;
            case Change::machineRenamed:
                machineFields.set(QStringLiteral("model"), QStringLiteral("PC300"));
                directories.save(QStringLiteral("equipment"), machineFields, machine);
                break;
            case Change::companyRenamed:
            case Change::companyAddress: {
                const std::optional<CompanyProfile> profile = a.repos().companies().byId(company);
                ASSERT_TRUE(profile.has_value());
                CompanyProfileDraft draft;
                draft.id = profile->id;
                draft.name = change == Change::companyRenamed ? QStringLiteral("ООО Север-Сервис Плюс") : profile->name;
                draft.inn = profile->inn;
                draft.address = change == Change::companyAddress ? std::optional<QString>(QStringLiteral("г. Тверь, ул. Речная, 7"))
                                                                 : profile->address;
                draft.phone = profile->phone;
                draft.email = profile->email;
                draft.website = profile->website;
                draft.brandPrimaryColor = profile->brandPrimaryColor;
                draft.brandAccentColor = profile->brandAccentColor;
                a.repos().companies().save(draft);
                break;
            }
        }
    }

    QString serverStatus() const {
        const SyncApiClient api(server.baseUrl(), admin.token);
        QString status = QStringLiteral("<none>");
        qint64 cursor = 0;
        for (int page = 0; page < 50; ++page) {
            const PullResponse response = api.pull(cursor);
            for (const PullChange& change : response.changes) {
                if (change.table == QLatin1String("documents") &&
                    change.data.value("id", std::string()) == document.toStdString()) {
                    const Json value = change.data.value("agreement_status", Json());
                    status = value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
                }
            }
            if (!response.hasMore) {
                break;
            }
            cursor = response.nextCursor;
        }
        return status;
    }
};

QString pdfText(const PeerDevice& device, const QString& document) {
    const QString path = documentField(device, document, "pdf_path");
    return path.isEmpty() ? QString()
                          : test::PdfReader::fromFile(device.paths().resolve(path)).allText().simplified();
}

TEST(ApprovalCoversWhatIsPrinted, APrintedDirectoryChangeTakesTheApprovalAwayEverywhereAndNoOtherChangeDoes) {
    const Case cases[] = {
        {"the client renamed", Change::clientRenamed, true, "ООО Ромашка", "ООО Ромашка-Плюс"},
        {"the company renamed", Change::companyRenamed, true, "ООО Север-Сервис", "ООО Север-Сервис Плюс"},
        {"the machine's model changed", Change::machineRenamed, true, "Komatsu PC200", "Komatsu PC300"},
        {"the client's phone changed", Change::clientPhone, false, {}, {}},
        {"the client's comment changed", Change::clientComment, false, {}, {}},
        {"the company's address changed", Change::companyAddress, false, {}, {}},
    };
    for (const Case& item : cases) {
        // A makes the change after the approval reached it, or while the approval was still on its way
        // to it (then A cannot take it away itself: the device it meets over the network and the server do).
        for (const bool approvalSeenByA : {true, false}) {
            SCOPED_TRACE(std::string(item.name) + (approvalSeenByA ? ", approval seen by A" : ", approval unseen by A"));
            ApprovedReport report;
            const QString& document = report.document;
            ASSERT_FALSE(pdfText(report.a, document).contains(QStringLiteral("approved")));
            if (item.printed) {
                ASSERT_TRUE(pdfText(report.a, document).contains(item.printedBefore));
            }
            report.approve();
            report.c.syncNow();
            ASSERT_EQ(documentField(report.c, document, "agreement_status"), "approved");
            if (approvalSeenByA) {
                report.a.syncNow();
                ASSERT_EQ(documentField(report.a, document, "agreement_status"), "approved");
            }

            report.make(item.change);
            const QString expected = item.printed ? QString() : QStringLiteral("approved");
            if (approvalSeenByA) {
                EXPECT_EQ(documentField(report.a, document, "agreement_status"), expected) << "A at once";
            }
            // Over the local network, before either device meets the server again.
            test::exchangeOnLan(report.c, report.a);
            EXPECT_EQ(documentField(report.c, document, "agreement_status"), expected) << "C over the network";

            for (int round = 0; round < 2; ++round) {
                report.a.syncNow();
                report.c.syncNow();
                report.b.syncNow();
            }
            EXPECT_EQ(report.serverStatus(), expected) << "the server";
            for (const auto& [device, name] : {std::pair<const PeerDevice*, const char*>{&report.a, "A"},
                                               {&report.b, "B"},
                                               {&report.c, "C"}}) {
                EXPECT_EQ(documentField(*device, document, "agreement_status"), expected) << name;
                // (The approval itself outdates a defect report's PDF, which prints its agreement: whether a
                // change no PDF prints leaves a PDF current is the next test's.)
                if (item.printed) {
                    EXPECT_EQ(documentField(*device, document, "is_pdf_outdated"), "1") << name;
                }
            }
            if (!item.printed) {
                continue;
            }
            // The next PDF prints the new text and no approval; the document can be sent again.
            report.b.repos().pdfLifecycle().generate(document);
            const QString made = pdfText(report.b, document);
            EXPECT_TRUE(made.contains(item.printedAfter)) << made.toStdString();
            EXPECT_FALSE(made.contains(QStringLiteral("approved"))) << made.toStdString();
            const std::optional<DocumentRecord> record = report.b.repos().documents().byId(document);
            ASSERT_TRUE(record.has_value());
            EXPECT_TRUE(canSendDocumentForApproval(*record, true));
        }
    }
}

// A change of a column no PDF prints neither outdates the PDF of a document printing the row nor keeps the
// document from being sent for approval.
TEST(ApprovalCoversWhatIsPrinted, AChangeNoPdfPrintsLeavesThePdfCurrentAndTheDocumentSendable) {
    LocalSyncServer server;
    const auto admin = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    a.signIn(server, admin);
    b.signIn(server, admin);
    RowMap fields{{"name", QString("ООО Ромашка")}, {"phone", QString("+7 900 000-00-01")}};
    const QString client = a.repos().directories().save(QStringLiteral("clients"), fields);
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    editDocument(a, document, QStringLiteral("client_id"), client);
    a.syncNow();
    a.repos().pdfLifecycle().generate(document);
    a.syncNow();
    b.syncNow();
    for (const auto& [column, value] : {std::pair<const char*, const char*>{"phone", "+7 900 000-00-02"},
                                        {"comment", "Новый"},
                                        {"address", "г. Тверь"},
                                        {"email", "office@example.org"}}) {
        fields.set(QString::fromLatin1(column), QString::fromUtf8(value));
    }
    b.repos().directories().save(QStringLiteral("clients"), fields, client);
    b.syncNow();
    a.syncNow();
    for (PeerDevice* device : {&a, &b}) {
        EXPECT_EQ(documentField(*device, document, "is_pdf_outdated"), "0");
        const std::optional<DocumentRecord> record = device->repos().documents().byId(document);
        ASSERT_TRUE(record.has_value());
        EXPECT_TRUE(canSendDocumentForApproval(*record, true));
    }
    QFuture<ApprovalRequest> sent = a.sync().sendForApproval(document);
    ASSERT_TRUE(test::waitForFuture(sent, 30000));
    EXPECT_EQ(sent.result().status, "pending");
}

// A child row of the approved document (a defect) changed on this device takes the approval away here at
// once, before any sync, whether the row was made here or came from another device, through the change
// recorder itself; the device it meets next over the local network, without the server, learns it from
// this one.
TEST(ApprovalCoversWhatIsPrinted, AChildRowChangedHereTakesTheApprovalAwayHereAtOnce) {
    enum class Edit { edited, removed };
    const struct {
        const char* name;
        bool madeHere;  // the defect was made on A, else on B and received
        Edit edit;
    } cases[] = {
        {"a defect made here, edited", true, Edit::edited},
        {"a defect made on another device, edited", false, Edit::edited},
        {"a defect made here, removed", true, Edit::removed},
        {"a defect made on another device, removed", false, Edit::removed},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        ApprovedReport report;
        const QString& document = report.document;
        PeerDevice& maker = item.madeHere ? report.a : report.b;
        const QString defect = maker.repos().defects().save(document, QStringLiteral("Трещина рамы"), std::nullopt,
                                                            std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        maker.syncNow();
        report.a.syncNow();
        report.a.repos().pdfLifecycle().generate(document);
        report.a.syncNow();
        report.approve();
        report.a.syncNow();
        report.c.syncNow();
        ASSERT_EQ(documentField(report.a, document, "agreement_status"), "approved");
        ASSERT_EQ(documentField(report.c, document, "agreement_status"), "approved");

        // Written and recorded as every writer of a document's rows records them (some, like the defects'
        // editor, also touch the document; the recorder alone must not leave the approval).
        ChangeRecorder recorder(report.a.repos().clock());
        report.a.db()->transaction([&](Transaction& tx) {
            if (item.edit == Edit::edited) {
                tx.execute(QStringLiteral("UPDATE defects SET description = ? WHERE id = ?"),
                           {QStringLiteral("Трещина рамы у кронштейна"), defect});
                recorder.markUpsert(tx, QStringLiteral("defects"), defect);
            } else {
                recorder.markDelete(tx, QStringLiteral("defects"), defect);
            }
        });
        EXPECT_EQ(documentField(report.a, document, "agreement_status"), "") << "A at once";
        report.a.repos().pdfLifecycle().generate(document);
        const QString made = pdfText(report.a, document);
        EXPECT_FALSE(made.contains(QStringLiteral("approved"))) << made.toStdString();

        test::exchangeOnLan(report.c, report.a);
        EXPECT_EQ(documentField(report.c, document, "agreement_status"), "") << "C over the network";
    }
}

// The list of what a PDF prints of its directory rows follows the layouts: a text put into a column the list
// leaves out never reaches the PDF, and one put into a listed text column does (the colours are listed
// for the branding they paint).
TEST(ApprovalCoversWhatIsPrinted, ThePrintedColumnsAreWhatTheLayoutPrints) {
    PeerDevice a{QString()};
    CompanyProfileDraft draft;
    draft.name = QStringLiteral("ООО Север-Сервис");
    draft.makeActive = true;
    const QString company = a.repos().companies().save(draft);
    const QString client =
        a.repos().directories().save(QStringLiteral("clients"), {{"name", QString("ООО Ромашка")}});
    const QString machine = a.repos().directories().save(QStringLiteral("equipment"), {{"model", QString("PC200")}});
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    editDocument(a, document, QStringLiteral("client_id"), client);
    editDocument(a, document, QStringLiteral("equipment_id"), machine);
    const QStringList colours = {"primary_color", "secondary_color", "brand_primary_color", "brand_accent_color",
                                 "header_color", "table_line_color"};
    int marked = 0;
    for (const auto& [table, id] : {std::pair<QString, QString>{"companies", company},
                                    {"clients", client},
                                    {"equipment", machine}}) {
        for (const SqlRow& info :
             a.db()->query(QStringLiteral("SELECT name, type FROM pragma_table_info(?)"), {table})) {
            const QString column = info.text(QStringLiteral("name"));
            if (info.text(QStringLiteral("type")) != QLatin1String("TEXT") || column == QLatin1String("id") ||
                column.endsWith(QLatin1String("_id")) || column.endsWith(QLatin1String("_at")) ||
                column.endsWith(QLatin1String("_path")) || colours.contains(column) ||
                column == QLatin1String("client_type") || column == QLatin1String("logo_type") ||
                column == QLatin1String("blob_status") || column == QLatin1String("blob_key")) {
                continue;
            }
            SCOPED_TRACE((table + "." + column).toStdString());
            const QString mark = QStringLiteral("Отметка%1").arg(++marked);
            const QString before =
                a.db()->queryValue(QStringLiteral("SELECT %1 FROM %2 WHERE id = ?").arg(column, table), {id}).toText();
            a.db()->execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(table, column), {mark, id});
            a.repos().pdfLifecycle().generate(document);
            const bool printed = pdfText(a, document).contains(mark);
            EXPECT_EQ(printed, PdfCurrencyQueue::isPrintedColumn(table, column));
            a.db()->execute(QStringLiteral("UPDATE %1 SET %2 = ? WHERE id = ?").arg(table, column),
                            {before.isEmpty() ? SqlValue() : SqlValue(before), id});
        }
    }
    EXPECT_GT(marked, 20);
    for (const QString& colour : colours) {
        EXPECT_TRUE(PdfCurrencyQueue::isPrintedColumn(QStringLiteral("companies"), colour)) << colour.toStdString();
    }
}

}  // namespace
}  // namespace tobrin
