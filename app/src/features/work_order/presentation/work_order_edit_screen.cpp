/*
 * Shows a work order's blocks as a list of cards and leads to its preview. Each read runs in the
 * background, through reload() and load(), and its result comes back to show(), which rebuilds the
 * scrolling body, or to showNotFound() when the document is gone. data_ tells a first drawing from
 * a redraw, and loadSerial_ drops results that a newer read has overtaken. The app bar and, once
 * made, the review bar live outside the body, so a redraw leaves them in place.
 */
#include "features/work_order/presentation/work_order_edit_screen.h"

#include <QDebug>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/workflow_icons.h"
#include "features/sync/application/local_data_revision.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/background_task.h"
#include "platform/widgets/busy_indicator.h"

namespace tobrin {

namespace {

// Names this screen in the report of a failed review.
const QString kScreen = QStringLiteral("work_order_edit");

}  // namespace

WorkOrderEditScreen::WorkOrderEditScreen(AppRepositories& repositories, QString documentId, DocumentType type,
                                         QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      type_(type),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("workOrderEditScreen"));
    appBar_ =
        new TobrinAppBar(documentTitle(*l10n_, type_), QStringLiteral("/dashboard"), {}, true, true, this);
    layout_ = startLoadingFrame(this, appBar_);
    // The loading frame holds the app bar at index 0 and the loading body at index 1. body_ has to
    // name the widget that is in the layout now, because replaceBody() works from it when the
    // first result arrives.
    body_ = layout_->itemAt(1)->widget();
    // Rows written here from elsewhere (a pull, a peer exchange) show at once.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { reload(); });
    reload();
}

void WorkOrderEditScreen::reload() {
    // Numbers each read so that only the newest may touch the screen. If read 1 is still running
    // when a change starts read 2, loadSerial_ is 2 and the result of read 1 is dropped, whichever
    // finishes first. The error handler follows the same rule.
    const int serial = ++loadSerial_;
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    BackgroundTask::run<std::optional<WorkOrderOverviewData>>(
        this,
        [repos, id]() -> std::optional<WorkOrderOverviewData> {
            // Checked ahead of load() so that a deleted document arrives as an ordinary empty
            // result and not as an exception, which would only be logged and leave the old body on
            // screen.
            if (!repos->documents().byId(id)) {
                return std::nullopt;  // deleted, here or on another device
            }
            return load(*repos, id);
        },
        [this, serial](std::optional<WorkOrderOverviewData> data) {
            if (serial != loadSerial_) {
                return;
            }
            // Counted for failed reads too, but not for overtaken ones.
            ++loads_;
            if (!data) {
                showNotFound();
                return;
            }
            // True for the first result and also after showNotFound(), which empties data_. In
            // both cases there is no earlier list whose scroll position or focus could be kept.
            if (!data_) {
                show(*data);
                return;
            }
            // Drawn again where the user was.
            const QString focused = focusedChildName(this);
            // Scroll position and focus are taken before show(), which replaces body_ and the
            // widgets in it. Afterwards body_ is cast again, since it then names the new scroll
            // area, and focus is found by object name because the old widget is no longer the one
            // shown.
            auto* scroll = qobject_cast<QScrollArea*>(body_);
            const int scrolled = scroll != nullptr ? scroll->verticalScrollBar()->value() : 0;
            show(*data);
            scrollBuiltArea(qobject_cast<QScrollArea*>(body_), scrolled);
            refocusChild(this, focused);
        },
        [this, serial](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            ++loads_;
            // The body keeps what it shows; the user leaves through the back control.
            qWarning().noquote() << "Work-order overview could not be loaded:" << errorText(error);
        });
}

// Repeated calls do nothing, so further change signals do not rebuild the same message. The
// pointers to cards, progress bar and review button are cleared together with the widgets they
// point to, and the accessors then return empty values. If a later read finds the document again,
// show() builds everything anew, including the bottom bar.
void WorkOrderEditScreen::showNotFound() {
    if (notFound_) {
        return;
    }
    notFound_ = true;
    data_.reset();
    cards_.clear();
    progress_ = nullptr;
    review_ = nullptr;
    if (bottom_ != nullptr) {
        layout_->removeWidget(bottom_);
        bottom_->hide();
        bottom_->deleteLater();
        bottom_ = nullptr;
    }
    replaceBody(layout_, body_, notFoundView(*l10n_, QStringLiteral("document_not_found"),
                                             QStringLiteral("/dashboard"), this));
}

