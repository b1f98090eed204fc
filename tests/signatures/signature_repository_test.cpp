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

const QByteArray kPng("\x89PNG\r\n\x1a\n-signature-strokes-", 27);

class SignatureRepositoryTest : public ::testing::Test {
  protected:
    SignatureRepositoryTest()
        : documents(*t.database, t.paths, t.clock), signatures(*t.database, documents, t.paths, t.clock) {
        documentId = documents.create(DocumentType::defectReport, std::nullopt);
        t.clock.advanceSeconds(1);
    }

    DatabaseConnection& db() { return *t.connection(); }
    QString documentUpdatedAt() {
        return db().queryValue("SELECT updated_at FROM documents WHERE id = ?", {documentId}).toText();
    }
    SqlRow row(const QString& id) { return *db().queryOne("SELECT * FROM signatures WHERE id = ?", {id}); }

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

    test::TestDatabase t;
    DocumentRepository documents;
    SignatureRepository signatures;
    QString documentId;
};

TEST_F(SignatureRepositoryTest, DefaultPartiesAreCreatedOnceWithoutTouchingTheDocument) {
    const QString before = documentUpdatedAt();
    const QList<Signature> created =
        signatures.ensureDefaultSignatures(documentId, QString("Петров П."), QString("Механик"),
                                           QString("Сидоров С."), QString("Начальник участка"));
    ASSERT_EQ(created.size(), 2);
    EXPECT_EQ(typesOf(created), QStringList({"executor", "customer"}));
    EXPECT_EQ(created[0].personName, QString("Петров П."));
    EXPECT_EQ(created[0].personPosition, QString("Механик"));
    EXPECT_EQ(created[1].personName, QString("Сидоров С."));
    EXPECT_EQ(created[1].signatureImagePath, std::nullopt);
    EXPECT_EQ(created[1].signedAt, std::nullopt);
    EXPECT_EQ(outboxOperation(db(), "signatures", created[0].id), QString("upsert"));
    EXPECT_EQ(documentUpdatedAt(), before);

    EXPECT_EQ(signatures.ensureDefaultSignatures(documentId, QString("X"), std::nullopt, QString("Y"),
                                                 std::nullopt),
              created);
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures"), 2);
}

TEST_F(SignatureRepositoryTest, AliasesCountAsPresentParties) {
    struct Case {
        QStringList existing;
        QStringList after;
    };
    const std::vector<Case> cases = {
        {{"contractor"}, {"contractor", "customer"}},
        {{"company", "client"}, {"company", "client"}},
        {{"Executor"}, {"Executor", "executor", "customer"}},  // exact comparison
        {{"owner"}, {"owner", "executor", "customer"}},
    };
    for (const Case& c : cases) {
        documentId = documents.create(DocumentType::inspectionAct, std::nullopt);
        for (const QString& type : c.existing) {
            add(type);
            t.clock.advanceSeconds(1);
        }
        EXPECT_EQ(typesOf(signatures.ensureDefaultSignatures(documentId, std::nullopt, std::nullopt,
                                                             std::nullopt, std::nullopt)),
                  c.after)
            << c.existing.join(',').toStdString();
    }
}

TEST_F(SignatureRepositoryTest, WorkOrderPartiesComeFromTheMechanicAndTheResponsiblePerson) {
    const QString order = documents.create(DocumentType::workOrder, std::nullopt,
                                           {{"responsible_person_name", QString("Клиентов К.")},
                                            {"responsible_person_position", QString("Директор")}});
    const QList<Signature> list = signatures.ensureWorkOrderSignatures(order);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].signatureType, QString("executor"));
    EXPECT_EQ(list[0].personName, QString(""));  // no service mechanic
    EXPECT_EQ(list[1].personName, QString("Клиентов К."));
    EXPECT_EQ(list[1].personPosition, QString("Директор"));

    EXPECT_TRUE(signatures.ensureWorkOrderSignatures("no-such-document").isEmpty());
    EXPECT_EQ(countRows(db(), "SELECT COUNT(*) FROM signatures WHERE document_id = 'no-such-document'"), 0);
}

TEST_F(SignatureRepositoryTest, AnImageIsStoredAndCleared) {
    const QString id = add("executor");
    const QString before = documentUpdatedAt();
    t.clock.advanceSeconds(5);
    signatures.saveImage(id, kPng);

    const Signature signed_ = *signatures.byId(id);
    ASSERT_TRUE(signed_.signatureImagePath);
    EXPECT_EQ(QFileInfo(*signed_.signatureImagePath).absolutePath(),
              t.paths.root() + "/documents/" + documentId + "/signatures");
    QFile file(*signed_.signatureImagePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), kPng);
    EXPECT_EQ(signed_.signedAt, t.clock.now());
    EXPECT_EQ(signed_.contentHash, sha256OfBytes(kPng));
    EXPECT_FALSE(QDir::isAbsolutePath(row(id).text("signature_image_path")));
    EXPECT_NE(documentUpdatedAt(), before);

    t.clock.advanceSeconds(5);
    signatures.clearImage(id);
    const Signature cleared = *signatures.byId(id);
    EXPECT_EQ(cleared.signatureImagePath, std::nullopt);
    EXPECT_EQ(cleared.signedAt, std::nullopt);
    EXPECT_EQ(cleared.contentHash, std::nullopt);
    EXPECT_EQ(cleared.updatedAt, t.clock.now());
    EXPECT_FALSE(QFileInfo::exists(*signed_.signatureImagePath));
    EXPECT_EQ(outboxOperation(db(), "signatures", id), QString("upsert"));

    signatures.clearImage("unknown");  // nothing to do
    EXPECT_THROW(signatures.saveImage("unknown", kPng), StateError);
    EXPECT_TRUE(QDir(t.paths.root() + "/documents/" + documentId + "/signatures")
                    .entryList(QDir::Files | QDir::Hidden)
                    .isEmpty());
}

TEST_F(SignatureRepositoryTest, TwoExecutorsKeepSeparateFiles) {
    const QString first = add("executor", "Первый");
    const QString second = add("executor", "Второй");
    const QByteArray otherPng = kPng + "second";
    signatures.saveImage(first, kPng);
    signatures.saveImage(second, otherPng);
    const QString firstPath = *signatures.byId(first)->signatureImagePath;
    const QString secondPath = *signatures.byId(second)->signatureImagePath;
    EXPECT_NE(firstPath, secondPath);

    QFile firstFile(firstPath);
    ASSERT_TRUE(firstFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(firstFile.readAll(), kPng);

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
    request.signatureType = "../../../../escape";
    request.id = QString("../evil id");
    const QString id = signatures.save(request);
    signatures.saveImage(id, kPng);
    const QString path = *signatures.byId(id)->signatureImagePath;
    EXPECT_EQ(QFileInfo(path).absolutePath(), t.paths.root() + "/documents/" + documentId + "/signatures")
        << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path));
}

}  // namespace
}  // namespace tobrin
