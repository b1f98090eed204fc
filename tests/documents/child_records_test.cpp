/*
 * Checks how the child rows of a document are read from database rows and written back, and how
 * stored text maps to signature parties and photo quality profiles. A RowMap is turned into an
 * SqlRow and read with fromMap; for defects, stages, photos and signatures the result also goes
 * through toMap and fromMap again and must compare equal. Null optional columns fall back to
 * defaults or stay unset, while missing or unreadable required ones raise FormatError. Photos and
 * signatures also take an AppPaths, which for photos converts between stored relative paths and
 * full ones.
 */
#include <gtest/gtest.h>

#include "qstring_printer.h"

#include "core/app_error.h"
#include "core/storage/app_paths.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/photo_quality_profile.h"
#include "support/temp_documents_dir.h"

namespace tobrin {
namespace {

// The two times differ, so mixing up the columns in one direction of a round trip would make the
// records unequal.
const QString kCreated = "2026-03-01T10:00:00.000";
const QString kUpdated = "2026-03-01T11:00:00.000";

TEST(ChildRecords, DefectSortOrderFallsBackToNumberAndRoundTrips) {
    // With sort_order null the number is used instead, so number 4 gives sort order 4.
    RowMap row{{"id", QString("d1")},         {"document_id", QString("doc")}, {"number", 4},
               {"object_group", SqlValue()},  {"category", QString(" Гидравлика ")},
               {"description", SqlValue()},   {"severity", QString("high")},   {"recommendation", SqlValue()},
               {"comment", SqlValue()},       {"sort_order", SqlValue()},      {"created_at", kCreated},
               {"updated_at", kUpdated},      {"rev", 2}};
    Defect defect = Defect::fromMap(row.toSqlRow());
    EXPECT_EQ(defect.sortOrder, 4);
    EXPECT_EQ(defect.description, "");
    // The surrounding spaces survive reading; the text is not trimmed.
    EXPECT_EQ(defect.category, QString(" Гидравлика "));
    EXPECT_EQ(Defect::fromMap(defect.toMap().toSqlRow()), defect);
    // Compares names and order. The row above also has a rev column, which the defect does not
    // write back.
    EXPECT_EQ(defect.toMap().columns(),
              QStringList({"id", "document_id", "number", "object_group", "category", "description", "severity",
                           "recommendation", "comment", "sort_order", "created_at", "updated_at"}));

    // Stages follow the same rule as defects: a null sort_order takes the number, here 2, and a
    // null title becomes empty text.
    RowMap stageRow{{"id", QString("s1")}, {"document_id", QString("doc")}, {"number", 2},
                    {"title", SqlValue()},  {"comment", SqlValue()},         {"conclusion", QString("ok")},
                    {"sort_order", SqlValue()}, {"created_at", kCreated},    {"updated_at", kUpdated}};
    const InspectionStage stage = InspectionStage::fromMap(stageRow.toSqlRow());
    EXPECT_EQ(stage.sortOrder, 2);
    EXPECT_EQ(stage.title, "");
    EXPECT_EQ(InspectionStage::fromMap(stage.toMap().toSqlRow()), stage);
}

TEST(ChildRecords, PhotoPathsAndSortOrder) {
    test::TempDocumentsDir dir;
    const AppPaths paths(dir.path());
    // A photo has no number to fall back to, so its null sort_order reads as 0.
    RowMap row{{"id", QString("p1")},
               {"document_id", QString("doc")},
               {"defect_id", QString("d1")},
               {"inspection_stage_id", SqlValue()},
               {"photo_type", QString("defect")},
               {"original_path", QString("tobrin/documents/doc/photos/p1.jpg")},
               {"optimized_path", QString("")},
               {"annotated_path", SqlValue()},
               {"comment", SqlValue()},
               {"width", 1600},
               {"height", SqlValue()},
               {"file_size", 2048},
               {"sort_order", SqlValue()},
               {"created_at", kCreated},
               {"updated_at", kUpdated}};
    const DocumentPhoto photo = DocumentPhoto::fromMap(row.toSqlRow(), paths);
    EXPECT_EQ(photo.sortOrder, 0);
    // The stored path is relative, and reading puts the documents directory in front of it.
    EXPECT_EQ(photo.originalPath, dir.filePath("tobrin/documents/doc/photos/p1.jpg"));
    // An empty path stays empty instead of turning into the directory itself, and a null one stays
    // unset. The two remain distinct.
    EXPECT_EQ(photo.optimizedPath, QString(""));
    EXPECT_EQ(photo.annotatedPath, std::nullopt);
    EXPECT_EQ(photo.width, 1600);
    EXPECT_EQ(photo.height, std::nullopt);
    const RowMap written = photo.toMap(paths);
    // Writing strips the directory again, so stored rows do not depend on where the documents
    // directory lies.
    EXPECT_EQ(written.value("original_path"), SqlValue(QString("tobrin/documents/doc/photos/p1.jpg")));
    EXPECT_EQ(DocumentPhoto::fromMap(written.toSqlRow(), paths), photo);
}

TEST(ChildRecords, SignaturePartyAndGeneratedFile) {
    // Default paths are enough because the signature has no image path to convert.
    const AppPaths paths;
    RowMap row{{"id", QString("s1")},           {"document_id", QString("doc")}, {"signature_type", SqlValue()},
               {"person_name", SqlValue()},     {"person_position", SqlValue()},
               {"signature_image_path", SqlValue()},
               {"signed_at", QString("2026-03-01T12:00:00")}, {"created_at", kCreated}, {"updated_at", kUpdated},
               {"content_hash", SqlValue()}};
    const Signature signature = Signature::fromMap(row.toSqlRow(), paths);
    // A null type reads as "client", which then normalizes to the party "customer".
    EXPECT_EQ(signature.signatureType, "client");
    EXPECT_EQ(signature.personName, "");
    EXPECT_EQ(normalizeSignatureParty(signature.signatureType), QString("customer"));
    EXPECT_EQ(Signature::fromMap(signature.toMap(paths).toSqlRow(), paths), signature);

    // Matching is exact. "contractor" and "company" become "executor" and "client" becomes
    // "customer", but "Executor" and " client" differ in case or spacing and come back unchanged,
    // as do unknown names and a missing value.
    const std::pair<std::optional<QString>, std::optional<QString>> parties[] = {
        {QString("executor"), QString("executor")}, {QString("contractor"), QString("executor")},
        {QString("company"), QString("executor")},  {QString("customer"), QString("customer")},
        {QString("client"), QString("customer")},   {QString("Executor"), QString("Executor")},
        {QString(" client"), QString(" client")},   {QString("owner"), QString("owner")},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [party, expected] : parties) {
        EXPECT_EQ(normalizeSignatureParty(party), expected) << party.value_or("<none>").toStdString();
    }

    // Zero, null and even the text "1" read as not actual; the integer 1 further down reads as
    // actual.
    for (const SqlValue& actual : {SqlValue(0), SqlValue(), SqlValue(QString("1"))}) {
        RowMap file{{"id", QString("f1")},    {"document_id", QString("doc")}, {"file_type", QString("pdf")},
                    {"file_path", QString("generated/doc/a.pdf")}, {"created_at", kCreated},
                    {"is_actual", actual}};
        const GeneratedFile generated = GeneratedFile::fromMap(file.toSqlRow());
        EXPECT_FALSE(generated.isActual);
        // The path is read exactly as stored: fromMap takes no AppPaths for generated files, so it
        // stays relative.
        EXPECT_EQ(generated.filePath, "generated/doc/a.pdf");
    }
    RowMap actualFile{{"id", QString("f1")},     {"document_id", QString("doc")}, {"file_type", SqlValue()},
                      {"file_path", SqlValue()}, {"created_at", kCreated},        {"is_actual", 1}};
    EXPECT_TRUE(GeneratedFile::fromMap(actualFile.toSqlRow()).isActual);
    EXPECT_EQ(GeneratedFile::fromMap(actualFile.toSqlRow()).filePath, "");
}

TEST(ChildRecords, MissingRequiredValuesFail) {
    const AppPaths paths;
    const RowMap good{{"id", QString("d1")},        {"document_id", QString("doc")}, {"number", 1},
                      {"object_group", SqlValue()}, {"category", SqlValue()},        {"description", QString("x")},
                      {"severity", SqlValue()},     {"recommendation", SqlValue()},  {"comment", SqlValue()},
                      {"sort_order", 1},            {"created_at", kCreated},        {"updated_at", kUpdated}};
    // Proves that the unmodified row can be read, so each failure below is due to the one column
    // that was changed.
    ASSERT_NO_THROW(Defect::fromMap(good.toSqlRow()));
    // Covers nulls in required columns, text in a numeric column and a date that cannot be parsed.
    const std::pair<const char*, SqlValue> broken[] = {
        {"id", SqlValue()},           {"document_id", SqlValue()},       {"number", SqlValue()},
        {"number", QString("first")}, {"created_at", QString("never")}, {"updated_at", SqlValue()},
    };
    for (const auto& [column, value] : broken) {
        // A fresh copy for each entry keeps exactly one column broken at a time.
        RowMap row = good;
        row.set(column, value);
        EXPECT_THROW(Defect::fromMap(row.toSqlRow()), FormatError) << column;
    }
}

TEST(PhotoQualityProfile, FallsBackToStandard) {
    // Only the exact lowercase names are recognized: "Economy" with a capital, empty text and a
    // missing value all give the standard profile.
    const std::pair<std::optional<QString>, PhotoQualityProfile> cases[] = {
        {QString("economy"), PhotoQualityProfile::economy},   {QString("original"), PhotoQualityProfile::original},
        {QString("standard"), PhotoQualityProfile::standard}, {QString("Economy"), PhotoQualityProfile::standard},
        {QString(""), PhotoQualityProfile::standard},         {std::nullopt, PhotoQualityProfile::standard},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(photoQualityProfileFromStorage(text), expected);
    }
    EXPECT_EQ(maxDimension(PhotoQualityProfile::economy), 1600);
    EXPECT_EQ(maxDimension(PhotoQualityProfile::standard), 2048);
    // The original profile has no size limit, so callers must handle an unset value. It still has
    // an image quality of its own.
    EXPECT_EQ(maxDimension(PhotoQualityProfile::original), std::nullopt);
    EXPECT_EQ(imageQuality(PhotoQualityProfile::economy), 75);
    EXPECT_EQ(imageQuality(PhotoQualityProfile::standard), 80);
    EXPECT_EQ(imageQuality(PhotoQualityProfile::original), 92);
}

}  // namespace
}  // namespace tobrin