WorkOrderOverviewData WorkOrderEditScreen::load(const AppRepositories& repositories,
                                                const QString& documentId) {
    std::optional<DocumentRecord> record = repositories.documents().byId(documentId);
    if (!record) {
        // Reached when load() is called directly for a missing document, or when the document
        // disappears between the check in reload() and this read.
        throw StateError(QStringLiteral("Document not found"));
    }
    WorkOrderOverviewData data{*std::move(record)};
    const WorkOrderRepository& lines = repositories.workOrders();
    data.operations = lines.operations(documentId);
    data.costLines = lines.costLines(documentId);
    data.materials = lines.materials(documentId);
    data.periods = lines.periods(documentId);
    // The signature list is completed from the record, so it needs the record that was read above.
    data.signatures = withDerivedDefaultSigners(data.record, repositories.signatures().list(documentId));
    data.photoCount = repositories.photos().list(documentId).size();
    return data;
}

// Builds the whole body from one set of data and swaps it in at the end, so the old body stays in
// the layout until the new one is complete. cards_ is emptied first because the old tiles go away
// with the old body.
void WorkOrderEditScreen::show(const WorkOrderOverviewData& data) {
    data_ = data;
    notFound_ = false;
    cards_.clear();
    const AppLocalizations& l10n = *l10n_;
    QVBoxLayout* column = nullptr;
    QScrollArea* scroll = newScrollingColumn(this, QStringLiteral("workOrderOverviewBody"), 12, 12, column);
    QWidget* content = scroll->widget();

    QList<QWidget*> extras{new DocumentStatusChip(data.record.status, content)};
    if (hasText(data.record.workOrderRequestDate)) {
        auto* date = new QLabel(shownWorkOrderDate(*data.record.workOrderRequestDate), content);
        date->setObjectName(QStringLiteral("requestDate"));
        date->setProperty("textStyle", QStringLiteral("bodySmall"));
        date->setProperty("variantText", true);
        extras.append(date);
    }
    column->addWidget(new DocumentEditHeader(l10n, data.record, extras, content));

    const QList<DocumentBlock> blocks = blocksForType(type_);
    // Progress counts completed blocks against all blocks of the type: with 8 blocks of which 3
    // are completed, the bar gets 3 and 8. The cards below use the same status function, so bar
    // and icons agree.
    const auto completed = std::count_if(blocks.begin(), blocks.end(), [&](DocumentBlock block) {
        return workOrderBlockStatus(block, data) == BlockStatus::completed;
    });
    progress_ =
        new DocumentProgressBar(l10n, static_cast<int>(completed), static_cast<int>(blocks.size()), content);
    column->addWidget(progress_);

    const WorkflowPalette palette = WorkflowPalette::of(this);
    for (DocumentBlock block : blocks) {
        const BlockStatus status = workOrderBlockStatus(block, data);
        const QRgb color = compactBlockStatusColor(palette, status, block, type_);
        const QPixmap icon = workflowPixmap(
            status == BlockStatus::completed ? WorkflowIcon::checkCircle : WorkflowIcon::radioUnchecked,
            QColor::fromRgba(color), 20);
        const QString route = documentBlockRoute(documentId_, block);
        auto* card = new BlockListTile(
            color, icon, blockStatusLabel(l10n, status), DocumentBlockLabels::label(block, l10n, type_),
            workOrderBlockSummary(l10n, block, data), [this, route] { goTo(this, route); }, content);
        card->setObjectName(QStringLiteral("blockCard_") + storageText(block));
        column->addWidget(card);
        cards_.append(card);
    }
    column->addStretch(1);
    replaceBody(layout_, body_, scroll);

    // The bar is made once and outlives later redraws, which also keeps a saving state on the
    // button. showNotFound() sets bottom_ to null, and that is what makes this code run again.
    if (bottom_ != nullptr) {
        return;  // the review button stays as it is
    }
    bottom_ = new QWidget(this);
    auto* bottomRow = new QVBoxLayout(bottom_);
    bottomRow->setContentsMargins(16, 8, 16, 16);
    review_ = new DocumentReviewSaveButton(
        l10n, [this] { review(); }, bottom_);
    bottomRow->addWidget(review_);
    layout_->addWidget(bottom_);
}

void WorkOrderEditScreen::review() {
    // Set before the write and taken back only on failure. After success the screen is left, so
    // the button is not released for a second press.
    review_->setSaving(true);
    try {
        // A review changes nothing in the document: its time is renewed and a current PDF stays current.
        repositories_.documents().renewUpdateTime(documentId_);
    } catch (...) {
        review_->setSaving(false);
        showSnack(this, reportSaveFailure(repositories_, std::current_exception(), QStringLiteral("review"),
                                          QStringLiteral("saveError"), kScreen));
        return;
    }
    goTo(this, QStringLiteral("/documents/") + documentId_ + QStringLiteral("/preview"));
}

}  // namespace tobrin
