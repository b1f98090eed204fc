/*
 * Shows one document read-only, with its header, block statuses, PDF and approval state, and
 * offers the actions that work on it. A background read gathers everything into one
 * DraftPreviewState; showState then throws the old body away and builds a new one from it, so
 * widgets are not patched with new data. Most actions follow one path: a guard, a busy flag,
 * background work, then a callback that clears the flag and usually reloads. Serial numbers let
 * only the latest read of the document or of the sync account take effect. The busy flags live in
 * the screen, not in the buttons, so they survive a rebuild.
 */
#include "features/documents/presentation/draft_preview_screen.h"

#include "core/time/clock.h"
#include "core/navigation/nav_tab.h"

#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "core/diagnostics/error_reporting.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/byte_size.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/status_chips.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/application/display_name_resolver.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/application/document_validation_service.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/domain/default_signers.h"
#include "features/documents/domain/repair_object_type.h"
#include "features/documents/domain/review_approval.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/documents/pdf/pdf_share_service.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_card_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/sync/application/auto_sync_coordinator.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/data/sync_api_client.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// The screen's name in the error reports of saving, deleting, opening and sharing. One constant
// keeps those entries under the same name.
const QString kScreen = QStringLiteral("draft_preview");

// Word wrap is on by default because most texts here are translated or typed by users and have no
// known length; the header's time stamps turn it off again. The style name is read as Latin-1, so
// it must be a plain ASCII literal.
QLabel* styledLabel(const QString& text, const char* style, QWidget* parent, bool variant = false) {
    auto* label = new QLabel(text, parent);
    label->setProperty("textStyle", QString::fromLatin1(style));
    label->setWordWrap(true);
    if (variant) {
        label->setProperty("variantText", true);
    }
    return label;
}

// The object name tells the cards of this screen apart, while the shared `card` property marks
// them all as the same kind of frame. The caller still has to put the frame into a layout.
QFrame* card(QWidget* parent, const QString& name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setProperty("card", true);
    return frame;
}

// QColor::name() gives the #rrggbb form, so the alpha of the colour is dropped: 0x80B3261E becomes
// "color: #b3261e;".
QString colored(QRgb color) {
    return QStringLiteral("color: %1;").arg(QColor::fromRgba(color).name());
}

}  // namespace

// The window is usable before any data is there: the constructor puts up the app bar and a
// spinner, then starts two independent reads, one of the document and one of the sync account.
// Either may end first. If the account comes first there is no state to rebuild yet, and showState
// later uses the value already stored; if the document comes first, the approval card is rebuilt
// when the account turns out ready.
DraftPreviewScreen::DraftPreviewScreen(AppRepositories& repositories, QString documentId,
                                       std::optional<QString> source, bool embedded, GeneratePdf generate,
                                       QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      source_(std::move(source)),
      embedded_(embedded),
      generatePdf_(std::move(generate)),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("draftPreviewScreen"));
    setRetranslatable(this);
    // Without a generator from the caller the lifecycle service makes the PDF. The lambda holds
    // the service's pointer and not `this`, because generatePdf runs it inside a background task,
    // where the screen must not be touched.
    if (!generatePdf_) {
        PdfLifecycleService* lifecycle = &repositories_.pdfLifecycle();
        generatePdf_ = [lifecycle](const QString& id) { return lifecycle->generate(id); };
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n_->text(QStringLiteral("preview")), QStringLiteral("/dashboard"), {},
                               !embedded_, !embedded_, this);
    appBar_->setBackHandler([this] { goBack(); });
    layout->addWidget(appBar_);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);
    body_ = new QWidget(scroll_);
    auto* waiting = new QVBoxLayout(body_);
    waiting->addWidget(new BusyIndicator(36, body_), 1, Qt::AlignCenter);
    scroll_->setWidget(body_);
    // The approval card follows sign-in, sign-out and a change of the active company.
    SyncController* controller = &repositories_.syncController();
    // Both signals lead to the same full read, since being ready needs a signed-in account and an
    // active company together. When the two fire close to each other, the serial in
    // refreshSyncReady drops the answer of the earlier read.
    connect(controller, &SyncController::accountChanged, this, [this] { refreshSyncReady(); });
    connect(controller, &SyncController::activeCompanyChanged, this, [this] { refreshSyncReady(); });
    refreshSyncReady();
    // Rows written here from elsewhere (a pull, a peer exchange, a restore) show at once: the texts, the
    // PDF's state, the approval and a document deleted on another device.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { reload(); });
    reload();
}

// Runs on a background thread, so it takes all it needs as arguments and touches no widget or
// member of the screen. An exception from any of these reads fails the whole load, and reload then
// shows the not-found view; a half-filled state is never handed over. Callers get a plain value
// that stays valid however the database changes afterwards.
DraftPreviewState DraftPreviewScreen::load(const AppRepositories& repositories, const QString& documentId) {
    const std::optional<DocumentRecord> record = repositories.documents().byId(documentId);
    if (!record) {
        // The throw is how a missing document reaches the screen: reload's failure handler turns
        // it into the not-found view, so no separate "empty" state is needed.
        throw StateError(QStringLiteral("Document not found"));
    }
    DraftPreviewState state;
    state.record = *record;
    // Opening writes nothing: a party without a row shows as the document would name it.
    state.signatures = withDerivedDefaultSigners(*record, repositories.signatures().list(documentId));
    state.defects = repositories.defects().list(documentId);
    state.stages = repositories.inspectionStages().list(documentId);
    state.workOrderOperations = repositories.workOrders().operations(documentId);
    // For cost lines and materials just the number is kept, as the block statuses and summaries
    // take only counts of them. Operations and periods are kept whole because the validation
    // before a PDF needs the rows.
    state.workOrderCostCount = static_cast<qint64>(repositories.workOrders().costLines(documentId).size());
    state.workOrderMaterialsCount =
        static_cast<qint64>(repositories.workOrders().materials(documentId).size());
    state.workOrderPeriods = repositories.workOrders().periods(documentId);
    state.names = repositories.displayNames().resolve(*record);
    state.generalPhotoCount = repositories.photos().list(documentId).size();
    state.defectPhotoCounts = repositories.photos().countsByDefect(documentId);
    state.stagePhotoCounts = repositories.photos().countsByStage(documentId);
    state.generatedFiles = repositories.pdfLifecycle().list(documentId);
    // The parent is optional twice over: the record may name none, and byId may find no row for
    // the one it names. In both cases `parent` stays empty and the header leaves out its "created
    // from" line, while the load itself succeeds.
    if (hasText(record->parentDocumentId)) {
        state.parent = repositories.documents().byId(*record->parentDocumentId);
    }
    return state;
}

