/*
 * Shows a document as a list of its blocks with their readiness, or gives the whole page to a
 * work-order overview made by a function the caller supplies. Each reload() starts a numbered
 * background load, and only the newest result is used. show() and showNotFound() do not update
 * widgets in place: they call clear() and build the page anew, so scroll position, focus and
 * saving state have to be carried across by their caller. Leaving and reviewing share the flag
 * saving_, so one is refused while the other runs.
 */
#include "features/documents/presentation/document_edit_screen.h"

#include <QEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/time/clock.h"
#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/workflow_icons.h"
#include "features/sync/application/local_data_revision.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"

namespace tobrin {

namespace {

// The screen name handed over with the failures of both saving actions.
const QString kScreen = QStringLiteral("document_edit");

// Pads with zeros to a fixed width in the order day, month, year, whatever the language: 5 March
// 2026, 9:07 becomes "05.03.2026 09:07".
QString formatStamp(const LocalDateTime& time) {
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(time.day(), 2, 10, QLatin1Char('0'))
        .arg(time.month(), 2, 10, QLatin1Char('0'))
        .arg(time.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

}  // namespace

// Starts with only a busy indicator, which the first finished load removes through clear(). The
// back hook set here lasts until showNotFound() or the work-order branch of show() replaces it
// with an empty one.
DocumentEditScreen::DocumentEditScreen(AppRepositories& repositories, QString documentId,
                                       WorkOrderOverview workOrderOverview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      workOrderOverview_(std::move(workOrderOverview)),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("documentEditScreen"));
    setRetranslatable(this);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    layout_->addWidget(new BusyIndicator(36, this), 1, Qt::AlignCenter);
    // A refused pop (system back) leaves through the same way as the back arrow.
    Router::setBackHook(this, [this] {
        saveAndLeave();
        return true;
    });
    // Rows written here from elsewhere (a pull, a peer exchange, a restore) show at once, and a document
    // deleted on another device shows as gone.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { reload(); });
    reload();
}

// If loads 4 and 5 are both running, loadSerial_ is 5, and the result or error of 4 is dropped
// whenever it arrives. The task works with a copied id and a pointer to the repositories, which
// must outlive it, and does not read the widget's members.
void DocumentEditScreen::reload() {
    // The last load started is the one shown; what is on screen stays until it arrives.
    const int serial = ++loadSerial_;
    const QString id = documentId_;
    const AppRepositories* repos = &repositories_;
    BackgroundTask::run<DocumentOverviewData>(
        this, [repos, id] { return load(*repos, id); },
        [this, serial](DocumentOverviewData data) {
            if (serial != loadSerial_) {
                return;
            }
            // Counts the loads that were not overtaken, including failed ones and those that leave
            // the page as it is.
            ++loads_;
            // The type is compared as well: if the document has become another type, the page on
            // screen no longer fits and show() has to build the right one.
            if (workOrderPage_ != nullptr && workOrderType_ && data.record.documentType == *workOrderType_) {
                return;  // the work-order overview reads its document itself
            }
            // show() fills data_ for an ordinary document, so while it is empty there is no block
            // list whose scroll position and focus need keeping.
            if (!data_) {
                show(data);
                return;
            }
            // Drawn again where the user was, with its saving state.
            const QString focused = focusedChildName(this);
            // Focus and scroll position must be read before show(), which drops scroll_ and takes
            // the old widgets away.
            const int scrolled = scroll_ != nullptr ? scroll_->verticalScrollBar()->value() : 0;
            show(data);
            // The indicator and the button are new objects after show() and would otherwise forget
            // a running or failed save.
            setSaving(saving_, failed_);
            scrollBuiltArea(scroll_, scrolled);
            refocusChild(this, focused);
        },
        [this, serial](std::exception_ptr error) {
            if (serial != loadSerial_) {
                return;
            }
            // Every failure of the newest load ends on the not-found page, whether the document is
            // missing or a read failed; the log line keeps the cause.
            ++loads_;
            qWarning().noquote() << "Document overview could not be loaded:" << errorText(error);
            showNotFound();
        });
}

// Runs inside the background task and so works only from its arguments. A missing document is
// reported by throwing before anything else is read, which leads to the error handler in reload().
DocumentOverviewData DocumentEditScreen::load(const AppRepositories& repositories,
                                              const QString& documentId) {
    const std::optional<DocumentRecord> record = repositories.documents().byId(documentId);
    if (!record) {
        throw StateError(QStringLiteral("Document not found"));
    }
    DocumentOverviewData data;
    data.record = *record;
    data.defects = repositories.defects().list(documentId);
    data.stages = repositories.inspectionStages().list(documentId);
    data.signatures = repositories.signatures().list(documentId);
    data.names = repositories.displayNames().resolve(*record);
    data.generalPhotoCount = repositories.photos().list(documentId).size();
    data.defectPhotoCounts = repositories.photos().countsByDefect(documentId);
    data.stagePhotoCounts = repositories.photos().countsByStage(documentId);
    return data;
}

void DocumentEditScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Rebuilds the page from what is already in memory, without a new load. During the first load
// nothing needs doing, as the busy indicator is the only thing shown.
void DocumentEditScreen::retranslate() {
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    if (data_) {
        // A copy, because show() assigns to data_ while it is still reading its argument.
        const DocumentOverviewData data = *data_;
        const int scrolled = scroll_ != nullptr ? scroll_->verticalScrollBar()->value() : 0;
        show(data);
        setSaving(saving_, failed_);
        scrollBuiltArea(scroll_, scrolled);
    } else if (notFound_) {
        showNotFound();
    } else if (workOrderPage_ != nullptr && workOrderType_ && !isRetranslatable(workOrderPage_)) {
        // The overview of a work order that cannot re-read its texts is built afresh, as the router
        // would have built this page.
        clear();
        // clear() has reset workOrderPage_ but leaves workOrderType_ alone, so the function is
        // asked for the same type again.
        workOrderPage_ = workOrderOverview_ ? workOrderOverview_(documentId_, *workOrderType_) : nullptr;
        if (workOrderPage_ != nullptr) {
            layout_->addWidget(workOrderPage_, 1);
        }
    }
}

// Empties the page before another is built. The pointers into it are reset so that setSaving() and
// the scroll handling, which test for null, do not reach widgets about to be deleted. The loaded
// data, the work-order type and the saving flags stay.
void DocumentEditScreen::clear() {
    cards_.clear();
    appBar_ = nullptr;
    indicator_ = nullptr;
    progress_ = nullptr;
    review_ = nullptr;
    scroll_ = nullptr;
    workOrderPage_ = nullptr;
    // takeAt() hands over the layout item but leaves its widget a child of the screen, so both
    // need removing. The widget is hidden at once because deleteLater() waits for the event loop,
    // and it is not deleted directly since its own event handler may still be running.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

void DocumentEditScreen::showNotFound() {
    clear();
    notFound_ = true;
    // With the empty hook, going back from here no longer passes through saveAndLeave().
    Router::setBackHook(this, {});
    layout_->addWidget(new TobrinAppBar(l10n_->text(QStringLiteral("documentBlocks")),
                                        QStringLiteral("/dashboard"), {}, true, true, this));
    layout_->addWidget(
        notFoundView(*l10n_, QStringLiteral("document_not_found"), QStringLiteral("/dashboard"), this), 1);
}

// The argument must hold a complete load, since everything on the page is derived from it. The
// saving state is not applied here; callers that redraw do that afterwards with setSaving().
void DocumentEditScreen::show(const DocumentOverviewData& data) {
    clear();
    notFound_ = false;
    const DocumentType type = data.record.documentType;
    if (type == DocumentType::workOrder || type == DocumentType::workCompletionAct) {
        // The work-order page takes over the whole screen, so the hook is removed and no app bar,
        // cards or review button are built. This path returns before data_ is set. If there is no
        // function, or it returns null, the layout stays empty.
        Router::setBackHook(this, {});
        workOrderType_ = type;
        workOrderPage_ = workOrderOverview_ ? workOrderOverview_(documentId_, type) : nullptr;
        if (workOrderPage_ != nullptr) {
            layout_->addWidget(workOrderPage_, 1);
        }
        return;
    }
    data_ = data;
    const AppLocalizations& l10n = *l10n_;
    indicator_ = new AutosaveIndicator(l10n, QStringLiteral("saved"), this);
    appBar_ = new TobrinAppBar(l10n.text(QStringLiteral("documentBlocks")), QStringLiteral("/dashboard"),
                               {indicator_}, true, true, this);
    // The arrow takes the same path as the system back hook, so both respect a save in progress.
    appBar_->setBackHandler([this] { saveAndLeave(); });
    layout_->addWidget(appBar_);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(12);

    auto* stamp = new QLabel(formatStamp(momentHere(data.record.updatedAt, data.record.updatedAtOffset,
                                                    repositories_.clock().utcOffsetMinutes())),
                             content);
    stamp->setObjectName(QStringLiteral("documentUpdatedAt"));
    stamp->setProperty("textStyle", QStringLiteral("bodySmall"));
    stamp->setProperty("variantText", true);
    column->addWidget(new DocumentEditHeader(
        l10n, data.record, {new DocumentStatusChip(data.record.status, content), stamp}, content));

    const QList<DocumentBlock> blocks = blocksForType(type);
    // Only the photo count is given and the other four counts stay 0. They concern work-order
    // lists, and those types have already returned above.
    const BlockCounts counts{data.generalPhotoCount};
    // Only completed blocks count, not partial ones: with 7 blocks, 2 completed and 1 partial, the
    // bar reads "2 / 7 · 29%".
    int completed = 0;
    for (DocumentBlock block : blocks) {
        if (blockStatus(block, data.record, data.defects, data.stages, data.signatures, counts) ==
            BlockStatus::completed) {
            ++completed;
        }
    }
    progress_ = new DocumentProgressBar(l10n, completed, static_cast<int>(blocks.size()), content);
    column->addWidget(progress_);

    const WorkflowPalette palette = WorkflowPalette::of(this);
    for (DocumentBlock block : blocks) {
        const BlockStatus status =
            blockStatus(block, data.record, data.defects, data.stages, data.signatures, counts);
        const QRgb color = compactBlockStatusColor(palette, status, block, type);
        // Only a completed block gets the check mark. The other states share the empty circle and
        // differ by colour, tooltip and accessible name.
        const QPixmap icon = workflowPixmap(
            status == BlockStatus::completed ? WorkflowIcon::checkCircle : WorkflowIcon::radioUnchecked,
            QColor::fromRgba(color), 20);
        // Captured by value below, because the tap comes long after this loop has ended.
        const QString route = documentBlockRoute(documentId_, block);
        auto* card = new BlockListTile(
            color, icon, blockStatusLabel(l10n, status), DocumentBlockLabels::label(block, l10n, type),
            blockSummary(l10n, block, data.record, data.defects, data.stages, data.signatures,
                         data.generalPhotoCount, data.names, data.defectPhotoCounts, data.stagePhotoCounts),
            [this, route] {
                if (Router* router = Router::of(this)) {
                    router->go(route);
                }
            },
            content);
        // The name depends on the block and not on its position or language, so reload() can find
        // the focused card again by name after a redraw.
        card->setObjectName(QStringLiteral("blockCard_") + storageText(block));
        column->addWidget(card);
        cards_.append(card);
    }
    column->addStretch(1);
    scroll->setWidget(content);
    layout_->addWidget(scroll, 1);

    // Placed outside the scroll area, so the review button stays visible however long the list is.
    auto* bottom = new QWidget(this);
    auto* bottomRow = new QVBoxLayout(bottom);
    bottomRow->setContentsMargins(16, 8, 16, 16);
    review_ = new DocumentReviewSaveButton(
        l10n, [this] { reviewAndSave(); }, bottom);
    bottomRow->addWidget(review_);
    layout_->addWidget(bottom);
}

// The flags are stored even when the widgets do not exist, as during loading or on the not-found
// page, so the state can be applied to widgets built later.
void DocumentEditScreen::setSaving(bool saving, bool failed) {
    saving_ = saving;
    failed_ = failed;
    if (indicator_ != nullptr) {
        indicator_->setState(saving, failed);
    }
    if (review_ != nullptr) {
        review_->setSaving(saving);
    }
}

// Nothing is written here: the task only reads the record, and an error in that read keeps the
// user on the page. On success saving_ stays true, so further back presses are ignored while the
// page is being left.
void DocumentEditScreen::saveAndLeave() {
    if (saving_) {
        return;  // the running action leaves the page itself
    }
    setSaving(true, false);
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    BackgroundTask::run(
        this, [repos, id] { repos->documents().byId(id); },  // a missing record is no failure
        [this] { goBackOrFallback(this, QStringLiteral("/dashboard")); },
        [this](std::exception_ptr error) {
            logFailure(repositories_, error, QStringLiteral("save_and_leave"), kScreen);
            // Clearing saving_ along with showing the failure lets the user try again.
            setSaving(false, true);
        });
}

// On success the page moves on to the preview with saving_ still set, so a second tap cannot start
// another run; a failure clears it and the button works again.
void DocumentEditScreen::reviewAndSave() {
    if (saving_) {
        return;
    }
    setSaving(true, false);
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    // A review changes nothing in the document: its time is renewed, its PDF stays current.
    runChange(
        this, repositories_, [repos, id] { repos->documents().renewUpdateTime(id); },
        {QStringLiteral("review_and_save"), QStringLiteral("saveError"), kScreen},
        [this] {
            if (Router* router = Router::of(this)) {
                router->go(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/preview"));
            }
        },
        [this] { setSaving(false, true); });
}

}  // namespace tobrin
