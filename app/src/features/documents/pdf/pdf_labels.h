#pragma once

#include <QString>

#include <optional>

namespace tobrin {

// The fixed two-language vocabulary of the defect report and inspection act PDFs and of their photo
// blocks. The language is the document's own: "en" exactly gives English, anything else Russian. The
// work-order forms are Russian throughout and take only `photoUnavailable` from here.
class PdfLabels {
public:
    // "en" when `documentLanguage` is exactly "en", otherwise "ru".
    explicit PdfLabels(const QString& documentLanguage);

    const QString& languageCode() const { return code_; }
    bool isEnglish() const { return english_; }

    QString generalInfo() const;
    QString company() const;
    QString client() const;
    QString responsible() const;
    QString employee() const;
    QString basis() const;
    QString location() const;
    QString date() const;
    QString repairObject() const;
    QString equipmentData() const;
    QString equipment() const;
    QString repairObjectType() const;
    QString repairObjectName() const;
    QString custom() const;
    QString legacyEquipmentData() const;
    QString photosBeforeDefectInspection() const;
    QString defectsSummary() const;
    QString photos() const;
    QString category() const;
    QString description() const;
    QString severity() const;
    QString defectDetails() const;
    QString defect() const;
    QString recommendation() const;
    QString comment() const;
    QString conclusion() const;
    QString approval() const;
    QString status() const;
    QString inspectionStages() const;
    QString generalConclusion() const;
    QString signatures() const;
    QString side() const;
    QString name() const;
    QString signature() const;
    QString contractor() const;
    QString executor() const;
    QString owner() const;
    QString noPhotos() const;
    QString photoUnavailable() const;
    QString page() const;
    QString of() const;
    QString empty() const;

    // A stored defect severity as printed: the four known words translated (exact comparison), "none",
    // empty or no value as "-", anything else unchanged.
    QString severityValue(const std::optional<QString>& stored) const;
    // A stored repair object type as printed; "custom" gives the `custom` label, unknown or blank "-".
    QString repairObjectTypeLabel(const std::optional<QString>& stored) const;
    // The side of a signature row for its stored type (exact comparison); other types print as stored.
    QString signatureTypeLabel(const QString& stored) const;

private:
    QString pick(const char* english, const char* russian) const;

    QString code_;
    bool english_ = false;
};

}  // namespace tobrin
