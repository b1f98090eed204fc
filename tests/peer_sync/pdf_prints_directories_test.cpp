// A PDF prints names and details it takes from the directories (the company, the client) besides the rows
// of its document (a defect's text). Once any of them changes after the PDF was made, the PDF reads out of
// date on every device: the one where the change was made (at once), one that gets it from the server and
// one that gets it from that device over the local network. Made again, it reads current everywhere. The
// PDFs are read back: a PDF reads current exactly while it prints what the device holds.

#include "peer_sync_fixture.h"

#include "core/database/pdf_currency_queue.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/pdf_printed_state.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/sync/application/document_pdf_linker.h"
#include "support/pdf_reader.h"

namespace tobrin {
namespace {

using test::documentField;
using test::editDocument;
using test::PeerDevice;

struct PdfState {
    bool outdated = false;
    QString printed;  // the text of the linked PDF, empty when none is linked here
};

PdfState pdfStateOn(const PeerDevice& device, const QString& document) {
    PdfState state;
    state.outdated =
        device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ?"), {document}) == 1;
    const QString path = documentField(device, document, "pdf_path");
    if (!path.isEmpty()) {
        // The layout wraps long lines: compared without line breaks and runs of spaces.
        state.printed = test::PdfReader::fromFile(device.paths().resolve(path)).allText().simplified();
    }
    return state;
}

enum class Change { companyRenamed, clientRenamed, defectEdited };

// What the change is about, as `device` holds it now.
QString heldOn(const PeerDevice& device, const QString& document, Change change) {
    switch (change) {
        case Change::companyRenamed:
            return device.db()
                ->queryValue(QStringLiteral("SELECT c.name FROM companies c JOIN documents d ON d.company_id = c.id "
                                            "WHERE d.id = ?"),
                             {document})
                .toText();
        case Change::clientRenamed:
            return device.db()
                ->queryValue(QStringLiteral("SELECT c.name FROM clients c JOIN documents d ON d.client_id = c.id "
                                            "WHERE d.id = ?"),
                             {document})
                .toText();
        case Change::defectEdited:
            return device.db()
                ->queryValue(QStringLiteral("SELECT description FROM defects WHERE document_id = ? AND "
                                            "deleted_at IS NULL"),
                             {document})
                .toText();
    }
    return {};
}

// The PDF reads current exactly when it prints what the device holds.
void expectTruthful(const PeerDevice& device, const QString& document, Change change, const char* name) {
    SCOPED_TRACE(name);
    const PdfState state = pdfStateOn(device, document);
    ASSERT_FALSE(state.printed.isEmpty());
    const QString held = heldOn(device, document, change);
    ASSERT_FALSE(held.isEmpty());
    EXPECT_EQ(state.outdated, !state.printed.contains(held.simplified())) << "holds «" << held.toStdString() << "»";
}

TEST(PdfPrintsDirectories, AChangeOfWhatThePdfPrintsReadsOutdatedOnEveryDevice) {
    const struct {
        const char* name;
        Change change;
    } cases[] = {
        {"the company renamed", Change::companyRenamed},
        {"the client renamed", Change::clientRenamed},
        {"a defect's text edited", Change::defectEdited},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        test::LocalSyncServer server;
        const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
        PeerDevice a{QString()};
        PeerDevice b{QString()};
        PeerDevice c{QString()};
        a.signIn(server, account);
        b.signIn(server, account);
        c.signIn(server, account);
        CompanyProfileDraft company;
        company.name = QStringLiteral("ООО Север");
        company.makeActive = true;
        a.repos().companies().save(company);
        const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
        ASSERT_FALSE(documentField(a, document, "company_id").isEmpty());
        RowMap client;
        client.set(QStringLiteral("name"), QStringLiteral("ООО Заказчик"));
        const QString clientId = a.repos().directories().save(QStringLiteral("clients"), client);
        editDocument(a, document, QStringLiteral("client_id"), clientId);
        const QString defect = a.repos().defects().save(document, QStringLiteral("Трещина рамы"), std::nullopt,
                                                        std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        a.syncNow();  // numbered by the server first: a PDF made before would print a provisional number
        a.repos().pdfLifecycle().generate(document);
        a.syncNow();
        b.syncNow();
        test::exchangeOnLan(b, c);
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "C"}}) {
            expectTruthful(*device, document, item.change, name);
            EXPECT_FALSE(pdfStateOn(*device, document).outdated) << name;
        }

