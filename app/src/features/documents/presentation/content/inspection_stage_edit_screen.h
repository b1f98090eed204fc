#pragma once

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
// on demand before its first photo is attached.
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

    std::optional<QString> saveStage();
    void save();

  private:
    void show(const std::optional<InspectionStage>& stage, bool missing);
    QString listRoute() const;

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> stageId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool notFound_ = false;
    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    FormTextField* title_ = nullptr;
    FormTextField* comment_ = nullptr;
    FormTextField* conclusion_ = nullptr;
    PhotoGroupSection* photos_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tobrin
