#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"

class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class AutosaveIndicator;
class BlockListTile;
class DocumentProgressBar;
class DocumentReviewSaveButton;
class TobrinAppBar;

// The data the overview shows, read once per screen.
struct DocumentOverviewData {
    DocumentRecord record;
    QList<Defect> defects;
    QList<InspectionStage> stages;
    QList<Signature> signatures;
    DocumentDisplayNames names;
    qint64 generalPhotoCount = 0;
    QHash<QString, qint64> defectPhotoCounts;
    QHash<QString, qint64> stagePhotoCounts;
};

// The overview of one document at "/documents/:id/edit": its header, readiness, one card per block and
// "Review and save". Work orders and work completion acts get the page their own overview gives.
class DocumentEditScreen : public QWidget {
    Q_OBJECT
  public:
    // Builds the overview of a work order or a work completion act.
    using WorkOrderOverview = std::function<QWidget*(const QString& documentId, DocumentType type)>;

    DocumentEditScreen(AppRepositories& repositories, QString documentId, WorkOrderOverview workOrderOverview,
                       QWidget* parent = nullptr);

    // Reads everything the overview shows; throws StateError "Document not found" without a record.
    static DocumentOverviewData load(const AppRepositories& repositories, const QString& documentId);

    bool isLoaded() const { return data_.has_value(); }
    QList<BlockListTile*> blockCards() const { return cards_; }
    DocumentProgressBar* progressBar() const { return progress_; }
    DocumentReviewSaveButton* reviewButton() const { return review_; }
    AutosaveIndicator* indicator() const { return indicator_; }
    TobrinAppBar* appBar() const { return appBar_; }
    // The work-order overview the page was handed to, or null.
    QWidget* workOrderPage() const { return workOrderPage_; }

    void saveAndLeave();
    void reviewAndSave();
    // Reads the document again and draws the overview where the user was; a gone document shows as such.
    void reload();
    bool showsNotFound() const { return notFound_; }
    // How many loads have completed (tests wait on it).
    int loadCount() const { return loads_; }

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // A change of language re-reads every text in place: the overview is drawn again from the data
    // read, scrolled where it was, with its saving state.
    void retranslate();
    void show(const DocumentOverviewData& data);
    void showNotFound();
    void setSaving(bool saving, bool failed);
    void clear();

    AppRepositories& repositories_;
    QString documentId_;
    WorkOrderOverview workOrderOverview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<DocumentOverviewData> data_;
    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    AutosaveIndicator* indicator_ = nullptr;
    DocumentProgressBar* progress_ = nullptr;
    DocumentReviewSaveButton* review_ = nullptr;
    QWidget* workOrderPage_ = nullptr;
    std::optional<DocumentType> workOrderType_;
    QScrollArea* scroll_ = nullptr;
    bool notFound_ = false;
    QList<BlockListTile*> cards_;
    bool saving_ = false;
    bool failed_ = false;
    int loadSerial_ = 0;
    int loads_ = 0;
};

}  // namespace tobrin