        switch (item.change) {
            case Change::companyRenamed: {
                const std::optional<CompanyProfile> profile =
                    a.repos().companies().byId(documentField(a, document, "company_id"));
                ASSERT_TRUE(profile.has_value());
                CompanyProfileDraft draft;
                draft.id = profile->id;
                draft.name = QStringLiteral("ООО Север-Сервис");
                draft.inn = profile->inn;
                draft.address = profile->address;
                draft.phone = profile->phone;
                draft.email = profile->email;
                draft.website = profile->website;
                draft.brandPrimaryColor = profile->brandPrimaryColor;
                draft.brandAccentColor = profile->brandAccentColor;
                a.repos().companies().save(draft);
                break;
            }
            case Change::clientRenamed:
                client.set(QStringLiteral("name"), QStringLiteral("ООО Заказчик-Плюс"));
                a.repos().directories().save(QStringLiteral("clients"), client, clientId);
                break;
            case Change::defectEdited:
                a.repos().defects().save(document, QStringLiteral("Трещина рамы у кронштейна"), std::nullopt,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, defect);
                break;
        }
        // At once where it was made, before any sync.
        expectTruthful(a, document, item.change, "A at once");
        EXPECT_TRUE(pdfStateOn(a, document).outdated) << "A at once";

        a.syncNow();
        b.syncNow();
        test::exchangeOnLan(b, c);
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "C"}}) {
            expectTruthful(*device, document, item.change, name);
            EXPECT_TRUE(pdfStateOn(*device, document).outdated) << name;
        }

        // Made again: current on every device.
        a.repos().pdfLifecycle().generate(document);
        a.syncNow();
        b.syncNow();
        test::exchangeOnLan(b, c);
        for (const auto& [device, name] :
             {std::pair<const PeerDevice*, const char*>{&a, "A"}, {&b, "B"}, {&c, "C"}}) {
            expectTruthful(*device, document, item.change, name);
            EXPECT_FALSE(pdfStateOn(*device, document).outdated) << name;
        }
    }
}

// The PDF pass judges only the documents something changed for, and what it says is what judging every
// document from scratch says: after a client renamed and renamed back, a child row edited, rows received
// from another device and deletions.
TEST(PdfPrintsDirectories, TheCurrencyJudgedForWhatChangedIsTheCurrencyJudgedFromScratch) {
    test::LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    PeerDevice a{QString()};
    PeerDevice b{QString()};
    a.signIn(server, account);
    b.signIn(server, account);
    DirectoryRepository& directories = a.repos().directories();
    const auto saveRow = [&](const QString& table, const QString& column, const QString& value) {
        RowMap row;
        row.set(column, value);
        return directories.save(table, row);
    };
    const QString clientX = saveRow(QStringLiteral("clients"), QStringLiteral("name"), QStringLiteral("ООО Икс"));
    const QString clientY = saveRow(QStringLiteral("clients"), QStringLiteral("name"), QStringLiteral("ООО Игрек"));
    const QString machine = saveRow(QStringLiteral("equipment"), QStringLiteral("brand"), QStringLiteral("Komatsu"));
    QStringList documents;
    for (int i = 0; i < 5; ++i) {
        documents << a.repos().documentCreation().create(DocumentType::defectReport);
        a.repos().defects().save(documents.last(), QStringLiteral("Дефект %1").arg(i), std::nullopt, std::nullopt,
                                 std::nullopt, std::nullopt, std::nullopt);
    }
    editDocument(a, documents[0], QStringLiteral("client_id"), clientX);
    editDocument(a, documents[1], QStringLiteral("client_id"), clientY);
    editDocument(a, documents[2], QStringLiteral("equipment_id"), machine);
    // A work-order customer set decides over the client: the document does not print client X.
    editDocument(a, documents[3], QStringLiteral("client_id"), clientX);
    editDocument(a, documents[3], QStringLiteral("work_order_customer_id"), clientY);
    a.syncNow();  // numbered by the server first: a PDF made before would print a provisional number
    for (const QString& document : documents) {
        a.repos().pdfLifecycle().generate(document);
    }
    a.syncNow();
    b.syncNow();

    const auto queued = [](const PeerDevice& device) {
        return device.db()->withLease([](SqlSession& session) { return PdfCurrencyQueue::pending(session); });
    };
    const auto outdatedOf = [&](const PeerDevice& device) {
        QStringList flags;
        for (const QString& document : documents) {
            flags << documentField(device, document, "is_pdf_outdated");
        }
        return flags;
    };
    // Every document judged again from scratch gives what the pass left.
    const auto expectJudgedFromScratch = [&](PeerDevice& device, const char* name) {
        SCOPED_TRACE(name);
        linkPdfsFor(device.core->database(), device.paths());
        EXPECT_TRUE(queued(device).empty());
        const QStringList judged = outdatedOf(device);
        device.db()->execute(QStringLiteral("INSERT OR IGNORE INTO pdf_currency_queue (document_id) "
                                            "SELECT id FROM documents"));
        linkPdfsFor(device.core->database(), device.paths());
        EXPECT_EQ(outdatedOf(device), judged);
        return judged;
    };
    const auto expectOutdated = [&](PeerDevice& device, const QStringList& expected, const char* name) {
        EXPECT_EQ(expectJudgedFromScratch(device, name), expected) << name;
    };
    expectOutdated(a, {"0", "0", "0", "0", "0"}, "A after the first sync");
    expectOutdated(b, {"0", "0", "0", "0", "0"}, "B after the first sync");

    // B renames client X: only the document that prints it is queued where the row arrives.
    test::editClient(b, clientX, QStringLiteral("ООО Икс-Плюс"));
    EXPECT_EQ(queued(b), std::vector<QString>{documents[0]});
    b.syncNow();
    a.repos().defects().save(documents[1], QStringLiteral("Дефект 1, уточнён"), std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt,
                             a.repos().defects().list(documents[1]).front().id);
    a.syncNow();
    expectOutdated(a, {"1", "1", "0", "0", "0"}, "A: client X renamed there, a defect edited here");
    b.syncNow();
    expectOutdated(b, {"1", "1", "0", "0", "0"}, "B: client X renamed here, the defect received");

    // Renamed back on A: document 0 prints it again.
    test::editClient(a, clientX, QStringLiteral("ООО Икс"));
    a.syncNow();
    b.syncNow();
    expectOutdated(a, {"0", "1", "0", "0", "0"}, "A: client X renamed back");
    expectOutdated(b, {"0", "1", "0", "0", "0"}, "B: client X renamed back there");

    // Deletions on B: the machine (no longer printed) and document 4's defect.
    b.repos().directories().remove(QStringLiteral("equipment"), machine);
    b.repos().defects().remove(documents[4], b.repos().defects().list(documents[4]).front().id);
    b.syncNow();
    a.syncNow();
    expectOutdated(a, {"0", "1", "1", "0", "1"}, "A: the machine and a defect deleted there");
    expectOutdated(b, {"0", "1", "1", "0", "1"}, "B: the machine and a defect deleted here");
}


