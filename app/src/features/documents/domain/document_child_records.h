#pragma once

#include <QString>

#include <optional>

#include "core/database/sql_row.h"
#include "core/time/local_date_time.h"
#include "features/documents/domain/row_map.h"

namespace tobrin {

class AppPaths;

// The rows that hang under a document, as immutable values. Each fromMap requires `id`, the parent id,
// `created_at` and `updated_at` as texts (dates parsable) and throws FormatError otherwise; every other
// text column is taken as stored (untrimmed) or none. Stored file paths are made absolute on reading
// and relative to the documents directory on writing. toMap writes exactly the record's columns in
// field order.

struct Defect {
    QString id;
    QString documentId;
    qint64 number = 0;
    std::optional<QString> objectGroup;
    std::optional<QString> category;
    QString description;
    std::optional<QString> severity;
    std::optional<QString> recommendation;
    std::optional<QString> comment;
    qint64 sortOrder = 0;  // NULL reads as `number`
    LocalDateTime createdAt;
    LocalDateTime updatedAt;

    static Defect fromMap(const SqlRow& row);
    RowMap toMap() const;
    friend bool operator==(const Defect&, const Defect&) = default;
};

struct InspectionStage {
    QString id;
    QString documentId;
    qint64 number = 0;
    QString title;
    std::optional<QString> comment;
    std::optional<QString> conclusion;
    qint64 sortOrder = 0;  // NULL reads as `number`
    LocalDateTime createdAt;
    LocalDateTime updatedAt;

    static InspectionStage fromMap(const SqlRow& row);
    RowMap toMap() const;
    friend bool operator==(const InspectionStage&, const InspectionStage&) = default;
};

struct DocumentPhoto {
    QString id;
    QString documentId;
    std::optional<QString> defectId;
    std::optional<QString> inspectionStageId;
    std::optional<QString> photoType;  // "defect", "inspection_stage" or "general"
    std::optional<QString> originalPath;
    std::optional<QString> optimizedPath;
    std::optional<QString> annotatedPath;
    std::optional<QString> comment;
    // SHA-256 of the original's content (read only: a save never writes it, the photo storage does).
    std::optional<QString> contentHash;
    std::optional<qint64> width;
    std::optional<qint64> height;
    std::optional<qint64> fileSize;
    qint64 sortOrder = 0;  // NULL reads as 0
    LocalDateTime createdAt;
    LocalDateTime updatedAt;

    static DocumentPhoto fromMap(const SqlRow& row, const AppPaths& paths);
    RowMap toMap(const AppPaths& paths) const;
    friend bool operator==(const DocumentPhoto&, const DocumentPhoto&) = default;
};

struct PhotoAnnotation {
    QString id;
    QString photoId;
    std::optional<QString> annotationType;
    std::optional<QString> jsonData;
    LocalDateTime createdAt;
    LocalDateTime updatedAt;

    static PhotoAnnotation fromMap(const SqlRow& row);
    RowMap toMap() const;
    friend bool operator==(const PhotoAnnotation&, const PhotoAnnotation&) = default;
};

struct Signature {
    QString id;
    QString documentId;
    QString signatureType = QStringLiteral("client");  // the signing party; NULL reads as "client"
    QString personName;
    std::optional<QString> personPosition;
    std::optional<QString> signatureImagePath;
    std::optional<LocalDateTime> signedAt;
    LocalDateTime createdAt;
    LocalDateTime updatedAt;
    std::optional<QString> contentHash;

    static Signature fromMap(const SqlRow& row, const AppPaths& paths);
    RowMap toMap(const AppPaths& paths) const;
    friend bool operator==(const Signature&, const Signature&) = default;
};

// A row of `generated_files` as the readers need it; the PDF lifecycle writes these rows itself.
struct GeneratedFile {
    QString filePath;  // as stored (relative), not resolved
    LocalDateTime createdAt;
    bool isActual = false;  // true exactly when is_actual holds the integer 1

    static GeneratedFile fromMap(const SqlRow& row);
    friend bool operator==(const GeneratedFile&, const GeneratedFile&) = default;
};

// "executor", "contractor" and "company" give "executor"; "customer" and "client" give "customer";
// anything else (compared exactly) comes back unchanged.
std::optional<QString> normalizeSignatureParty(const std::optional<QString>& party);

}  // namespace tobrin
