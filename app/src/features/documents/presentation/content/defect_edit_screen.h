#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"

class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class ChoiceList;
class FormTextField;
class PhotoGroupSection;
class TobrinAppBar;

// Creates or edits one defect: category (from the "defect_categories" directory, which it can extend
// and shrink), description, severity, comment, recommendation and, through the photo group, its photos.
// A new defect is saved on demand before its first photo is attached. After rows came from elsewhere (a
// pull, a peer exchange) the defect is read again: a field the user has not changed since it was last read
// or saved takes the new value, one they changed keeps theirs, and the user is told; a defect or document
// deleted elsewhere is said to be gone and is saved no more (a save would bring it back).
class DefectEditScreen : public QWidget {
    Q_OBJECT
  public:
    DefectEditScreen(AppRepositories& repositories, QString documentId, std::optional<QString> defectId,
                     bool fromPreview, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    bool isNotFound() const { return notFound_; }
    std::optional<QString> currentDefectId() const { return defectId_; }
    TobrinAppBar* appBar() const { return appBar_; }
    FormTextField* field(const QString& key) const;
    ChoiceList* categoryChoice() const { return categoryChoice_; }
    ChoiceList* severityChoice() const { return severityChoice_; }
    QToolButton* addCategoryButton() const { return addCategory_; }
    QToolButton* removeCategoryButton() const { return removeCategory_; }
    PhotoGroupSection* photoSection() const { return photos_; }
    QPushButton* saveButton() const { return save_; }
    QString categoryText() const { return category_; }
    QString severityText() const { return severity_; }
    // The last word on a change made elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }

    // A field differs from the defect as last read or saved here (Back asks before it is dropped).
    bool hasUnsavedInput() const;
    // Validates and saves; the defect's id, or none when the form is invalid or the save failed.
    std::optional<QString> saveDefect();
    void save();
    void addCategory();
    void deleteCategory();

  private:
    struct Loaded {
        std::optional<Defect> defect;
        bool missing = false;
        QList<DirectoryEntity> categories;
    };
    void show(const Loaded& loaded);
    // The defect's fields by key as stored (none as the empty text) and as the form holds them.
    static QHash<QString, QString> storedTexts(const Defect& defect);
    QHash<QString, QString> formTexts() const;
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const Loaded& fresh, bool documentLive);
    void refreshCategories();
    void reloadCategories();
    std::optional<DirectoryEntity> selectedCategory() const;
    QString listRoute() const;

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> defectId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool notFound_ = false;
    std::optional<QString> objectGroup_;
    QString category_;
    QString severity_;
    QList<DirectoryEntity> categories_;
    QHash<QString, QString> stored_;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    QString notice_;

    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    FormTextField* description_ = nullptr;
    FormTextField* comment_ = nullptr;
    FormTextField* recommendation_ = nullptr;
    ChoiceList* categoryChoice_ = nullptr;
    ChoiceList* severityChoice_ = nullptr;
    QToolButton* addCategory_ = nullptr;
    QToolButton* removeCategory_ = nullptr;
    PhotoGroupSection* photos_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tobrin
