/*
 * Turns a stored document into a PDF on disk and keeps the database rows that say which PDF is
 * current. generate() drives the work: gatherInputs() collects records, names, photos and branding
 * into one PdfInputs, render() turns that into bytes without touching the database, and
 * writeTemporary() puts the bytes on disk. A single transaction then retires the earlier rows,
 * renames the file, inserts the new row and updates the document. The file system does not roll
 * back with the database, so generate() pairs the transaction with its own clean-up of files.
 */
#include "features/documents/pdf/pdf_lifecycle_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_connection.h"
#include "core/image/image_decode_limit.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "core/storage/file_hashes.h"
#include "core/time/clock.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/file_locator.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/pdf_branding_service.h"
#include "features/documents/data/pdf_printed_state.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/directory_definition.h"
#include "features/documents/pdf/pdf_report_layout.h"
#include "features/documents/pdf/pdf_work_order_forms.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/pdf/pdf_document.h"

namespace tobrin {
namespace {

// The table name handed to the change recorder. The SQL below spells the same name out, so the two
// must change together.
const QString kGeneratedFiles = QStringLiteral("generated_files");
// The file_type value that generate() writes and that both it and list() filter by; with differing
// values earlier PDFs would be neither retired nor listed.
const QString kPdf = QStringLiteral("pdf");

// True for no value, for "" and for text of whitespace alone, such as "  ".
bool isBlank(const std::optional<QString>& value) {
    return !value || value->trimmed().isEmpty();
}

}  // namespace

// An empty generator falls back to randomUuidV4. The recorder is built from the member uuids_,
// because the parameter may already be moved from; this relies on uuids_ being declared before
// recorder_ in the class. The collaborators are held as references and must outlive the service.
PdfLifecycleService::PdfLifecycleService(const Collaborators& collaborators, UuidGenerator uuids,
                                         QString websiteUrl)
    : c_(collaborators),
      uuids_(uuids ? std::move(uuids) : UuidGenerator(randomUuidV4)),
      websiteUrl_(std::move(websiteUrl)),
      recorder_(collaborators.clock, uuids_) {}

std::optional<DirectoryEntity> PdfLifecycleService::directoryOrNull(const QString& table,
                                                                    const std::optional<QString>& id) const {
    // A blank id counts as "not set", so the directory is not queried for it.
    if (isBlank(id)) {
        return std::nullopt;
    }
    return c_.directories.byId(table, *id);
}

// Looks the company up in two steps: first by id with no filter on deletion, then the active
// company that is not deleted. Plain SQL is used for both, and DirectoryRepository::toEntity
// converts the row using the definition of the companies directory.
std::optional<DirectoryEntity> PdfLifecycleService::companyForPdf(
    const std::optional<QString>& companyId) const {
    const DirectoryDefinition& companies = DirectoryDefinitions::get(QStringLiteral("companies"));
    auto db = c_.database.instance();
    if (!isBlank(companyId)) {
        // A document keeps printing under the company it was made for, even after that company was
        // deleted from the directory.
        const auto row =
            db->queryOne(QStringLiteral("SELECT * FROM companies WHERE id = ? LIMIT 1"), {*companyId});
        if (row) {
            return DirectoryRepository::toEntity(companies, *row);
        }
    }
    const auto active = db->queryOne(
        QStringLiteral("SELECT * FROM companies WHERE is_active = 1 AND deleted_at IS NULL LIMIT 1"));
    // With neither the document's own company nor an active one the PDF is still made, and
    // gatherInputs() passes the empty value on to the branding step.
    if (!active) {
        return std::nullopt;
    }
    return DirectoryRepository::toEntity(companies, *active);
}

// Builds the map by leaving out whatever cannot be used: a signature whose file is not located,
// not readable, refused by the limit or not decodable simply has no entry. With three signatures
// and one missing file the map holds two pictures, and the generation goes on.
QHash<QString, pdf::PdfImage> PdfLifecycleService::signatureImages(const QList<Signature>& signatures,
                                                                   const AppPaths& paths) {
    QHash<QString, pdf::PdfImage> images;
    for (const Signature& signature : signatures) {
        // A row may name any path (it can come from another device): only the document's own files.
        const std::optional<QString> path = FileLocator(paths).locate(
            signature.documentId, signature.signatureImagePath, signature.contentHash);
        if (!path) {
            continue;
        }
        QFile file(*path);
        // The isFile() test comes before open(), so a directory or a pipe under that path is
        // skipped without being opened.
        if (!QFileInfo(file).isFile() || !file.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray bytes = file.readAll();
        // The limit is checked on the encoded bytes, before fromEncoded() is given them, so a
        // refused picture does not get that far.
        if (ImageDecodeLimit::refusal(bytes)) {
            continue;
        }
        if (auto image = pdf::PdfImage::fromEncoded(bytes)) {
            images.insert(signature.id, *image);
        }
    }
    return images;
}

// The order of the steps matters where one feeds another: the company is needed for the branding,
// the signatures for their images, the defects and stages for their photo lists, and the labels
// for the title.
PdfInputs PdfLifecycleService::gatherInputs(const DocumentRecord& record) const {
    PdfInputs in;
    in.record = record;
    in.names = c_.displayNames.resolve(record);
    in.company = companyForPdf(record.companyId);
    // A customer id that is set (even blank) decides; only a NULL one falls back to the document's client.
    in.client = directoryOrNull(QStringLiteral("clients"),
                                record.workOrderCustomerId ? record.workOrderCustomerId : record.clientId);
    in.owner = directoryOrNull(QStringLiteral("clients"), record.workOrderOwnerId);
    in.equipment = directoryOrNull(QStringLiteral("equipment"), record.equipmentId);
    in.defects = c_.defects.list(record.id);
    in.stages = c_.stages.list(record.id);
    in.operations = c_.workOrders.operations(record.id);
    in.costLines = c_.workOrders.costLines(record.id);
    in.materials = c_.workOrders.materials(record.id);
    in.periods = c_.workOrders.periods(record.id);
    // A document made before its parties were still prints both of them, named from the document.
    in.signatures = withDerivedDefaultSigners(record, c_.signatures.list(record.id));
    // Takes the list with the derived signers already added, not the stored rows alone.
    in.signatureImages = signatureImages(in.signatures, c_.paths);
    in.generalPhotos = PdfPhotoPreparer::prepare(c_.photos.list(record.id), c_.paths);
    for (const Defect& defect : in.defects) {
        // An entry is made for each defect, also when it has no photos: prepare() then gives an
        // empty list. The stages below work the same way.
        in.defectPhotos.insert(defect.id,
                               PdfPhotoPreparer::prepare(c_.photos.list(record.id, defect.id), c_.paths));
    }
    for (const InspectionStage& stage : in.stages) {
        in.stagePhotos.insert(
            stage.id, PdfPhotoPreparer::prepare(c_.photos.list(record.id, std::nullopt, stage.id), c_.paths));
    }
    in.branding = PdfBrandingService::resolve(in.company, c_.paths);
    in.labels = PdfLabels(record.language);
    // The title takes the code settled by PdfLabels and not the raw record.language, so title and
    // labels agree: a stored "EN" is not exactly "en" and gives "ru" for both.
    in.title = QrCodeService::documentTitle(record.documentType, in.labels.languageCode());
    in.qrPayload = QrCodeService::payload(record, websiteUrl_);
    return in;
}

// Works from the inputs alone, so the same layout can be rendered without a service object. The
// fonts are loaded anew on each call.
QByteArray PdfLifecycleService::render(const PdfInputs& inputs) {
    pdf::PdfDocument document(pdf::PdfFonts::load());
    // The file's own title names the form it holds; the printed title of the reports covers the other
    // types with the inspection act's title, which would misname a completion act here.
    QString title = inputs.title;
    if (inputs.record.documentType == DocumentType::workOrder) {
        title = QStringLiteral("Заказ-наряд");
    } else if (inputs.record.documentType == DocumentType::workCompletionAct) {
        title = QStringLiteral("Акт выполненных работ");
    }
    // A work order numbered 15 gets the title "Заказ-наряд 15"; without a number the title stays
    // as it is, with no trailing space.
    if (!inputs.record.documentNumber.isEmpty()) {
        title += QStringLiteral(" ") + inputs.record.documentNumber;
    }
    document.setTitle(title);
    document.setCreator(QStringLiteral("Tobrin"));
    // There is no default branch: a document type added without a case here would be rendered with
    // no content, since neither builder would run.
    switch (inputs.record.documentType) {
        case DocumentType::workOrder:
        case DocumentType::workCompletionAct:
            PdfWorkOrderForms::build(inputs, document);
            break;
        case DocumentType::defectReport:
        case DocumentType::inspectionAct:
            PdfReportLayout::build(inputs, document);
            break;
    }
    return document.render();
}

// Returns the path only once the bytes are completely on disk; otherwise it throws StateError.
QString PdfLifecycleService::writeTemporary(const QString& folder, const QByteArray& bytes) const {
    // The fresh id keeps two generations for the same document from writing to one temporary file.
    const QString path = QDir(folder).filePath(QStringLiteral(".pdf-%1.tmp").arg(uuids_()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw StateError(QStringLiteral("Cannot write the PDF file %1: %2").arg(path, file.errorString()));
    }
    // Each check runs only if the one before it held: all bytes accepted, Qt's buffer handed to
    // the system, then the system's data forced to the disk. A short write counts as a failure.
    // Syncing before the later rename means the final name is not given to a file whose content is
    // still only in memory.
    const bool written = file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
    // Read before close(), which resets the device's error text.
    const QString error = file.errorString();
    file.close();
    if (!written) {
        // The caller receives no path when this throws, so its own clean-up could not find the
        // file; it has to be removed here.
        QFile::remove(path);
        throw StateError(QStringLiteral("Cannot write the PDF file %1: %2").arg(path, error));
    }
    return path;
}

GeneratedFile PdfLifecycleService::generate(const QString& documentId) const {
    // What the PDF is made from, read before its inputs: a change made meanwhile leaves it out of date.
    const QString printedState = c_.database.instance()->withLease(
        [&](SqlSession& session) { return printedStateOf(session, documentId); });
    const std::optional<DocumentRecord> record = c_.documents.byId(documentId);
    if (!record) {
        throw StateError("Document not found");
    }
    // Read once, so the new row, the retired rows, the document's pdf_generated_at and the
    // returned value all carry the same moment.
    const LocalDateTime now = c_.clock.now();
    const QString nowText = now.toIsoString();
    const QString rowId = uuids_();

    const PdfInputs inputs = gatherInputs(*record);
    const QByteArray bytes = render(inputs);

    // A document deleted while its PDF was laid out gets no folder back.
    if (!c_.documents.byId(documentId)) {
        throw StateError("Document not found");
    }
    const QString folder = c_.paths.pathIn({QStringLiteral("generated"), record->id});
    // Must be asked before ensureDirectory(), after which the folder exists either way and undo
    // could not tell whether this call made it.
    const bool folderIsNew = !QFileInfo::exists(folder);
    c_.paths.ensureDirectory(folder);  // refuses a symbolic link in the way
    const QString baseName = PdfFileNamingService::buildFileName(*record, inputs.names.clientName, c_.clock);
    // These two track where the file is now: both empty before writing, then only the temporary
    // path, then only the final one. The undo lambda captures them by reference and so sees the
    // state at the moment of failure.
    QString temporary;
    QString finalPath;
    const QString hash = sha256OfBytes(bytes);  // of the bytes written, never read back
    const auto undo = [&] {
        // Nothing of a failed generation stays: the file under either name, and a folder made for it.
        for (const QString& path : {temporary, finalPath}) {
            if (!path.isEmpty()) {
                QFile::remove(path);
            }
        }
        if (folderIsNew) {
            QDir().rmdir(folder);  // only when still empty
        }
    };
    try {
        temporary = writeTemporary(folder, bytes);
        // The rename happens inside the transaction, so that the stored path is known for the
        // rows. If a later statement throws, the rows roll back and finalPath is already set,
        // which lets undo remove the renamed file.
        c_.database.instance()->transaction([&](Transaction& tx) {
            // Only the rows that were the actual PDF change, each with its change record (a deleted one as a
            // deletion): a row changed here and not recorded would stay older on every other device.
            const auto actual = tx.query(
                QStringLiteral(
                    "SELECT id, deleted_at FROM generated_files WHERE document_id = ? AND file_type = ? "
                    "AND is_actual = 1 ORDER BY rowid"),
                {record->id, kPdf});
            for (const SqlRow& row : actual) {
                const QString id = row.value("id").toText();
                tx.execute(
                    QStringLiteral("UPDATE generated_files SET is_actual = 0, updated_at = ? WHERE id = ?"),
                    {nowText, id});
                if (row.isNull("deleted_at")) {
                    recorder_.markUpsert(tx, kGeneratedFiles, id);
                } else {
                    // A deleted row gets its revision and dirty flag raised directly here instead
                    // of through markUpsert(), which is kept for live rows.
                    tx.execute(
                        QStringLiteral("UPDATE generated_files SET rev = rev + 1, dirty = 1 WHERE id = ?"),
                        {id});
                    recorder_.queuePending(tx, kGeneratedFiles, id, true);
                }
            }

            // The file takes a name no earlier generation holds; rename never replaces an existing file.
            for (int number = 1; finalPath.isEmpty(); ++number) {
                const QString candidate =
                    QDir(folder).filePath(PdfFileNamingService::numberedName(baseName, number));
                // exists() follows links and answers false for a link whose target is gone, hence
                // the separate isSymLink() test. A failed rename is treated like a taken name and
                // the next number is tried: with the first two names taken, number 3 is used.
                // After number 1000 fails the generation gives up.
                if (!QFileInfo::exists(candidate) && !QFileInfo(candidate).isSymLink() &&
                    QFile::rename(temporary, candidate)) {
                    finalPath = candidate;
                    // Cleared because the file has moved; finalPath being set also ends the loop.
                    temporary.clear();
                } else if (number >= 1000) {
                    throw StateError(QStringLiteral("No free file name for the PDF in %1").arg(folder));
                }
            }
            const QString storedPath = c_.paths.store(finalPath);

            // Runs after the loop that cleared is_actual: inserted earlier, the new row would have
            // been selected and retired along with the old ones.
            tx.execute(QStringLiteral("INSERT INTO generated_files (id, document_id, file_type, file_path, "
                                      "created_at, updated_at, content_hash, is_actual, printed_state) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, 1, ?) "
                                      "ON CONFLICT(id) DO UPDATE SET document_id = excluded.document_id, "
                                      "file_type = excluded.file_type, file_path = excluded.file_path, "
                                      "created_at = excluded.created_at, updated_at = excluded.updated_at, "
                                      "content_hash = excluded.content_hash, is_actual = 1, "
                                      "printed_state = excluded.printed_state"),
                       {rowId, record->id, kPdf, storedPath, nowText, nowText, hash, printedState});
            recorder_.markUpsert(tx, kGeneratedFiles, rowId);

            // The document may have been deleted while the file was written.
            const bool changedMeanwhile = printedStateOf(tx, record->id) != printedState;
            // The outdated flag compares the state read before the inputs with the state now. If a
            // printed value was edited during layout the two differ, and the document is stored as
            // pdf_generated with is_pdf_outdated = 1.
            const int changed = tx.execute(
                QStringLiteral("UPDATE documents SET status = 'pdf_generated', pdf_generated_at = ?, "
                               "pdf_path = ?, is_pdf_outdated = ?, updated_at = ? "
                               "WHERE id = ? AND deleted_at IS NULL"),
                {nowText, storedPath, changedMeanwhile ? 1 : 0, nowText, record->id});
            // No row matched, so the document is gone or marked deleted. Throwing rolls back the
            // retired rows and the new one, and undo then removes the file.
            if (changed == 0) {
                throw StateError("Document not found");
            }
            recorder_.markUpsert(tx, QStringLiteral("documents"), record->id);
            recorder_.stampDocumentTimes(tx, record->id);
        });
    } catch (...) {
        undo();
        throw;
    }
    // Reached only after the transaction has succeeded, so the hash is not remembered for a file
    // that undo has removed.
    c_.paths.fileHashes().remember(finalPath, hash);
    return GeneratedFile{finalPath, now, true};
}

// There is no filter on is_actual, so earlier PDFs are returned along with the current one. A
// document without PDFs, or an unknown id, gives an empty list and not an error.
QList<GeneratedFile> PdfLifecycleService::list(const QString& documentId) const {
    const auto rows = c_.database.instance()->query(
        QStringLiteral("SELECT * FROM generated_files WHERE document_id = ? AND file_type = ? "
                       "AND deleted_at IS NULL ORDER BY created_at DESC"),
        {documentId, kPdf});
    QList<GeneratedFile> files;
    files.reserve(static_cast<qsizetype>(rows.size()));
    for (const SqlRow& row : rows) {
        files.append(GeneratedFile::fromMap(row));
    }
    return files;
}

}  // namespace tobrin
