#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

#include "core/sync/change_recorder.h"
#include "core/sync/uuid_generator.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/pdf/pdf_inputs.h"

namespace tobrin {

class AppDatabase;
class AppPaths;
class Clock;
class DefectRepository;
class DirectoryRepository;
class DisplayNameResolver;
class DocumentRepository;
class InspectionStageRepository;
class PhotoRepository;
class SignatureRepository;
class WorkOrderRepository;

// Turns one stored document into its PDF file and records that file as the document's current PDF.
//
// generate() reads every input and prepares every photo first, lays the document out and renders it,
// writes the bytes under a temporary name in "generated/<document id>", and then, in one transaction,
// marks the earlier PDF rows as history, inserts the new row, moves the document to pdf_generated and
// gives the file its final name. Every generation gets a file name of its own (the dated name, with "_2",
// "_3"... when that name is taken), so an earlier PDF is never overwritten.
//
// Synchronous and blocking (photos are decoded and the file is written): screens call it from a
// background task. Only the bookkeeping transaction holds the database lease.
class PdfLifecycleService {
  public:
    struct Collaborators {
        AppDatabase& database;
        DocumentRepository& documents;
        DirectoryRepository& directories;
        const DisplayNameResolver& displayNames;
        PhotoRepository& photos;
        DefectRepository& defects;
        InspectionStageRepository& stages;
        SignatureRepository& signatures;
        WorkOrderRepository& workOrders;
        const AppPaths& paths;
        const Clock& clock;
    };

    explicit PdfLifecycleService(const Collaborators& collaborators, UuidGenerator uuids = randomUuidV4,
                                 QString websiteUrl = QStringLiteral(TOBRIN_WEBSITE_URL));

    // Writes the PDF and records it. The result carries the file's absolute path, the generation time and
    // actual = true. StateError "Document not found" for a missing or deleted document (nothing written,
    // no folder made); any failure of reading, layout, writing or recording reaches the caller, and
    // neither a file nor a row is left behind (a folder this call made is removed again when empty).
    // Only files inside the document's own folders are read (photos, signature images) or written.
    GeneratedFile generate(const QString& documentId) const;

    // The live PDF rows of the document, newest first, with their stored (relative) paths.
    QList<GeneratedFile> list(const QString& documentId) const;

    // --- the steps, for tests and benchmarks --------------------------------------------------------
    // Everything the layouts need, read and prepared.
    PdfInputs gatherInputs(const DocumentRecord& record) const;
    // The PDF bytes of prepared inputs (work orders and completion acts as forms, the other types as
    // reports with a title page).
    static QByteArray render(const PdfInputs& inputs);

    // The document's own company, also when it was deleted later; without a company id (or when its row is
    // gone altogether) the active company; else none.
    std::optional<DirectoryEntity> companyForPdf(const std::optional<QString>& companyId) const;
    // The live directory row, or none for a none or blank id.
    std::optional<DirectoryEntity> directoryOrNull(const QString& table,
                                                   const std::optional<QString>& id) const;
    // Signature id -> picture for the signatures whose image file lies inside the signature's document
    // folders, exists and reads as an image within the decode limit.
    static QHash<QString, pdf::PdfImage> signatureImages(const QList<Signature>& signatures, const AppPaths& paths);

  private:
    QString writeTemporary(const QString& folder, const QByteArray& bytes) const;

    Collaborators c_;
    UuidGenerator uuids_;
    QString websiteUrl_;
    ChangeRecorder recorder_;
};

}  // namespace tobrin