// Shared by the edit button of each block card and by the row links of the missing-fields dialog,
// so both lead to the same place for the same block.
QString DraftPreviewScreen::routeForBlock(const QString& documentId, DocumentBlock block) {
    return documentBlockRoute(documentId, block, true);
}

// Each part is padded with zeros to a fixed width, so stamps line up and a short value can't be
// misread: 7 March 2024 at 9:05 gives "07.03.2024 09:05". The time is printed as it stands; a
// caller that wants local time converts it first, as buildHeader does.
QString DraftPreviewScreen::fullTimestamp(const LocalDateTime& time) {
    // The interface's own form, as the editor shows its stamp: to the minute, never the stored microseconds.
    return QStringLiteral("%1.%2.%3 %4:%5")
        .arg(time.day(), 2, 10, QLatin1Char('0'))
        .arg(time.month(), 2, 10, QLatin1Char('0'))
        .arg(time.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'));
}

// Returns nought, one or two lines: the time the PDF was made and its size on disk. A line whose
// value is unknown is left out instead of being shown empty, so the result can be an empty string
// and the caller must check before adding a line break.
QString DraftPreviewScreen::pdfMeta(const AppLocalizations& l10n, const DocumentRecord& record,
                                    const QList<GeneratedFile>& generatedFiles) {
    QStringList lines;
    std::optional<LocalDateTime> generated;
    // The first file marked as actual gives the time, and the search stops there, so the order of
    // the list decides if several are marked. With files [old, actual 10:00, actual 11:00] the
    // result is 10:00.
    for (const GeneratedFile& file : generatedFiles) {
        if (file.isActual) {
            generated = file.createdAt;
            break;
        }
    }
    // With no file marked as actual, the time stored in the document's own record is used; if that
    // is missing too, the line is left out.
    if (!generated) {
        generated = record.pdfGeneratedAt;
    }
    if (generated) {
        lines << l10n.text(QStringLiteral("pdfGeneratedAt")) + QStringLiteral(": ") +
                     fullTimestamp(*generated);
    }
    if (hasText(record.pdfPath)) {
        const QFileInfo file(*record.pdfPath);
        // The path comes from the record, and the file behind it may be gone. The size is shown
        // only when a regular file is really there, so a missing file gives no line instead of a
        // size of zero.
        if (file.isFile()) {
            lines << l10n.text(QStringLiteral("pdfSize")) + QStringLiteral(": ") +
                         formatByteSize(l10n, file.size());
        }
    }
    return lines.join(QLatin1Char('\n'));
}

// The chain of documents made from one another: an inspection act leads to a defect report, that
// to a work order, and that to a work completion act, where it ends. An empty result means there
// is nothing to derive; buildActions then makes no button and createDerived returns early.
std::optional<DocumentType> DraftPreviewScreen::derivedType(DocumentType type) {
    switch (type) {
        case DocumentType::defectReport:
            return DocumentType::workOrder;
        case DocumentType::inspectionAct:
            return DocumentType::defectReport;
        case DocumentType::workOrder:
            return DocumentType::workCompletionAct;
        case DocumentType::workCompletionAct:
            return std::nullopt;
    }
    // Reached only by a value outside the listed enumerators. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point here when a new type is added.
    return std::nullopt;
}

// Starts a fresh read and returns at once; the result arrives later in one of the two callbacks.
// It may be called at any time, also while another load runs, because results that are no longer
// the latest are ignored. If loads 4 and 5 are both under way and 4 ends last, its serial 4 no
// longer equals loadSerial_ 5 and it changes nothing.
void DraftPreviewScreen::reload() {
    // The last load started is the one shown; the state on screen stays until it arrives.
    const int serial = ++loadSerial_;
    // The background lambda gets its own copy of the id and a pointer to the repositories, not
    // `this`, so it reads no member of a widget from another thread. The repositories have to
    // outlive the running task.
    const QString id = documentId_;
    const AppRepositories* repos = &repositories_;
    BackgroundTask::run<DraftPreviewState>(
        this, [repos, id] { return load(*repos, id); },
        [this, serial](DraftPreviewState state) {
            if (serial == loadSerial_) {
                ++loads_;
                // A load after an action (a PDF made, a save, a sending) or after rows came from
                // elsewhere keeps the place the user was at.
                rebuildKeepingPlace(this, state_ ? scroll_ : nullptr, [&] { showState(state); });
            }
        },
        [this, serial](std::exception_ptr error) {
            if (serial == loadSerial_) {
                // A failed load counts as an ended one too, so loads_ tells how many current loads
                // have finished, not how many succeeded.
                ++loads_;
                qWarning().noquote() << "Draft preview could not be loaded:" << errorText(error);
                showNotFound();
            }
        });
}

// Works out whether a document could be sent at all: first the account status is awaited, and only
// for a signed-in account is the active company looked up, in a background task because that is a
// read of stored data. Every way out of the chain ends in `apply`, either with the answer or,
// after a failure, with false. Failing to read the account therefore blocks sending but leaves the
// rest of the screen working.
void DraftPreviewScreen::refreshSyncReady() {
    // The last read started is the one that counts; until one has ended the card reads as not ready.
    const int serial = ++syncReadySerial_;
    // The single place that takes an answer over. It captures the serial of its own call, so one
    // copy can be passed to all steps and an outdated chain is dropped wherever it ends. An
    // unchanged answer is counted but causes no rebuild, which spares the user a needless redraw
    // on each account signal.
    const auto apply = [this, serial](bool ready) {
        if (serial != syncReadySerial_) {
            return;
        }
        ++syncReadyReads_;
        if (ready == syncReady_) {
            return;
        }
        syncReady_ = ready;
        // With no document on screen the new value is only stored; the next showState reads
        // syncReady_ when it builds the approval card.
        if (state_) {
            const DraftPreviewState state = *state_;  // showState clears what it replaces
            rebuildKeepingScroll(scroll_, [&] { showState(state); });
        }
    };
    const auto notReady = [apply](std::exception_ptr error) {
        qWarning().noquote() << "Sync account could not be read:" << errorText(error);
        apply(false);
    };
    const CompanyProfileRepository* companies = &repositories_.companies();
    whenFinished<SyncAccountStatus>(
        this, repositories_.syncController().accountStatus(),
        [this, companies, apply, notReady](SyncAccountStatus status) {
            if (!status.signedIn) {
                apply(false);
                return;
            }
            BackgroundTask::run<bool>(
                this, [companies] { return companies->active().has_value(); }, apply, notReady);
        },
        notReady);
}

// The base class handles the event first, then the texts are renewed. Other change events, such as
// those for style or font, cause no rebuild here.
void DraftPreviewScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    }
}

