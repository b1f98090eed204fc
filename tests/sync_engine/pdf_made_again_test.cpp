// A PDF printed with a provisional number, made again once the server has numbered the document: every
// device that holds the new PDF shows it current, holds the same PDF rows, and has nothing left to send.

#include "core/database/database_connection.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "support/pdf_reader.h"
#include "sync_engine_fixture.h"

namespace tobrin {
namespace {

using test::documentField;
using test::LocalSyncServer;
using test::SyncDevice;

qint64 outdated(const SyncDevice& device, const QString& document) {
    return device.count(QStringLiteral("SELECT is_pdf_outdated FROM documents WHERE id = ?"), {document});
}

TEST(PdfMadeAgain, ThePdfMadeAgainWithTheServersNumberIsCurrentOnEveryDevice) {
    LocalSyncServer server;
    const auto account = server.registerOrganisation("ООО Север", "admin@example.org");
    SyncDevice a;
    SyncDevice b;
    a.signIn(server, account);
    b.signIn(server, account);
    // B's report takes the organisation's first number, so A's report, printed offline, printed another.
    b.repos().documentCreation().create(DocumentType::defectReport);
    b.syncNow();
    const QString document = a.repos().documentCreation().create(DocumentType::defectReport);
    a.repos().pdfLifecycle().generate(document);
    const QString provisional = documentField(a, document, "document_number");
    a.syncNow();
    b.syncNow();
    const QString number = documentField(a, document, "document_number");
    ASSERT_NE(number, provisional);
    ASSERT_EQ(outdated(a, document), 1) << "the first PDF printed a number the document no longer has";

    a.repos().pdfLifecycle().generate(document);
    for (int round = 0; round < 2; ++round) {
        a.syncNow();
        b.syncNow();
    }

    for (const SyncDevice* device : {&a, &b}) {
        SCOPED_TRACE(device == &a ? "A" : "B");
        EXPECT_EQ(outdated(*device, document), 0);
        EXPECT_EQ(device->outboxCount(), 0);
        EXPECT_EQ(
            device->count("SELECT COUNT(*) FROM generated_files WHERE document_id = ? AND is_actual = 1",
                          {document}),
            1);
        const QString path = documentField(*device, document, "pdf_path");
        ASSERT_FALSE(path.isEmpty());
        const QString text = test::PdfReader::fromFile(device->paths().resolve(path)).allText();
        EXPECT_TRUE(text.contains(number)) << number.toStdString();
    }
    EXPECT_EQ(test::liveRows(a, "generated_files"), test::liveRows(b, "generated_files"));
    test::expectConverged(a, b);
    // The server holds the same rows: a third device gets them.
    SyncDevice c;
    c.signIn(server, account);
    c.syncNow();
    EXPECT_EQ(test::liveRows(c, "generated_files"), test::liveRows(a, "generated_files"));
    EXPECT_EQ(outdated(c, document), 0);
}

}  // namespace
}  // namespace tobrin
