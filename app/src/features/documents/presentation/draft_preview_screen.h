#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/work_order/domain/work_order_line.h"

class QLabel;
class QPushButton;
class QScrollArea;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class DocumentProgressBar;
class ElidedLabel;
class SpinnerButton;
class TobrinAppBar;

// Everything the draft preview shows, read in one go off the UI thread.
struct DraftPreviewState {
    DocumentRecord record;
    QList<Defect> defects;
    QList<InspectionStage> stages;
    QList<Signature> signatures;
    std::vector<WorkOrderOperation> workOrderOperations;
    qint64 workOrderCostCount = 0;
    qint64 workOrderMaterialsCount = 0;
    std::vector<WorkOrderPeriod> workOrderPeriods;
    DocumentDisplayNames names;
    qint64 generalPhotoCount = 0;
    QHash<QString, qint64> defectPhotoCounts;
    QHash<QString, qint64> stagePhotoCounts;
    QList<GeneratedFile> generatedFiles;  // newest first
    std::optional<DocumentRecord> parent;
};

// The last station of a document at "/documents/:id/preview": its header, readiness and blocks, the
// actions (generate the PDF, save, back to the document, create the next document of the chain), the PDF
// card, the approval card and "Delete draft". Every action runs off the UI thread with a spinner in its
// own button; the results arrive only while the screen lives. The history shows it embedded.
class DraftPreviewScreen : public QWidget {
    Q_OBJECT
  public:
    // Writes the document's PDF; given for tests that hold the writer back, else the PDF lifecycle.
    using GeneratePdf = std::function<GeneratedFile(const QString& documentId)>;

    DraftPreviewScreen(AppRepositories& repositories, QString documentId, std::optional<QString> source,
                       bool embedded, GeneratePdf generate = {}, QWidget* parent = nullptr);

    // Reads everything the preview shows; creates the missing default signature rows on the way.
    // StateError "Document not found" without a live record.
    static DraftPreviewState load(const AppRepositories& repositories, const QString& documentId);
    // The route of a block's editor, coming back here.
    static QString routeForBlock(const QString& documentId, DocumentBlock block);
    // The PDF card's lines: when it was generated and, while the file is there, its size.
    static QString pdfMeta(const AppLocalizations& l10n, const DocumentRecord& record,
                           const QList<GeneratedFile>& generatedFiles);
    // The type of the next document of the chain, none for a work completion act.
    static std::optional<DocumentType> derivedType(DocumentType type);
    // "14.03.2025 09:26": the interface's date and time, in both languages.
    static QString fullTimestamp(const LocalDateTime& time);

    QString documentId() const { return documentId_; }
    bool isLoaded() const { return state_.has_value(); }
    bool showsNotFound() const { return notFound_; }
    const std::optional<DraftPreviewState>& state() const { return state_; }
    // How many loads have completed (tests wait on it).
    int loadCount() const { return loads_; }

    TobrinAppBar* appBar() const { return appBar_; }
    SpinnerButton* generateButton() const { return generate_; }
    SpinnerButton* saveButton() const { return save_; }
    QPushButton* backToDocumentButton() const { return backToDocument_; }
    SpinnerButton* createDerivedButton() const { return createDerived_; }
    SpinnerButton* deleteButton() const { return delete_; }
    SpinnerButton* sendButton() const { return send_; }
    QPushButton* openPdfButton() const { return openPdf_; }
    QPushButton* sharePdfButton() const { return sharePdf_; }
    QScrollArea* scrollArea() const { return scroll_; }
    QLabel* createdFromLabel() const { return createdFrom_; }
    QLabel* outdatedWarning() const { return outdatedWarning_; }
    QLabel* pdfCardTitle() const { return pdfTitle_; }
    ElidedLabel* pdfCardSubtitle() const { return pdfSubtitle_; }
    QLabel* approvalReason() const { return approvalReason_; }
    DocumentProgressBar* progressBar() const { return progress_; }
    QList<QWidget*> blockCards() const { return blockCards_; }

    bool generating() const { return generating_; }
    bool saving() const { return saving_; }
    bool sending() const { return sending_; }
    // Signed in to server synchronisation with an active company profile here (false until read).
    bool syncReady() const { return syncReady_; }
    // How many reads of the sync readiness have completed (tests wait on it).
    int syncReadyReads() const { return syncReadyReads_; }

    void generatePdf();
    void save();
    void goBack();
    void openPdf();
    void sharePdf();
    void createDerived();
    void deleteDraft();
    // Sends the document to its client for approval through server synchronisation, then reloads.
    void sendForApproval();
    void reload();

  signals:
    // The embedded preview's way back from a document that is gone: the screen holding it lets go.
    void dismissRequested();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // A change of language re-reads every text in place: the shown state is drawn again, scrolled
    // where it was, the buttons busy as they were.
    void retranslate();
    void showState(const DraftPreviewState& state);
    void showNotFound();
    void clearBody();
    void refreshBusy();
    void goTo(const QString& route);
    void handToHost(bool open);
    // Reads the account status and the active company profile again; the approval card follows.
    void refreshSyncReady();
    void showSendFailure(const std::exception_ptr& error);
    QWidget* buildHeader(const DraftPreviewState& state, QWidget* parent);
    QWidget* buildBlock(const DraftPreviewState& state, DocumentBlock block, QWidget* parent);
    QWidget* buildActions(const DraftPreviewState& state, QWidget* parent);
    QWidget* buildPdfCard(const DraftPreviewState& state, QWidget* parent);
    QWidget* buildApprovalCard(const DraftPreviewState& state, QWidget* parent);

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> source_;
    bool embedded_;
    GeneratePdf generatePdf_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::optional<DraftPreviewState> state_;
    bool notFound_ = false;
    int loads_ = 0;
    int loadSerial_ = 0;

    bool saving_ = false;
    bool generating_ = false;
    bool deleting_ = false;
    bool creatingDerived_ = false;
    bool sending_ = false;
    bool syncReady_ = false;
    int syncReadyReads_ = 0;
    int syncReadySerial_ = 0;

    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QWidget* body_ = nullptr;
    DocumentProgressBar* progress_ = nullptr;
    SpinnerButton* generate_ = nullptr;
    SpinnerButton* save_ = nullptr;
    QPushButton* backToDocument_ = nullptr;
    SpinnerButton* createDerived_ = nullptr;
    SpinnerButton* delete_ = nullptr;
    SpinnerButton* send_ = nullptr;
    QPushButton* openPdf_ = nullptr;
    QPushButton* sharePdf_ = nullptr;
    QLabel* createdFrom_ = nullptr;
    QLabel* outdatedWarning_ = nullptr;
    QLabel* pdfTitle_ = nullptr;
    ElidedLabel* pdfSubtitle_ = nullptr;
    QLabel* approvalReason_ = nullptr;
    QList<QWidget*> blockCards_;
};

}  // namespace tobrin
