/*
 * Checks how a document's signer rows are made, filled, signed and removed, and what each step
 * does to the document, the image files and the sync_outbox queue. SignatureRepository is built on
 * the same database, paths and clock as DocumentRepository, and works in both directions with it:
 * missing parties take their names from the document, and saving the document fills empty fields
 * of its signers. The tests act through the two repositories and then read the tables directly.
 * They move the clock by hand between steps, so that a changed timestamp shows which rows were
 * touched.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "../documents/document_test_support.h"
#include "../documents/qstring_printer.h"
#include "core/app_error.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/signature_repository.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

using test::countRows;
using test::outboxOperation;

// The length is 27 bytes: the 8-byte PNG signature and 19 characters of text. It must change
// together with the text. This is no picture that could be decoded; the tests only compare bytes
// and hashes.
const QByteArray kPng("\x89PNG\r\n\x1a\n-signature-strokes-", 27);

class SignatureRepositoryTest : public ::testing::Test {
  protected:
    SignatureRepositoryTest()
        : documents(*t.database, t.paths, t.clock), signatures(*t.database, documents, t.paths, t.clock) {
        documentId = documents.create(DocumentType::defectReport, std::nullopt);
        // Puts later changes at another time than the document's creation, so a touched updated_at
        // can be told from an untouched one.
        t.clock.advanceSeconds(1);
    }

    DatabaseConnection& db() { return *t.connection(); }
    QString documentUpdatedAt() {
        return db().queryValue("SELECT updated_at FROM documents WHERE id = ?", {documentId}).toText();
    }
    // The id must exist, as the result is dereferenced unchecked. Rows of removed signatures can
    // be read too, because removal only sets deleted_at.
    SqlRow row(const QString& id) { return *db().queryOne("SELECT * FROM signatures WHERE id = ?", {id}); }

    // Sends no id, so each call makes a new row, even for a type the document already has. It
    // writes to whatever documentId holds at the moment, which some tests change as they go.
    QString add(const QString& type, const QString& name = "Иванов") {
        SignatureRepository::SaveRequest request;
        request.documentId = documentId;
        request.personName = name;
        request.personPosition = QString("Инженер");
        request.signatureType = type;
        return signatures.save(request);
    }

    QStringList typesOf(const QList<Signature>& list) {
        QStringList types;
        for (const Signature& signature : list) {
            types.append(signature.signatureType);
        }
        return types;
    }

    // Declaration order is construction order: documents needs t, and signatures needs both, so
    // neither may move up.
    test::TestDatabase t;
    DocumentRepository documents;
    SignatureRepository signatures;
    QString documentId;
};

// What the screens and the PDF read of a document without rows: each missing default party as the
// document names it, unsaved; nothing is written.
TEST_F(SignatureRepositoryTest, MissingDefaultPartiesAreShownFromTheDocumentAndNeverWritten) {
    // `existing` are the types added first, `after` the types then listed. A contractor counts as
    // the executor's side, so only the customer is missing; company and client together cover both
    // sides. "Executor" with a capital covers none, so both defaults are added behind it.
    struct Case {
        QStringList existing;
        QStringList after;
    };
    const std::vector<Case> cases = {
        {{}, {"executor", "customer"}},
        {{"contractor"}, {"contractor", "customer"}},
        {{"company", "client"}, {"company", "client"}},
        {{"Executor"}, {"Executor", "executor", "customer"}},  // exact comparison
        {{"owner"}, {"owner", "executor", "customer"}},
    };
    for (const Case& c : cases) {
        documentId = documents.create(DocumentType::inspectionAct, std::nullopt,
                                      {{"employee_name", QString("Петров П.")},
                                       {"employee_position", QString("Механик")},
                                       {"responsible_person_name", QString("Сидоров С.")}});
        for (const QString& type : c.existing) {
            add(type);
            t.clock.advanceSeconds(1);
        }
        // Counted after the rows above were added, so any difference later can only come from
        // listWithDefaults().
        const qint64 rows = countRows(db(), "SELECT COUNT(*) FROM signatures");
        const qint64 queued = countRows(db(), "SELECT COUNT(*) FROM sync_outbox");
        const QList<Signature> shown = signatures.listWithDefaults(documentId);
        EXPECT_EQ(typesOf(shown), c.after) << c.existing.join(',').toStdString();
        // Defaults follow the stored rows, so this starts at the first unsaved one. With
        // {"contractor"} it checks index 1 alone; with {"company", "client"} there is nothing to
        // check. An empty id marks a party that has no row.
        for (qsizetype i = c.existing.size(); i < shown.size(); ++i) {
            EXPECT_TRUE(shown[i].id.isEmpty());
            EXPECT_EQ(shown[i].personName, shown[i].signatureType == "executor" ? "Петров П." : "Сидоров С.");
        }
        EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures"), rows);
        EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox"), queued);
    }

    // A work order is signed for the executor by its service mechanic, not its employee.
    const QString order = documents.create(DocumentType::workOrder, std::nullopt,
                                           {{"employee_name", QString("Петров П.")},
                                            {"work_order_service_mechanic_name", QString("Механиков М.")},
                                            {"responsible_person_name", QString("Клиентов К.")},
                                            {"responsible_person_position", QString("Директор")}});
    const QList<Signature> parties = signatures.listWithDefaults(order);
    ASSERT_EQ(parties.size(), 2);
    EXPECT_EQ(parties[0].personName, QString("Механиков М."));
    EXPECT_EQ(parties[1].personName, QString("Клиентов К."));
    EXPECT_EQ(parties[1].personPosition, QString("Директор"));
    // An unknown document gives an empty list here, whereas ensureDefaultParty() throws for it.
    EXPECT_TRUE(signatures.listWithDefaults("no-such-document").isEmpty());
}

TEST_F(SignatureRepositoryTest, APartyTheUserOpensIsMadeOnceFromTheDocumentWithoutTouchingIt) {
    documents.autosave(documentId, {{"responsible_person_name", QString("Сидоров С.")},
                                    {"responsible_person_position", QString("Начальник участка")}});
    t.clock.advanceSeconds(1);
    // Taken after the clock has moved on from the autosave, so if making the signer touched the
    // document, the time read below would differ from this one.
    const QString before = documentUpdatedAt();
    const QString customer = signatures.ensureDefaultParty(documentId, "customer");
    const Signature stored = *signatures.byId(customer);
    EXPECT_EQ(stored.signatureType, QString("customer"));
    EXPECT_EQ(stored.personName, QString("Сидоров С."));
    EXPECT_EQ(stored.personPosition, QString("Начальник участка"));
    EXPECT_EQ(outboxOperation(db(), "signatures", customer), QString("upsert"));
    EXPECT_EQ(documentUpdatedAt(), before);
    EXPECT_EQ(signatures.ensureDefaultParty(documentId, "customer"), customer);  // a second tap
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures"), 1);

    // A row of the side that came meanwhile is the one opened.
    const QString contractor = add("contractor");
    // Asking for the executor returns the contractor's row, as that type already fills the
    // executor's side.
    EXPECT_EQ(signatures.ensureDefaultParty(documentId, "executor"), contractor);
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures"), 2);

    EXPECT_THROW(signatures.ensureDefaultParty(documentId, "owner"), ArgumentError);
    documents.remove(documentId);
    EXPECT_THROW(signatures.ensureDefaultParty(documentId, "executor"), StateError);
    EXPECT_THROW(signatures.ensureDefaultParty("no-such-document", "executor"), StateError);
    // Removing the document marked its two signer rows as deleted but kept them, and none of the
    // three refused calls added a row.
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures WHERE deleted_at IS NULL"), 0);
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures"), 2);
}

// The executor and the customer named on the document later reach its signer rows, in the transaction of
// that save, but only where a row's own field is still empty.
TEST_F(SignatureRepositoryTest, NamesSavedOnTheDocumentFillOnlyEmptySignerFields) {
    struct Case {
        const char* name;
        DocumentType type;
        RowMap saved;
        // the customer row before the save (name, position); the executor row starts empty
        QString customerName;
        std::optional<QString> customerPosition;
        QStringList executorAfter;  // name, position ("" for none)
        QStringList customerAfter;
    };
    const std::vector<Case> cases = {
        {"an empty customer takes the responsible person", DocumentType::defectReport,
         {{"responsible_person_name", QString("Сидоров С.")}, {"responsible_person_position", QString("Директор")}},
         "", std::nullopt, {"", ""}, {"Сидоров С.", "Директор"}},
        {"a typed name is never replaced", DocumentType::defectReport,
         {{"responsible_person_name", QString("Сидоров С.")}, {"responsible_person_position", QString("Директор")}},
         "Иванов И.", std::nullopt, {"", ""}, {"Иванов И.", ""}},
        {"the same person only gets the position the row lacks", DocumentType::inspectionAct,
         {{"responsible_person_name", QString("Сидоров С.")}, {"responsible_person_position", QString("Директор")}},
         "Сидоров С.", std::nullopt, {"", ""}, {"Сидоров С.", "Директор"}},
        {"a typed position is never replaced", DocumentType::inspectionAct,
         {{"responsible_person_name", QString("Сидоров С.")}, {"responsible_person_position", QString("Директор")}},
         "", QString("Прораб"), {"", ""}, {"Сидоров С.", "Прораб"}},
        {"a report's executor is its employee", DocumentType::defectReport,
         {{"employee_name", QString("Петров П.")}, {"employee_position", QString("Мастер")}}, "", std::nullopt,
         {"Петров П.", "Мастер"}, {"", ""}},
        {"a work order's executor is its mechanic, not its employee", DocumentType::workOrder,
         {{"employee_name", QString("Петров П.")}}, "", std::nullopt, {"", ""}, {"", ""}},
        {"a work completion act's executor is its mechanic", DocumentType::workCompletionAct,
         {{"work_order_service_mechanic_name", QString("Механиков М.")}}, "", std::nullopt, {"Механиков М.", ""},
         {"", ""}},
        {"an empty name fills nothing", DocumentType::defectReport,
         {{"responsible_person_name", QString("  ")}, {"responsible_person_position", QString("Директор")}}, "",
         std::nullopt, {"", ""}, {"", ""}},
    };
    // Reads documentId when called, so it follows the document of the current case. NULL and ""
    // both come back as "", which is why the expected lists write "" for none.
    const auto fields = [&](const QString& party) {
        const SqlRow signer = *db().queryOne(
            "SELECT person_name, person_position FROM signatures WHERE document_id = ? AND signature_type = ? "
            "AND deleted_at IS NULL",
            {documentId, party});
        return QStringList{signer.textOr("person_name", ""), signer.textOr("person_position", "")};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        documentId = documents.create(c.type, std::nullopt);
        add("executor", "");
        // add() always writes a position, so it is cleared here to leave the executor empty. The
        // statement has no WHERE and also hits the rows of earlier cases, which are not read
        // again.
        db().execute("UPDATE signatures SET person_position = NULL");
        const QString customer = add("customer", c.customerName);
        db().execute("UPDATE signatures SET person_position = ? WHERE id = ?", {c.customerPosition, customer});
        // The setup above queued its own changes. They are dropped so that the count below covers
        // the autosave alone.
        db().execute("DELETE FROM sync_outbox");
        t.clock.advanceSeconds(1);
        ASSERT_TRUE(documents.autosave(documentId, c.saved));
        EXPECT_EQ(fields("executor"), c.executorAfter);
        EXPECT_EQ(fields("customer"), c.customerAfter);
        // a filled row goes to the other devices like any edit; an untouched one does not
        const bool customerChanged =
            c.customerAfter != QStringList{c.customerName, c.customerPosition.value_or("")};
        EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'signatures' AND "
                                  "entity_id = ?",
                            {customer}),
                  customerChanged ? 1 : 0);
    }

    // The fill belongs to the save: when it cannot be written, nothing of the save is.
    documentId = documents.create(DocumentType::defectReport, std::nullopt);
    add("customer", "");
    // Makes the database refuse the signer update but not the one on documents. The name must then
    // be missing from the document too, which shows that both belong to one transaction.
    db().execute("CREATE TRIGGER refuse_signer_edits BEFORE UPDATE ON signatures BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_ANY_THROW(documents.autosave(documentId, {{"responsible_person_name", QString("Сидоров С.")}}));
    EXPECT_TRUE(db().queryOne("SELECT responsible_person_name FROM documents WHERE id = ?", {documentId})
                    ->isNull("responsible_person_name"));
}

TEST_F(SignatureRepositoryTest, AnImageIsStoredAndCleared) {
    const QString id = add("executor");
    const QString before = documentUpdatedAt();
    t.clock.advanceSeconds(5);
    signatures.saveImage(id, kPng);

    const Signature signed_ = *signatures.byId(id);
    ASSERT_TRUE(signed_.signatureImagePath);
    // byId() gives an absolute path, while the column keeps a relative one, as the isAbsolutePath
    // check below shows.
    EXPECT_EQ(QFileInfo(*signed_.signatureImagePath).absolutePath(),
              t.paths.root() + "/documents/" + documentId + "/signatures");
    QFile file(*signed_.signatureImagePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kPng);
    EXPECT_EQ(signed_.signedAt, t.clock.now());
    EXPECT_EQ(signed_.contentHash, sha256OfBytes(kPng));
    EXPECT_FALSE(QDir::isAbsolutePath(row(id).text("signature_image_path")));
    // Unlike opening a default party, signing counts as a change of the document itself.
    EXPECT_NE(documentUpdatedAt(), before);

    t.clock.advanceSeconds(5);
    signatures.clearImage(id);
    const Signature cleared = *signatures.byId(id);
    EXPECT_EQ(cleared.signatureImagePath, std::nullopt);
    EXPECT_EQ(cleared.signedAt, std::nullopt);
    EXPECT_EQ(cleared.contentHash, std::nullopt);
    EXPECT_EQ(cleared.updatedAt, t.clock.now());
    // The path comes from the copy read before the clearing, since the cleared row no longer has
    // one.
    EXPECT_FALSE(QFileInfo::exists(*signed_.signatureImagePath));
    EXPECT_EQ(outboxOperation(db(), "signatures", id), QString("upsert"));

    signatures.clearImage("unknown");  // nothing to do
    EXPECT_THROW(signatures.saveImage("unknown", kPng), StateError);
    // Hidden files are listed as well, so a leftover of the cleared image or of the refused save
    // would show under any name.
    EXPECT_TRUE(QDir(t.paths.root() + "/documents/" + documentId + "/signatures")
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST_F(SignatureRepositoryTest, TwoExecutorsKeepSeparateFiles) {
    const QString first = add("executor", "Первый");
    const QString second = add("executor", "Второй");
    // Both rows have the same type, so the type alone cannot name the file. Different bytes reveal
    // it if the second save overwrites the first.
    const QByteArray otherPng = kPng + "second";
    signatures.saveImage(first, kPng);
    signatures.saveImage(second, otherPng);
    const QString firstPath = *signatures.byId(first)->signatureImagePath;
    const QString secondPath = *signatures.byId(second)->signatureImagePath;
    EXPECT_NE(firstPath, secondPath);

    QFile firstFile(firstPath);
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(firstFile.readAll(), kPng);

    // Removal deletes the image file but keeps the row with deleted_at set, queues a "delete" and
    // leaves the other executor as it was.
    signatures.remove(documentId, second);
    EXPECT_TRUE(QFileInfo::exists(firstPath));
    EXPECT_FALSE(QFileInfo::exists(secondPath));
    EXPECT_FALSE(row(second).isNull("deleted_at"));
    EXPECT_EQ(outboxOperation(db(), "signatures", second), QString("delete"));
    EXPECT_EQ(signatures.list(documentId).size(), 1);
}

TEST_F(SignatureRepositoryTest, SavesKeepImageAndSyncColumnsOfTheStoredRow) {
    const QString id = add("customer");
    signatures.saveImage(id, kPng);
    // Sets by hand the columns that SaveRequest is not given here, so that a save which rewrote
    // the whole row would lose them.
    db().execute(
        "UPDATE signatures SET org_id = 'org-1', server_rev = 9, created_by_user_id = 'u1', "
        "blob_status = 'uploaded', blob_key = 'key-1', last_synced_at = '2026-03-01T11:00:00.000' WHERE id = "
        "?",
        {id});
    const Signature before = *signatures.byId(id);

    t.clock.advanceSeconds(3);
    SignatureRepository::SaveRequest edit;
    edit.documentId = documentId;
    edit.personName = "Новое имя";
    edit.signatureType = "customer";
    edit.id = id;
    signatures.save(edit);

    const Signature after = *signatures.byId(id);
    EXPECT_EQ(after.personName, QString("Новое имя"));
    // The request names no position, and save() takes that as none: the stored "Инженер" is
    // cleared, not kept. Image, hash and creation time are not part of the request and stay.
    EXPECT_EQ(after.personPosition, std::nullopt);
    EXPECT_EQ(after.signatureImagePath, before.signatureImagePath);
    EXPECT_EQ(after.signedAt, before.signedAt);
    EXPECT_EQ(after.contentHash, before.contentHash);
    EXPECT_EQ(after.createdAt, before.createdAt);
    EXPECT_EQ(after.updatedAt, t.clock.now());
    SqlRow stored = row(id);
    EXPECT_EQ(stored.text("org_id"), QString("org-1"));
    EXPECT_EQ(stored.int64("server_rev"), 9);
    EXPECT_EQ(stored.text("created_by_user_id"), QString("u1"));
    EXPECT_EQ(stored.text("blob_status"), QString("uploaded"));
    EXPECT_EQ(stored.text("blob_key"), QString("key-1"));
    EXPECT_EQ(stored.text("last_synced_at"), QString("2026-03-01T11:00:00.000"));

    // A new picture is a file the server does not have yet.
    signatures.saveImage(id, kPng + "redrawn");
    stored = row(id);
    EXPECT_EQ(stored.text("blob_status"), QString("local"));
    EXPECT_EQ(stored.text("org_id"), QString("org-1"));
}

TEST_F(SignatureRepositoryTest, UnsafeIdsAndPartiesStayInsideTheSignatureFolder) {
    SignatureRepository::SaveRequest request;
    request.documentId = documentId;
    request.personName = "X";
    // Both the type and the id carry "../", so the check holds whichever of them the file name is
    // built from. The id belongs to no row yet, and save() makes one for it.
    request.signatureType = "../../../../escape";
    request.id = QString("../evil id");
    const QString id = signatures.save(request);
    signatures.saveImage(id, kPng);
    const QString path = *signatures.byId(id)->signatureImagePath;
    // The parent folder must be exactly the document's signatures folder, so no part of the type
    // or id may act as a directory step.
    EXPECT_EQ(QFileInfo(path).absolutePath(), t.paths.root() + "/documents/" + documentId + "/signatures")
        << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
}  // namespace tobrin