// Labels are not retranslated one by one: the stored state is built again with the new texts,
// without reading the database. While the first load is still running there is neither a state nor
// a not-found view, so only the title changes and the load builds its body in the new language
// when it ends.
void DraftPreviewScreen::retranslate() {
    if (!takeChangedLocalizations(this, l10n_)) {
        return;
    }
    appBar_->setTitle(l10n_->text(QStringLiteral("preview")));
    if (state_) {
        const DraftPreviewState state = *state_;  // showState clears what it replaces
        rebuildKeepingScroll(scroll_, [&] { showState(state); });
    } else if (notFound_) {
        showNotFound();
    }
}

// Takes down the body and everything that refers to it. After this call state_ is empty and the
// widget pointers are null, which the null checks in refreshBusy rely on when an action ends while
// the not-found view is up. A new body has to be set right after, or the scroll area stays blank.
void DraftPreviewScreen::clearBody() {
    // This ends the life of the stored state, so a reference to *state_ held by a caller dangles
    // from here on. Callers that rebuild from the stored state copy it first.
    state_.reset();
    progress_ = nullptr;
    generate_ = save_ = createDerived_ = delete_ = send_ = nullptr;
    backToDocument_ = openPdf_ = sharePdf_ = nullptr;
    createdFrom_ = outdatedWarning_ = pdfTitle_ = approvalReason_ = nullptr;
    pdfSubtitle_ = nullptr;
    blockCards_.clear();
    // takeWidget hands the ownership of the old body to this code, so it has to be deleted here.
    // It is hidden at once but deleted only from the event loop, since a rebuild can be started by
    // a signal of a widget inside that body, and deleting the sender during its own signal would
    // crash.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
}

void DraftPreviewScreen::showNotFound() {
    // A document that is gone (or cannot be read) gets a way back instead of a spinner for ever. Shown
    // beside the history, the way back lets go of the document and stays there.
    clearBody();
    notFound_ = true;
    // Stays an empty function when the screen stands alone, and the view then has only the route
    // passed to it. The embedded form holds the screen through a QPointer, so a late call after
    // the screen is gone does nothing.
    std::function<void()> back;
    if (embedded_) {
        back = [self = QPointer<DraftPreviewScreen>(this)] {
            if (self) {
                emit self->dismissRequested();
            }
        };
    }
    body_ = notFoundView(*l10n_, QStringLiteral("document_not_found"), QStringLiteral("/documents/history"),
                         scroll_, std::move(back));
    scroll_->setWidget(body_);
}

// The only place that fills the screen from a state, used for a new load, a changed account and a
// changed language. `state` must not refer to state_, because clearBody resets that before the
// argument is read. The member is set before the parts are built and the busy flags are applied
// last, when the new buttons exist.
void DraftPreviewScreen::showState(const DraftPreviewState& state) {
    clearBody();
    notFound_ = false;
    state_ = state;
    const AppLocalizations& l10n = *l10n_;
    body_ = new QWidget(scroll_);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(0);

    column->addWidget(buildHeader(state, body_));
    column->addSpacing(12);
    const DocumentType type = state.record.documentType;
    const QList<DocumentBlock> blocks = blocksForType(type);
    // The values are matched by position: general photos, cost lines, materials, operations,
    // periods. buildBlock fills the same struct in the same order; if the two differed, the
    // progress bar could disagree with the dots on the cards.
    const BlockCounts counts{state.generalPhotoCount, state.workOrderCostCount, state.workOrderMaterialsCount,
                             static_cast<qint64>(state.workOrderOperations.size()),
                             static_cast<qint64>(state.workOrderPeriods.size())};
    int completed = 0;
    // Only a completed block adds to the progress, and any other status adds nothing. For a type
    // with 7 blocks of which 3 are completed, the bar gets 3 and 7.
    for (DocumentBlock block : blocks) {
        if (blockStatus(block, state.record, state.defects, state.stages, state.signatures, counts) ==
            BlockStatus::completed) {
            ++completed;
        }
    }
    progress_ = new DocumentProgressBar(l10n, completed, static_cast<int>(blocks.size()), body_);
    column->addWidget(progress_);
    column->addSpacing(12);
    for (DocumentBlock block : blocks) {
        QWidget* blockCard = buildBlock(state, block, body_);
        column->addWidget(blockCard);
        column->addSpacing(4);
        blockCards_.append(blockCard);
    }
    column->addSpacing(12);
    column->addWidget(buildActions(state, body_));
    // The warning depends on the flag alone and the PDF card below on the path alone. A document
    // with an outdated PDF and a path thus shows both, the card then under its "outdated" title.
    if (state.record.isPdfOutdated) {
        column->addSpacing(8);
        outdatedWarning_ = styledLabel(l10n.text(QStringLiteral("pdfOutdatedWarning")), "bodyMedium", body_);
        outdatedWarning_->setObjectName(QStringLiteral("pdfOutdatedWarning"));
        outdatedWarning_->setStyleSheet(colored(AppTheme::of(this).scheme().error));
        column->addWidget(outdatedWarning_);
    }
    if (hasText(state.record.pdfPath)) {
        column->addSpacing(12);
        column->addWidget(buildPdfCard(state, body_));
    }
    column->addSpacing(12);
    column->addWidget(buildApprovalCard(state, body_));
    column->addSpacing(24);

    delete_ = new SpinnerButton(l10n.text(QStringLiteral("deleteDraft")), body_);
    delete_->setObjectName(QStringLiteral("deleteDraftButton"));
    delete_->setIcon(
        appIconAsIcon(AppIcon::deleteOutline, QColor::fromRgba(AppTheme::of(this).scheme().onError)));
    delete_->setMinimumHeight(56);
    // The radius is half of the minimum height of 56, which gives fully round ends. Qt style
    // sheets don't round a corner whose radius is more than half the widget's size, so a lower
    // button needs a smaller radius as well.
    delete_->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 28px;"
                       " font-weight: bold; }")
            .arg(QColor::fromRgba(AppTheme::of(this).scheme().error).name(),
                 QColor::fromRgba(AppTheme::of(this).scheme().onError).name()));
    connect(delete_, &QPushButton::clicked, this, [this] { deleteDraft(); });
    column->addWidget(delete_);
    column->addStretch(1);
    // The body goes into the scroll area only when its layout is complete, as QScrollArea expects
    // the layout to be there before setWidget; the area also becomes its owner.
    scroll_->setWidget(body_);
    // New buttons start idle, while an action begun on the old ones may still run. If a PDF is
    // being made and the language changes, this call puts the spinner back on the new button,
    // because generating_ is still true.
    refreshBusy();
}

