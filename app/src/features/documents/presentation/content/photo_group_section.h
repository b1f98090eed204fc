#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class FormTextField;
class PhotoGrid;
class TobrinAppBar;

// Whose photos a group holds. Never stored.
enum class PhotoOwnerType { general, defect, inspectionStage };

// What the host of a photo group sets.
struct PhotoGroupParams {
    QString documentId;
    std::optional<QString> defectId;
    std::optional<QString> stageId;
    PhotoOwnerType ownerType = PhotoOwnerType::general;
    // Saves the host's new defect or stage and gives its id, or none when it could not be saved.
    std::function<std::optional<QString>()> onSaveOwner;
    bool fromPreview = false;
    bool showHeader = false;
    std::optional<QString> titleKey;
    std::optional<QString> photoType;
    // None: shown for a general group without defect and stage ids.
    std::optional<bool> showComment;
    // The label of the comment field.
    QString commentLabelKey = QStringLiteral("photoGroupComment");
    bool addButtonBelow = false;
};

// The link from a photo group (or the annotation editor) to the viewer of one photo.
QString photoViewerRoute(const QString& documentId, const QString& photoId, bool fromPreview,
                         const std::optional<QString>& defectId, const std::optional<QString>& stageId);

// One photo group: header, add button with the source choice, the general photo comment and the grid.
// Picked files are stored on a worker one after the other behind the busy bar. After rows came from
// elsewhere (a pull, a peer exchange) the photos are read again, and the comment too: one the user has
// not changed here takes the new text, one they changed keeps theirs, and the user is told.
class PhotoGroupSection : public QWidget {
    Q_OBJECT
  public:
    PhotoGroupSection(AppRepositories& repositories, PhotoGroupParams params, QWidget* parent = nullptr);
    ~PhotoGroupSection() override;

    // The host's owner changed (a saved defect or stage): takes the ids and reloads.
    void setOwnerIds(const std::optional<QString>& defectId, const std::optional<QString>& stageId);

    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return busy_; }
    const QList<DocumentPhoto>& photos() const { return photos_; }
    QPushButton* addButton() const { return add_; }
    QLabel* countLabel() const { return count_; }
    QLabel* emptyLabel() const { return empty_; }
    PhotoGrid* grid() const { return grid_; }
    FormTextField* commentField() const { return comment_; }
    QPushButton* commentSaveButton() const { return commentSave_; }
    std::optional<QString> defectId() const { return defectId_; }
    std::optional<QString> stageId() const { return stageId_; }
    // The last word on a comment changed elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }

    // The add button: source choice, owner check, picker, then the files.
    void chooseSource();
    void saveComment();
    // Writes the comment when its text differs from the stored one, without a message: leaving the page
    // (and a restore about to replace the database) must not lose what was typed. Failures are logged.
    void writeCommentIfChanged() noexcept;
    void reload();

  signals:
    void photosChanged();

  private:
    bool ensureOwnerId();
    void addFiles(const QStringList& files);
    void setBusy(bool busy);
    void showList(const QList<DocumentPhoto>& photos);
    void addFailed(const std::exception_ptr& error, const QString& file);
    bool commentShown() const;
    QString titleText() const;

    AppRepositories& repositories_;
    PhotoGroupParams params_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<QString> defectId_;
    std::optional<QString> stageId_;
    QList<DocumentPhoto> photos_;
    bool loaded_ = false;
    bool busy_ = false;
    bool commentLoaded_ = false;
    QString storedComment_;  // the comment as stored, trimmed
    bool following_ = false;
    QString notice_;
    int generation_ = 0;

    QVBoxLayout* layout_;
    QWidget* spinner_ = nullptr;
    QWidget* body_ = nullptr;
    QLabel* count_ = nullptr;
    QLabel* headerCount_ = nullptr;
    QPushButton* add_ = nullptr;
    QProgressBar* busyBar_ = nullptr;
    FormTextField* comment_ = nullptr;
    QPushButton* commentSave_ = nullptr;
    QLabel* empty_ = nullptr;
    PhotoGrid* grid_ = nullptr;
};

// The full screen of one photo group at "/documents/:id/photos".
class PhotoGroupScreen : public QWidget {
    Q_OBJECT
  public:
    PhotoGroupScreen(AppRepositories& repositories, QString documentId, std::optional<QString> defectId,
                     std::optional<QString> stageId, bool fromPreview, QWidget* parent = nullptr);

    PhotoGroupSection* section() const { return section_; }
    TobrinAppBar* appBar() const { return appBar_; }

  private:
    void build(const std::optional<DocumentRecord>& record);

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> defectId_;
    std::optional<QString> stageId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    PhotoGroupSection* section_ = nullptr;
};

}  // namespace tobrin