// A PDF whose row holds the printed state an earlier version recorded (the document and its rows, without
// the directory rows) keeps reading current after the upgrade while the document is unchanged; a change of
// the document, or of a directory row it prints, makes it out of date and no later pass takes that back.
TEST(PdfPrintsDirectories, APdfRecordedByAnEarlierVersionIsJudgedByWhatItRecorded) {
    PeerDevice a{QString()};
    RowMap client;
    client.set(QStringLiteral("name"), QStringLiteral("ООО Заказчик"));
    const QString clientId = a.repos().directories().save(QStringLiteral("clients"), client);
    QStringList documents;
    for (int i = 0; i < 2; ++i) {
        documents << a.repos().documentCreation().create(DocumentType::defectReport);
        editDocument(a, documents.last(), QStringLiteral("client_id"), clientId);
        a.repos().pdfLifecycle().generate(documents.last());
    }
    const auto recordAsBefore = [&] {
        for (const QString& document : documents) {
            const QString earlier = a.db()->withLease(
                [&](SqlSession& session) { return printedContentStateOf(session, document); });
            a.db()->execute(QStringLiteral("UPDATE generated_files SET printed_state = ? WHERE document_id = ?"),
                            {earlier, document});
        }
        a.db()->execute(QStringLiteral("INSERT OR IGNORE INTO pdf_currency_queue (document_id) SELECT id FROM "
                                       "documents"));
    };
    const auto outdated = [&] {
        linkPdfsFor(a.core->database(), a.paths());
        return QStringList{documentField(a, documents[0], "is_pdf_outdated"),
                           documentField(a, documents[1], "is_pdf_outdated")};
    };
    recordAsBefore();
    EXPECT_EQ(outdated(), (QStringList{"0", "0"}));

    test::editClient(a, clientId, QStringLiteral("ООО Заказчик-Плюс"));
    EXPECT_EQ(outdated(), (QStringList{"1", "1"}));
    EXPECT_EQ(outdated(), (QStringList{"1", "1"})) << "judged again";

    // Made again by this version: its state covers the client; the other PDF's content changes too.
    a.repos().pdfLifecycle().generate(documents[0]);
    editDocument(a, documents[1], QStringLiteral("conclusion"), QStringLiteral("Требуется ремонт"));
    EXPECT_EQ(outdated(), (QStringList{"0", "1"}));
}

}  // namespace
}  // namespace tobrin