// Title, origin, chips with the two time stamps, and the comment on the decision, from top to
// bottom. The origin and the comment appear only when there is something to say, and each adds its
// own spacing, so a missing one leaves no gap.
QWidget* DraftPreviewScreen::buildHeader(const DraftPreviewState& state, QWidget* parent) {
    const AppLocalizations& l10n = *l10n_;
    QFrame* frame = card(parent, QStringLiteral("previewHeader"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* title = styledLabel(
        documentTitle(l10n, state.record.documentType) + QLatin1Char(' ') +
            shownDocumentNumber(l10n, state.record.documentNumber, state.record.numberProvisional),
        "titleMedium", frame);
    title->setObjectName(QStringLiteral("previewTitle"));
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(title);
    // A parent that was deleted meanwhile reads as none.
    if (state.parent) {
        column->addSpacing(4);
        createdFrom_ = styledLabel(l10n.text(QStringLiteral("createdFrom")) + QStringLiteral(": ") +
                                       documentTitle(l10n, state.parent->documentType) + QLatin1Char(' ') +
                                       shownDocumentNumber(l10n, state.parent->documentNumber,
                                                           state.parent->numberProvisional),
                                   "bodySmall", frame);
        createdFrom_->setObjectName(QStringLiteral("createdFrom"));
        column->addWidget(createdFrom_);
    }
    column->addSpacing(8);
    auto* chips = new QWidget(frame);
    auto* flow = new FlowLayout(chips, 8, 8);
    flow->addWidget(new DocumentStatusChip(state.record.status, chips));
    if (hasText(state.record.agreementStatus)) {
        flow->addWidget(new AgreementStatusChip(*state.record.agreementStatus, chips));
    }
    // The offset is read once and used for both stamps, so the created and updated times can't be
    // told in two different zones. Each time goes in with its own stored offset next to the one
    // used here.
    const int here = repositories_.clock().utcOffsetMinutes();
    for (const LocalDateTime& time : {momentHere(state.record.createdAt, state.record.createdAtOffset, here),
                                      momentHere(state.record.updatedAt, state.record.updatedAtOffset, here)}) {
        QLabel* stamp = styledLabel(fullTimestamp(time), "bodySmall", chips, true);
        // A stamp has to stay on one line. The flow layout moves a whole item to the next row when
        // space runs out, which a wrapping label would upset by breaking between date and time.
        stamp->setWordWrap(false);
        flow->addWidget(stamp);
    }
    column->addWidget(chips);
    // Only the comment of the decision that stands: a withdrawn or superseded one says nothing here.
    if (const std::optional<QString> comment =
            standingAgreementComment(state.record.agreementStatus, state.record.agreementComment)) {
        column->addSpacing(8);
        column->addWidget(
            styledLabel(l10n.text(QStringLiteral("agreementComment")) + QStringLiteral(": ") + *comment,
                        "bodySmall", frame));
    }
    return frame;
}

// One card per block: a dot for the status, the label, a summary if there is one, and an edit
// button. The status is worked out again from the same inputs as for the progress bar instead of
// being passed in, so both calls have to keep the same arguments.
QWidget* DraftPreviewScreen::buildBlock(const DraftPreviewState& state, DocumentBlock block,
                                        QWidget* parent) {
    const AppLocalizations& l10n = *l10n_;
    const BlockCounts counts{state.generalPhotoCount, state.workOrderCostCount, state.workOrderMaterialsCount,
                             static_cast<qint64>(state.workOrderOperations.size()),
                             static_cast<qint64>(state.workOrderPeriods.size())};
    const BlockStatus status =
        blockStatus(block, state.record, state.defects, state.stages, state.signatures, counts);
    QFrame* frame = card(parent, QStringLiteral("previewBlock_") + storageText(block));
    // Puts the status on the frame as a number, so it can be read back from the card without
    // looking at the dot's colour.
    frame->setProperty("blockStatus", static_cast<int>(status));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 8, 8, 8);
    row->setSpacing(16);
    auto* dot = new QLabel(frame);
    dot->setFixedSize(14, 14);
    // A radius of 7 on a fixed square of 14 makes the label a circle.
    dot->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 7px;")
            .arg(QColor::fromRgba(blockStatusColor(WorkflowPalette::of(this), status)).name()));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    texts->addWidget(
        styledLabel(DocumentBlockLabels::label(block, l10n, state.record.documentType), "bodyLarge", frame));
    const QString summary = blockSummary(l10n, block, state.record, state.defects, state.stages,
                                         state.signatures, state.generalPhotoCount, state.names,
                                         state.defectPhotoCounts, state.stagePhotoCounts, counts);
    if (!summary.isEmpty()) {
        texts->addWidget(styledLabel(summary, "bodyMedium", frame, true));
    }
    row->addLayout(texts, 1);
    auto* edit = new QToolButton(frame);
    edit->setObjectName(QStringLiteral("editBlockButton"));
    edit->setToolTip(l10n.text(QStringLiteral("edit")));
    edit->setIcon(
        appIconAsIcon(AppIcon::edit, QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)));
    edit->setAutoRaise(true);
    // The route is worked out while the card is built and copied into the click handler, since
    // `block` and the state are gone by the time of a click.
    const QString route = routeForBlock(documentId_, block);
    connect(edit, &QToolButton::clicked, this, [this, route] { goTo(route); });
    row->addWidget(edit, 0, Qt::AlignVCenter);
    return frame;
}

