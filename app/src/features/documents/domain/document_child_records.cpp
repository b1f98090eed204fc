/*
 * Converts the rows that belong to a document into value structs and, except for generated files,
 * back into column maps. Reading checks the required columns and throws at the first bad one, so a
 * caller never receives a half-filled record. Optional columns keep the difference between no
 * value and empty text, while a few columns get a default instead. Photo and signature paths pass
 * through AppPaths in both directions, so those records hold resolved paths and their maps hold
 * stored ones. The last function stands apart from the row conversion and folds the names of a
 * signing party into two main ones.
 */
#include "features/documents/domain/document_child_records.h"

#include "core/app_error.h"
#include "core/storage/app_paths.h"

namespace tobrin {

namespace {

// Counterpart of the resolveOrNull calls in the fromMap methods. An absent path stays absent, so
// store() is called only with a real value.
std::optional<QString> storedPath(const AppPaths& paths, const std::optional<QString>& path) {
    if (!path) {
        return std::nullopt;
    }
    return paths.store(*path);
}

// Checks for NULL before reading, so that a missing number is reported with its column name and is
// not taken for a usable value.
qint64 requiredInteger(const SqlRow& row, const QString& column) {
    if (row.isNull(column)) {
        throw FormatError(QStringLiteral("Column '%1' holds no value").arg(column));
    }
    return row.int64(column);
}

}  // namespace

Defect Defect::fromMap(const SqlRow& row) {
    Defect defect;
    defect.id = rowread::requiredText(row, "id");
    defect.documentId = rowread::requiredText(row, "document_id");
    // Must be read before sort_order, which falls back on it.
    defect.number = requiredInteger(row, "number");
    defect.objectGroup = row.optionalText("object_group");
    defect.category = row.optionalText("category");
    defect.description = row.textOr("description", QString(""));
    defect.severity = row.optionalText("severity");
    defect.recommendation = row.optionalText("recommendation");
    defect.comment = row.optionalText("comment");
    // Only a NULL takes the fallback: number 3 with sort_order NULL gives 3, while a stored 0
    // stays 0. After such a read toMap() writes the 3, so saving the record makes the derived
    // order explicit.
    defect.sortOrder = row.optionalInt64("sort_order").value_or(defect.number);
    defect.createdAt = rowread::requiredDateTime(row, "created_at");
    defect.updatedAt = rowread::requiredDateTime(row, "updated_at");
    return defect;
}

RowMap Defect::toMap() const {
    // Qt distinguishes a null QString from an empty one. A description that was never set is null,
    // and it is replaced by empty text so that the map carries a text for this column, matching
    // what fromMap() gives for a NULL.
    return RowMap{
        {"id", id},
        {"document_id", documentId},
        {"number", number},
        {"object_group", objectGroup},
        {"category", category},
        {"description", description.isNull() ? QString("") : description},
        {"severity", severity},
        {"recommendation", recommendation},
        {"comment", comment},
        {"sort_order", sortOrder},
        {"created_at", createdAt.toIsoString()},
        {"updated_at", updatedAt.toIsoString()},
    };
}

InspectionStage InspectionStage::fromMap(const SqlRow& row) {
    InspectionStage stage;
    stage.id = rowread::requiredText(row, "id");
    stage.documentId = rowread::requiredText(row, "document_id");
    stage.number = requiredInteger(row, "number");
    stage.title = row.textOr("title", QString(""));
    stage.comment = row.optionalText("comment");
    stage.conclusion = row.optionalText("conclusion");
    // Same fallback as for a defect: stage 2 without a stored order sorts as 2, so number has to
    // be read first.
    stage.sortOrder = row.optionalInt64("sort_order").value_or(stage.number);
    stage.createdAt = rowread::requiredDateTime(row, "created_at");
    stage.updatedAt = rowread::requiredDateTime(row, "updated_at");
    return stage;
}

RowMap InspectionStage::toMap() const {
    // As with a defect's description, a null title is written as empty text. The comment and
    // conclusion stay optional, so "none" survives a round trip.
    return RowMap{
        {"id", id},
        {"document_id", documentId},
        {"number", number},
        {"title", title.isNull() ? QString("") : title},
        {"comment", comment},
        {"conclusion", conclusion},
        {"sort_order", sortOrder},
        {"created_at", createdAt.toIsoString()},
        {"updated_at", updatedAt.toIsoString()},
    };
}

DocumentPhoto DocumentPhoto::fromMap(const SqlRow& row, const AppPaths& paths) {
    DocumentPhoto photo;
    photo.id = rowread::requiredText(row, "id");
    photo.documentId = rowread::requiredText(row, "document_id");
    photo.defectId = row.optionalText("defect_id");
    photo.inspectionStageId = row.optionalText("inspection_stage_id");
    photo.photoType = row.optionalText("photo_type");
    // Each of the three paths is resolved on its own, so a photo may have an original and still
    // lack the optimized or annotated version.
    photo.originalPath = paths.resolveOrNull(row.optionalText("original_path"));
    photo.optimizedPath = paths.resolveOrNull(row.optionalText("optimized_path"));
    photo.annotatedPath = paths.resolveOrNull(row.optionalText("annotated_path"));
    photo.comment = row.optionalText("comment");
    // The has() check accepts rows from a query that did not select this column; they read as
    // having no hash.
    photo.contentHash = row.has("content_hash") ? row.optionalText("content_hash") : std::nullopt;
    photo.width = row.optionalInt64("width");
    photo.height = row.optionalInt64("height");
    photo.fileSize = row.optionalInt64("file_size");
    // A photo has no number to fall back on, so photos without a stored order all share 0 and need
    // another key to be told apart when sorted.
    photo.sortOrder = row.optionalInt64("sort_order").value_or(0);
    photo.createdAt = rowread::requiredDateTime(row, "created_at");
    photo.updatedAt = rowread::requiredDateTime(row, "updated_at");
    return photo;
}

RowMap DocumentPhoto::toMap(const AppPaths& paths) const {
    // Reading this map back does not restore the whole record, because contentHash is left out.
    // The paths go through storedPath(), so pass the same AppPaths that resolved them.
    return RowMap{
        {"id", id},
        {"document_id", documentId},
        {"defect_id", defectId},
        {"inspection_stage_id", inspectionStageId},
        {"photo_type", photoType},
        {"original_path", storedPath(paths, originalPath)},
        {"optimized_path", storedPath(paths, optimizedPath)},
        {"annotated_path", storedPath(paths, annotatedPath)},
        {"comment", comment},
        {"width", width},
        {"height", height},
        {"file_size", fileSize},
        {"sort_order", sortOrder},
        {"created_at", createdAt.toIsoString()},
        {"updated_at", updatedAt.toIsoString()},
    };
}

PhotoAnnotation PhotoAnnotation::fromMap(const SqlRow& row) {
    PhotoAnnotation annotation;
    annotation.id = rowread::requiredText(row, "id");
    annotation.photoId = rowread::requiredText(row, "photo_id");
    annotation.annotationType = row.optionalText("annotation_type");
    // Kept as raw text and not parsed here, so malformed JSON does not fail at this point but
    // reaches whoever parses it.
    annotation.jsonData = row.optionalText("json_data");
    annotation.createdAt = rowread::requiredDateTime(row, "created_at");
    annotation.updatedAt = rowread::requiredDateTime(row, "updated_at");
    return annotation;
}

RowMap PhotoAnnotation::toMap() const {
    return RowMap{
        {"id", id},
        {"photo_id", photoId},
        {"annotation_type", annotationType},
        {"json_data", jsonData},
        {"created_at", createdAt.toIsoString()},
        {"updated_at", updatedAt.toIsoString()},
    };
}

Signature Signature::fromMap(const SqlRow& row, const AppPaths& paths) {
    Signature signature;
    signature.id = rowread::requiredText(row, "id");
    signature.documentId = rowread::requiredText(row, "document_id");
    // The party is kept as stored, so "client" is not turned into "customer" here; pass it through
    // normalizeSignatureParty() before comparing parties.
    signature.signatureType = row.textOr("signature_type", QStringLiteral("client"));
    signature.personName = row.textOr("person_name", QString(""));
    signature.personPosition = row.optionalText("person_position");
    signature.signatureImagePath = paths.resolveOrNull(row.optionalText("signature_image_path"));
    // Unlike the two record times, this one may be absent, and toMap() passes the absence on
    // through dateTimeValue().
    signature.signedAt = rowread::optionalDateTime(row, "signed_at");
    signature.createdAt = rowread::requiredDateTime(row, "created_at");
    signature.updatedAt = rowread::requiredDateTime(row, "updated_at");
    signature.contentHash = row.optionalText("content_hash");
    return signature;
}

RowMap Signature::toMap(const AppPaths& paths) const {
    // Unlike a photo's map, this one includes content_hash, so saving a signature writes the hash
    // held in memory.
    return RowMap{
        {"id", id},
        {"document_id", documentId},
        {"signature_type", signatureType},
        {"person_name", personName.isNull() ? QString("") : personName},
        {"person_position", personPosition},
        {"signature_image_path", storedPath(paths, signatureImagePath)},
        {"signed_at", dateTimeValue(signedAt)},
        {"created_at", createdAt.toIsoString()},
        {"updated_at", updatedAt.toIsoString()},
        {"content_hash", contentHash},
    };
}

GeneratedFile GeneratedFile::fromMap(const SqlRow& row) {
    // These two calls only validate: the struct has no field for either value, but a row without
    // them is still rejected.
    rowread::requiredText(row, "id");
    rowread::requiredText(row, "document_id");
    const SqlValue& fileType = row.value("file_type");
    // NULL and text both pass, and any other stored kind throws. The value itself is not kept.
    if (!fileType.isNull() && !fileType.isText()) {
        throw FormatError(QStringLiteral("Column 'file_type' must hold a text"));
    }
    GeneratedFile file;
    file.filePath = row.textOr("file_path", QString(""));
    file.createdAt = rowread::requiredDateTime(row, "created_at");
    file.isActual = rowread::isIntegerOne(row, "is_actual");
    return file;
}

std::optional<QString> normalizeSignatureParty(const std::optional<QString>& party) {
    // Must come first, because the comparisons below dereference the optional.
    if (!party) {
        return party;
    }
    // The result names belong to their own groups, so normalising twice changes nothing: "company"
    // gives "executor", which gives "executor" again. Matching is case-sensitive, so "Client"
    // falls through and comes back as it is.
    if (*party == u"executor" || *party == u"contractor" || *party == u"company") {
        return QStringLiteral("executor");
    }
    if (*party == u"customer" || *party == u"client") {
        return QStringLiteral("customer");
    }
    return party;
}

}  // namespace tobrin
