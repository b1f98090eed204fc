#pragma once

#include <QHash>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/document_child_records.h"

class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class FormTextField;
class PhotoGroupSection;
class TobrinAppBar;

// Creates or edits one inspection stage: title, comment, conclusion and its photos. A new stage is saved
// on demand before its first photo is attached. After rows came from elsewhere (a pull, a peer exchange)
// the stage is read again: a field the user has not changed since it was last read or saved takes the new
// value, one they changed keeps theirs, and the user is told; a stage or document deleted elsewhere is said
// to be gone and is saved no more (a save would bring it back).
class InspectionStageEditScreen : public QWidget {
    Q_OBJECT
  public:
    InspectionStageEditScreen(AppRepositories& repositories, QString documentId,
                              std::optional<QString> stageId, bool fromPreview, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    bool isNotFound() const { return notFound_; }
    std::optional<QString> currentStageId() const { return stageId_; }
    TobrinAppBar* appBar() const { return appBar_; }
    FormTextField* field(const QString& key) const;
    PhotoGroupSection* photoSection() const { return photos_; }
    QPushButton* saveButton() const { return save_; }
    // The last word on a change made elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }

    // A field differs from the stage as last read or saved here (Back asks before it is dropped).
    bool hasUnsavedInput() const;

    std::optional<QString> saveStage();
    void save();

  private:
    void show(const std::optional<InspectionStage>& stage, bool missing);
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const std::optional<InspectionStage>& stage, bool documentLive);
    QString listRoute() const;

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> stageId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool notFound_ = false;
    // The stage's fields as last read or saved here, by field key.
    QHash<QString, QString> stored_;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    QString notice_;
    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    FormTextField* title_ = nullptr;
    FormTextField* comment_ = nullptr;
    FormTextField* conclusion_ = nullptr;
    PhotoGroupSection* photos_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tobrin