// The buttons are made anew with each state, since the wording of the first and the presence of
// the last depend on the document. Those that start background work are SpinnerButtons that
// refreshBusy can mark as busy; the way back to the editor only navigates and is a plain button.
QWidget* DraftPreviewScreen::buildActions(const DraftPreviewState& state, QWidget* parent) {
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("draftPreviewActions"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // "Regenerate" is offered only for a PDF that still matches the document. A document with no
    // PDF and one whose PDF is outdated both read "generate", as neither has a PDF that can be
    // used as it is.
    const bool current = hasText(state.record.pdfPath) && !state.record.isPdfOutdated;
    generate_ = new SpinnerButton(
        l10n.text(current ? QStringLiteral("regeneratePdf") : QStringLiteral("generatePdf")), box);
    generate_->setObjectName(QStringLiteral("generatePdfButton"));
    generate_->setProperty("variant", QStringLiteral("filled"));
    generate_->setIcon(appIconAsIcon(AppIcon::document, QColor::fromRgba(theme.scheme().onPrimary)));
    generate_->setMinimumHeight(56);
    connect(generate_, &QPushButton::clicked, this, [this] { generatePdf(); });
    column->addWidget(generate_);

    save_ = new SpinnerButton(l10n.text(QStringLiteral("save")), box);
    save_->setObjectName(QStringLiteral("saveButton"));
    save_->setProperty("variant", QStringLiteral("outlined"));
    save_->setIcon(appIconAsIcon(AppIcon::check, QColor::fromRgba(theme.scheme().primary)));
    save_->setMinimumHeight(52);
    connect(save_, &QPushButton::clicked, this, [this] { save(); });
    column->addWidget(save_);

    backToDocument_ = new QPushButton(l10n.text(QStringLiteral("backToDocument")), box);
    backToDocument_->setObjectName(QStringLiteral("backToDocumentButton"));
    backToDocument_->setProperty("variant", QStringLiteral("outlined"));
    backToDocument_->setIcon(appIconAsIcon(AppIcon::edit, QColor::fromRgba(theme.scheme().primary)));
    backToDocument_->setMinimumHeight(52);
    connect(backToDocument_, &QPushButton::clicked, this,
            [this] { goTo(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/edit")); });
    column->addWidget(backToDocument_);

    // The last type of the chain has no follower, so for a work completion act no button is made
    // and createDerived_ stays null from clearBody.
    if (const std::optional<DocumentType> derived = derivedType(state.record.documentType)) {
        createDerived_ = new SpinnerButton(
            l10n.text(QStringLiteral("createBasedOn")) + QStringLiteral(": ") + documentTitle(l10n, *derived),
            box);
        createDerived_->setObjectName(QStringLiteral("createDerivedButton"));
        createDerived_->setProperty("variant", QStringLiteral("outlined"));
        createDerived_->setIcon(
            appIconAsIcon(AppIcon::arrowForward, QColor::fromRgba(theme.scheme().primary)));
        createDerived_->setMinimumHeight(52);
        connect(createDerived_, &QPushButton::clicked, this, [this] { createDerived(); });
        column->addWidget(createDerived_);
    }
    // findChildren also finds subclasses, so the spinner buttons and the plain one get the same
    // text style here. The loop has to come after the last button is added; one added below it
    // would miss the style.
    for (QPushButton* button : box->findChildren<QPushButton*>()) {
        button->setProperty("textStyle", QStringLiteral("titleMedium"));
    }
    return box;
}

// Needs a path in the record: the optional is dereferenced without a check, and showState calls
// this only after hasText has confirmed it. The card speaks of the PDF as recorded, whether or not
// the file can still be found on disk.
QWidget* DraftPreviewScreen::buildPdfCard(const DraftPreviewState& state, QWidget* parent) {
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    QFrame* frame = card(parent, QStringLiteral("pdfCard"));
    auto* row = new QHBoxLayout(frame);
    row->setContentsMargins(16, 12, 8, 12);
    row->setSpacing(16);
    auto* icon = new AppIconView(AppIcon::pictureAsPdf, 24, frame);
    icon->setGlyphColor(theme.scheme().primary);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    pdfTitle_ = styledLabel(
        l10n.text(state.record.isPdfOutdated ? QStringLiteral("outdatedPdf") : QStringLiteral("actualPdf")),
        "bodyLarge", frame);
    pdfTitle_->setObjectName(QStringLiteral("pdfCardTitle"));
    texts->addWidget(pdfTitle_);
    // The path forms the first line and the details, if any, follow on lines of their own. With
    // both details known the subtitle has three lines: path, time and size. The line break is
    // added only with a detail, so a bare path has no empty line below it.
    QString subtitle = *state.record.pdfPath;
    const QString meta = pdfMeta(l10n, state.record, state.generatedFiles);
    if (!meta.isEmpty()) {
        subtitle += QLatin1Char('\n') + meta;
    }
    // A long path is cut in its middle, so both the folder and the file name stay in sight.
    pdfSubtitle_ = new ElidedLabel(subtitle, frame);
    pdfSubtitle_->setObjectName(QStringLiteral("pdfCardSubtitle"));
    pdfSubtitle_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    pdfSubtitle_->setProperty("variantText", true);
    pdfSubtitle_->setElideMode(Qt::ElideMiddle);
    // The tooltip holds the whole path, which may be cut in the label.
    pdfSubtitle_->setToolTip(*state.record.pdfPath);
    texts->addWidget(pdfSubtitle_);
    row->addLayout(texts, 1);
    openPdf_ = new QPushButton(frame);
    openPdf_->setObjectName(QStringLiteral("openPdfButton"));
    openPdf_->setProperty("variant", QStringLiteral("text"));
    openPdf_->setToolTip(l10n.text(QStringLiteral("printPdf")));
    openPdf_->setIcon(appIconAsIcon(AppIcon::print, QColor::fromRgba(theme.scheme().primary)));
    connect(openPdf_, &QPushButton::clicked, this, [this] { openPdf(); });
    sharePdf_ = new QPushButton(frame);
    sharePdf_->setObjectName(QStringLiteral("sharePdfButton"));
    sharePdf_->setProperty("variant", QStringLiteral("text"));
    sharePdf_->setToolTip(l10n.text(QStringLiteral("sharePdf")));
    sharePdf_->setIcon(appIconAsIcon(AppIcon::share, QColor::fromRgba(theme.scheme().primary)));
    connect(sharePdf_, &QPushButton::clicked, this, [this] { sharePdf(); });
    // Two icon buttons, each a round target of 40.
    for (QPushButton* button : {openPdf_, sharePdf_}) {
        button->setProperty("variant", QStringLiteral("compactText"));
        button->setFixedSize(40, 40);
        button->setIconSize(QSize(22, 22));
    }
    row->addWidget(openPdf_, 0, Qt::AlignVCenter);
    row->addSpacing(4);
    row->addWidget(sharePdf_, 0, Qt::AlignVCenter);
    return frame;
}

// Shows where the approval stands and whether the document can be sent now. Both answers come from
// the record and syncReady_ alone, so a change of the account has to rebuild the card to be seen;
// refreshSyncReady does that.
QWidget* DraftPreviewScreen::buildApprovalCard(const DraftPreviewState& state, QWidget* parent) {
    const AppLocalizations& l10n = *l10n_;
    const AppTheme& theme = AppTheme::of(this);
    QFrame* frame = card(parent, QStringLiteral("approvalCard"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto* title = styledLabel(l10n.text(QStringLiteral("agreementStatus")), "titleSmall", frame);
    title->setStyleSheet(QStringLiteral("font-weight: bold;"));
    column->addWidget(title);
    column->addSpacing(8);
    if (hasText(state.record.agreementStatus)) {
        column->addWidget(new AgreementStatusChip(*state.record.agreementStatus, frame), 0, Qt::AlignLeft);
    } else {
        column->addWidget(
            styledLabel(l10n.text(QStringLiteral("agreementNotSent")), "bodyMedium", frame, true));
    }
    const bool syncReady = syncReady_;
    const QString reason = sendForApprovalBlockReason(l10n, state.record, syncReady);
    const bool canSend = canSendDocumentForApproval(state.record, syncReady);
    // The reason appears only together with a button that can't be used. If sending is possible, a
    // text returned all the same is left out, and approvalReason_ stays null.
    if (!reason.isEmpty() && !canSend) {
        column->addSpacing(8);
        approvalReason_ = styledLabel(reason, "bodySmall", frame);
        approvalReason_->setObjectName(QStringLiteral("approvalReason"));
        approvalReason_->setStyleSheet(colored(theme.scheme().error));
        column->addWidget(approvalReason_);
    }
    column->addSpacing(12);
    send_ = new SpinnerButton(l10n.text(QStringLiteral("sendForApproval")), frame);
    send_->setObjectName(QStringLiteral("sendForApprovalButton"));
    send_->setProperty("variant", QStringLiteral("filled"));
    send_->setIcon(appIconAsIcon(AppIcon::send, QColor::fromRgba(theme.scheme().onPrimary)));
    // Tells only whether the document may be sent. Whether a sending is already running is added
    // by refreshBusy at the end of showState, so the two together decide the final state.
    send_->setEnabled(canSend);
    connect(send_, &QPushButton::clicked, this, [this] { sendForApproval(); });
    column->addWidget(send_);
    return frame;
}

// Copies the busy flags onto whatever buttons exist at the moment. It has to be called after every
// change of a flag and after every rebuild. A null pointer is normal here: the not-found view has
// none of these buttons, and a work completion act has no button for a derived document.
void DraftPreviewScreen::refreshBusy() {
    const QString busyText = l10n_->text(QStringLiteral("saving"));
    if (generate_ != nullptr) {
        generate_->setBusy(generating_, busyText);
    }
    if (save_ != nullptr) {
        save_->setBusy(saving_, busyText);
    }
    if (createDerived_ != nullptr) {
        createDerived_->setBusy(creatingDerived_, busyText);
    }
    if (delete_ != nullptr) {
        delete_->setBusy(deleting_);
    }
    if (send_ != nullptr) {
        send_->setBusy(sending_, busyText);
        // Enabled only while the document can be sent and no sending runs.
        send_->setEnabled(!sending_ && state_ && canSendDocumentForApproval(state_->record, syncReady_));
    }
}

// Where no router is found for this widget the call does nothing, so the screen also works when it
// is placed somewhere without navigation.
void DraftPreviewScreen::goTo(const QString& route) {
    if (Router* router = Router::of(this)) {
        router->go(route);
    }
}

// Only a screen opened from the history returns there. Any other source, and no source at all,
// leads to the editor of the same document: an empty optional compares unequal to the text, so it
// needs no check of its own.
void DraftPreviewScreen::goBack() {
    if (source_ == QStringLiteral("history")) {
        goTo(QStringLiteral("/documents/history"));
    } else {
        goTo(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/edit"));
    }
}

// Checks first, then makes the PDF in the background. Errors stop it and offer links to the blocks
// at fault; warnings only ask whether to go on. generating_ is set after the questions, so
// cancelling leaves no flag to clear, and both callbacks clear it again.
void DraftPreviewScreen::generatePdf() {
    if (!state_ || generating_) {
        return;
    }
    // A copy, because the dialogs below wait for the user while events go on, and a reload in that
    // time may replace or clear state_.
    const DraftPreviewState state = *state_;
    const AppLocalizations& l10n = *l10n_;
    const DocumentType type = state.record.documentType;
    // Checked on the state as last loaded.
    const DocumentValidationResult result =
        DocumentValidationService().validate(state.record, state.defects, state.signatures, state.stages,
                                             state.workOrderOperations, state.workOrderPeriods);
    if (!result.errors.isEmpty()) {
        QStringList rows;
        for (const DocumentValidationIssue& issue : result.errors) {
            rows << DocumentBlockLabels::label(issue.block, l10n, type);
        }
        // The screen can be closed and deleted while the dialog is open. The QPointer turns null
        // then, and has to be checked before any member is used.
        QPointer<DraftPreviewScreen> self(this);
        const std::optional<int> edit =
            Dialogs::rowLinks(this, l10n.text(QStringLiteral("missingRequiredFields")), rows,
                              l10n.text(QStringLiteral("editBlock")), l10n.text(QStringLiteral("cancel")));
        if (self && edit) {
            // The dialog returns the index of the chosen row. The rows were made from the errors
            // one by one in the same order, so the index fits both lists: with errors in [parties,
            // defects], row 1 leads to the defects block.
            goTo(routeForBlock(documentId_, result.errors.at(*edit).block));
        }
        return;
    }
    if (!result.warnings.isEmpty()) {
        QStringList labels;
        for (const DocumentValidationIssue& issue : result.warnings) {
            labels << DocumentBlockLabels::label(issue.block, l10n, type);
        }
        QPointer<DraftPreviewScreen> self(this);
        const bool go = Dialogs::confirm(
            this, l10n.text(QStringLiteral("recommendedFieldsMissing")), labels.join(QLatin1Char('\n')),
            l10n.text(QStringLiteral("continueWithoutSignatures")), l10n.text(QStringLiteral("cancel")));
        // A deleted screen is treated like a refusal. The check of `self` comes first and the
        // function leaves at once, as the next lines write to members.
        if (!self || !go) {
            return;
        }
    }
    generating_ = true;
    refreshBusy();
    // Function and id are copied into the task, so the worker doesn't depend on the members of the
    // screen while it runs.
    const GeneratePdf generate = generatePdf_;
    const QString id = documentId_;
    BackgroundTask::run<GeneratedFile>(
        this, [generate, id] { return generate(id); },
        [this](GeneratedFile file) {
            // A completed document may go to the server at once; nobody waits for that.
            repositories_.autoSyncCoordinator().triggerInBackground(SyncTrigger::documentCompleted);
            generating_ = false;
            refreshBusy();
            SnackBarHost::show(
                this, l10n_->text(QStringLiteral("pdfReady")) + QStringLiteral(": ") + file.filePath);
            // The path, the time and the outdated flag on screen are still the old ones, so the
            // state is read again. After a failure there is no reload, and the state shown stays
            // as it is.
            reload();
        },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "PDF generation failed:" << errorText(error);
            generating_ = false;
            refreshBusy();
            SnackBarHost::show(this, errorText(error));
        });
}

// Unlike most other actions this needs no loaded state, only the id, so it checks just its own
// flag. The reload after success brings the renewed time into the header.
void DraftPreviewScreen::save() {
    if (saving_) {
        return;
    }
    saving_ = true;
    refreshBusy();
    DocumentRepository* documents = &repositories_.documents();
    const QString id = documentId_;
    // A review changes nothing in the document: its time is renewed and a current PDF stays current.
    BackgroundTask::run(
        this, [documents, id] { documents->renewUpdateTime(id); },
        [this] {
            saving_ = false;
            refreshBusy();
            SnackBarHost::show(this, l10n_->text(QStringLiteral("saved")));
            reload();
        },
        [this](std::exception_ptr error) {
            // The raw error goes into the report, which returns the key of the text to show. The
            // user therefore reads a translated message, not the error's own words.
            const QString key =
                ErrorReporting(&repositories_.errorLogQueue(), AppRepositories::userFriendlyErrors())
                    .reportSaveError(errorText(error), std::nullopt, QStringLiteral("save"),
                                     QStringLiteral("saveError"), kScreen);
            saving_ = false;
            refreshBusy();
            SnackBarHost::show(this, l10n_->text(key));
        });
}

void DraftPreviewScreen::openPdf() {
    handToHost(true);
}

void DraftPreviewScreen::sharePdf() {
    handToHost(false);
}

// The common path of opening and sharing: both check for a path, hand it to the share service and
// report failures the same way. They differ only in the call made, the action name in the report
// and the key of the message. The guard covers a click that comes when the state has been cleared.
void DraftPreviewScreen::handToHost(bool open) {
    if (!state_ || !hasText(state_->record.pdfPath)) {
        return;
    }
    const QString path = *state_->record.pdfPath;
    const PdfShareService& share = repositories_.pdfShare();
    // The failure is logged as it came; the user reads it in the interface's language.
    whenFinished(
        this, open ? share.open(path) : share.share(path), {}, [this, open](std::exception_ptr error) {
            const QString key =
                ErrorReporting(&repositories_.errorLogQueue(), AppRepositories::userFriendlyErrors())
                    .reportSaveError(
                        errorText(error), std::nullopt,
                        open ? QStringLiteral("open_pdf") : QStringLiteral("share_pdf"),
                        open ? QStringLiteral("pdf_open_failed") : QStringLiteral("pdf_share_failed"),
                        kScreen);
            SnackBarHost::show(this, l10n_->text(key));
        });
}

// Makes the next document of the chain with this one as its source, then opens the new one in the
// editor. The type is worked out again from the current state and not taken from the button, which
// may have been built for an earlier state.
void DraftPreviewScreen::createDerived() {
    if (!state_ || creatingDerived_) {
        return;
    }
    const std::optional<DocumentType> derived = derivedType(state_->record.documentType);
    if (!derived) {
        return;
    }
    creatingDerived_ = true;
    refreshBusy();
    const DocumentCreationService* creation = &repositories_.documentCreation();
    const QString id = documentId_;
    const DocumentType type = *derived;
    BackgroundTask::run<QString>(
        this, [creation, type, id] { return creation->create(type, id); },
        [this](QString newId) {
            creatingDerived_ = false;
            refreshBusy();
            // Uses push, where goTo uses go. There is no reload, as the result the user wants to
            // see is the new document and not this screen.
            if (Router* router = Router::of(this)) {
                router->push(QStringLiteral("/documents/") + newId + QStringLiteral("/edit"));
            }
        },
        [this](std::exception_ptr error) {
            qWarning().noquote() << "Derived document could not be created:" << errorText(error);
            creatingDerived_ = false;
            refreshBusy();
            SnackBarHost::show(this, errorText(error));
        });
}

// Asks first, deletes in the background, and leaves the screen only when the deletion has
// succeeded. It needs no loaded state, only the id. The flag is set after the question, so a
// refusal leaves the button as it was.
void DraftPreviewScreen::deleteDraft() {
    if (deleting_) {
        return;
    }
    const AppLocalizations& l10n = *l10n_;
    QPointer<DraftPreviewScreen> self(this);
    const bool confirmed =
        Dialogs::confirm(this, l10n.text(QStringLiteral("confirmDelete")), {},
                         l10n.text(QStringLiteral("delete")), l10n.text(QStringLiteral("cancel")), true);
    // The order matters: after the dialog the screen itself may be gone, so `self` is tested
    // before the answer and before any member is written.
    if (!self || !confirmed) {
        return;
    }
    deleting_ = true;
    refreshBusy();
    DocumentRepository* documents = &repositories_.documents();
    const QString id = documentId_;
    BackgroundTask::run(
        this, [documents, id] { documents->remove(id); },
        [this] {
            deleting_ = false;
            refreshBusy();
            // The message is shown on the window and not on this screen, because the next line
            // navigates away and a message tied to the screen could vanish with it.
            SnackBarHost::show(window(), l10n_->text(QStringLiteral("draftDeleted")));
            // The history tab of the home screen, with its bar or side rail, not a page without them.
            goTo(QStringLiteral("/dashboard?tab=") + navTabName(NavTab::history));
        },
        [this](std::exception_ptr error) {
            // A failed deletion is logged and shown; the screen stays and shows what is stored now.
            ErrorReporting(&repositories_.errorLogQueue(), AppRepositories::userFriendlyErrors())
                .logError(errorText(error), std::nullopt, QStringLiteral("delete_draft"), kScreen);
            deleting_ = false;
            refreshBusy();
            SnackBarHost::show(this, errorText(error));
            reload();
        });
}

// Sends the document through the sync controller and reports the outcome. The rule is checked here
// again even though the button is disabled when it fails, so a call from elsewhere or a state
// changed just before the click can't start a sending. If the rule gives a reason it is shown;
// otherwise the call ends silently.
void DraftPreviewScreen::sendForApproval() {
    if (!state_ || sending_) {
        return;
    }
    // Checked on the values the card shows.
    if (!canSendDocumentForApproval(state_->record, syncReady_)) {
        const QString reason = sendForApprovalBlockReason(*l10n_, state_->record, syncReady_);
        if (!reason.isEmpty()) {
            SnackBarHost::show(this, reason);
        }
        return;
    }
    sending_ = true;
    refreshBusy();
    // The controller checks the account again and runs its cycles under the sync lock.
    whenFinished<ApprovalRequest>(
        this, repositories_.syncController().sendForApproval(documentId_),
        [this](const ApprovalRequest&) {
            sending_ = false;
            // reload only starts the read, so the spinner is taken off by the next line without
            // waiting for it. The new approval status appears when the load has ended.
            reload();
            refreshBusy();
            SnackBarHost::show(this, l10n_->text(QStringLiteral("sendForApprovalSuccess")));
        },
        [this](std::exception_ptr error) {
            sending_ = false;
            refreshBusy();
            showSendFailure(error);
        });
}

// Turns a failure into the text the user sees. Rethrowing is the way to get at the type inside an
// exception_ptr, and it must not be null, since rethrowing a null one is undefined. Every branch
// ends in one message, and nothing leaves the function as an exception from the rethrow.
void DraftPreviewScreen::showSendFailure(const std::exception_ptr& error) {
    const AppLocalizations& l10n = *l10n_;
    try {
        std::rethrow_exception(error);
    } catch (const SyncApiException& api) {
        qWarning().noquote() << "Sending for approval failed:" << errorText(api);
        // Two answers of the server get a text of their own: 404 says the document is not on the
        // server, 422 that a client is needed. For any other status the code is added to the
        // general text, so a 500 ends in "(HTTP 500)" and can be told apart when a user reports
        // it.
        if (api.statusCode() == 404) {
            SnackBarHost::show(this, l10n.text(QStringLiteral("sendForApprovalNotOnServer")));
        } else if (api.statusCode() == 422) {
            SnackBarHost::show(this, l10n.text(QStringLiteral("sendForApprovalNeedsClient")));
        } else {
            SnackBarHost::show(this, l10n.text(QStringLiteral("sendForApprovalFailed")) +
                                         QStringLiteral(" (HTTP %1)").arg(api.statusCode()));
        }
    } catch (...) {
        // Signed out or the company gone meanwhile, a network failure: the failure's own text.
        qWarning().noquote() << "Sending for approval failed:" << errorText(error);
        SnackBarHost::show(this, errorText(error));
    }
}

}  // namespace tobrin
