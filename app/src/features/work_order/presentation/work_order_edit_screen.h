#pragma once

#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/document_type.h"
#include "features/work_order/presentation/work_order_presentation.h"

class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class BlockListTile;
class DocumentProgressBar;
class DocumentReviewSaveButton;
class TobrinAppBar;

// The block overview of a work order or a work completion act: the header with number, status and
// request date, the readiness bar, one card per block of the type and "Review and save". Its data is
// read off the UI thread when the screen is built (the router builds it afresh on every return) and again
// after rows came from elsewhere (a pull, a peer exchange), drawn where the user was; a document deleted
// elsewhere shows as gone. The read also creates the document's missing default signature rows.
class WorkOrderEditScreen : public QWidget {
    Q_OBJECT
  public:
    WorkOrderEditScreen(AppRepositories& repositories, QString documentId, DocumentType type,
                        QWidget* parent = nullptr);

    // Reads what the overview shows, writing nothing (a default party without a row counts as the
    // document names it); throws StateError "Document not found" without a live document.
    static WorkOrderOverviewData load(const AppRepositories& repositories, const QString& documentId);

    bool isLoaded() const { return data_.has_value(); }
    bool showsNotFound() const { return notFound_; }
    // How many reads have been shown (or found the document gone).
    int loads() const { return loads_; }
    const std::optional<WorkOrderOverviewData>& data() const { return data_; }
    QList<BlockListTile*> blockCards() const { return cards_; }
    DocumentProgressBar* progressBar() const { return progress_; }
    DocumentReviewSaveButton* reviewButton() const { return review_; }
    TobrinAppBar* appBar() const { return appBar_; }

    // Renews the document's update time (outdating a PDF) and opens the draft preview. A failure is
    // logged and shown as "Save error", and the button can be pressed again.
    void review();

  private:
    // Reads the overview off the UI thread; the last read started is the one shown.
    void reload();
    void show(const WorkOrderOverviewData& data);
    void showNotFound();

    AppRepositories& repositories_;
    QString documentId_;
    DocumentType type_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<WorkOrderOverviewData> data_;
    QVBoxLayout* layout_;
    QWidget* body_ = nullptr;
    QWidget* bottom_ = nullptr;
    int loadSerial_ = 0;
    int loads_ = 0;
    bool notFound_ = false;
    TobrinAppBar* appBar_ = nullptr;
    DocumentProgressBar* progress_ = nullptr;
    DocumentReviewSaveButton* review_ = nullptr;
    QList<BlockListTile*> cards_;
};

}  // namespace tobrin
