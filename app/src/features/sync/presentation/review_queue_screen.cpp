/*
 * Shows the documents that wait for a review as cards and sends each decision to the server.
 * reload() fetches the queue in the background and ends in showDocuments() or showFailure(), which
 * switch the stacked pages between the list and a state message. A card only emits its decision;
 * decide() asks for a comment, makes the call and, on success, loads the queue again. Two members
 * keep overlapping work apart: loadSerial_ drops the answers of overtaken loads, and busy_ admits
 * one decision at a time.
 */
#include "features/sync/presentation/review_queue_screen.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/domain/document_type.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "platform/dialogs/dialogs.h"
#include "platform/future_task.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/centred_scroll_column.h"

namespace tobrin {

namespace {

constexpr int kColumnWidth = 720;

QString text(const QWidget* place, const char* key) {
    return AppLocalizations::of(place)->text(QString::fromLatin1(key));
}

// The text of a failed call; the server is named by its stored address (one short read).
QString callFailureText(const std::exception_ptr& error, const SyncConfigStore& config) {
    QString server;
    // This runs while another error is being reported, so a failure to read the address must not
    // take that error's place.
    try {
        server = config.baseUrl().value_or(QString());
    } catch (...) {
        // The message names no server then.
    }
    return failureText(error, server);
}

}  // namespace

// ---- ReviewCard ----

ReviewCard::ReviewCard(const PendingReviewDocument& document, QWidget* parent)
    : QFrame(parent), document_(document) {
    setProperty("card", true);
    setObjectName(QStringLiteral("reviewCard"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(12);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    number_ = new QLabel(document.number, this);
    number_->setObjectName(QStringLiteral("reviewNumber"));
    number_->setProperty("textStyle", QStringLiteral("titleMedium"));
    // QLabel guesses the format by default. Plain text makes a number that happens to contain
    // markup appear literally.
    number_->setTextFormat(Qt::PlainText);
    // An empty number still takes its line.
    number_->setMinimumHeight(number_->fontMetrics().height());
    texts->addWidget(number_);
    const auto l10n = AppLocalizations::of(parent);
    detail_ = accountText(
        detailText(documentTitle(*l10n, documentTypeFromStorage(document.documentType)), document.updatedAt),
        this, true, true);
    detail_->setObjectName(QStringLiteral("reviewDetail"));
    texts->addWidget(detail_);
    row->addLayout(texts, 1);
    return_ = new QPushButton(l10n->text(QStringLiteral("reviewReturn")), this);
    return_->setObjectName(QStringLiteral("reviewReturnButton"));
    return_->setProperty("variant", QStringLiteral("text"));
    row->addWidget(return_, 0, Qt::AlignVCenter);
    approve_ = new QPushButton(l10n->text(QStringLiteral("reviewApprove")), this);
    approve_->setObjectName(QStringLiteral("reviewApproveButton"));
    row->addWidget(approve_, 0, Qt::AlignVCenter);
    // The card calls no service itself: false stands for return and true for approve, and the
    // screen decides what follows.
    connect(return_, &QPushButton::clicked, this, [this] { emit decided(false); });
    connect(approve_, &QPushButton::clicked, this, [this] { emit decided(true); });
}

// Keeps what stands before the first "T" of the timestamp, that is, the date as written, without
// converting the time zone. A text without a "T" is shown whole, and without a timestamp the
// separator is left out too.
QString ReviewCard::detailText(const QString& typeTitle, const std::optional<QString>& updatedAt) {
    if (!updatedAt) {
        return typeTitle;
    }
    return typeTitle + QStringLiteral(" · ") + updatedAt->section(QLatin1Char('T'), 0, 0);
}

// ---- ReviewQueueScreen ----

ReviewQueueScreen::ReviewQueueScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories) {
    setObjectName(QStringLiteral("reviewQueueScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    refresh_ = new QToolButton(this);
    refresh_->setObjectName(QStringLiteral("reviewRefresh"));
    refresh_->setAutoRaise(true);
    refresh_->setIcon(
        appIconAsIcon(AppIcon::refresh, QColor::fromRgba(AppTheme::of(this).scheme().onSurfaceVariant)));
    refresh_->setToolTip(QKeySequence(Qt::Key_F5).toString(QKeySequence::NativeText));
    connect(refresh_, &QToolButton::clicked, this, [this] { reload(); });
    auto* reloadKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 acts only while the focus is on this screen or one of its children, so it does not claim
    // the key for the rest of the window.
    reloadKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reloadKey, &QShortcut::activated, this, [this] { reload(); });
    appBar_ = new TobrinAppBar(text(this, "reviewQueue"), QStringLiteral("/dashboard"), {refresh_}, true,
                               true, this);
    column->addWidget(appBar_);

    busyBar_ = new QProgressBar(this);
    busyBar_->setObjectName(QStringLiteral("reviewBusyBar"));
    // An equal minimum and maximum of zero turn the bar into an endless busy animation without a
    // percentage.
    busyBar_->setRange(0, 0);
    busyBar_->setTextVisible(false);
    busyBar_->setFixedHeight(4);
    busyBar_->hide();
    column->addWidget(busyBar_);

    pages_ = new QStackedWidget(this);
    column->addWidget(pages_, 1);
    loadingPage_ = new QWidget(pages_);
    (new QVBoxLayout(loadingPage_))->addWidget(new BusyIndicator(36, loadingPage_), 1, Qt::AlignCenter);
    pages_->addWidget(loadingPage_);
    statePage_ = new QWidget(pages_);
    stateColumn_ = new QVBoxLayout(statePage_);
    stateColumn_->setContentsMargins(24, 24, 24, 24);
    pages_->addWidget(statePage_);
    const CentredScrollColumn list = centredScrollColumn(
        pages_, {.maxWidth = kColumnWidth, .margins = {16, 12, 16, 24}, .scrollTakesFocus = true});
    listPage_ = list.scroll;
    list_ = new QVBoxLayout(list.column);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(8);
    pages_->addWidget(listPage_);

    addMessageBar(this);
    // The first load starts by itself. It comes last because reload() switches pages_ to
    // loadingPage_, and both must exist by then.
    reload();
}

// Each load takes a new serial, and only the newest may change the page. If F5 starts load 5 while
// load 4 is still running, the answer to 4 finds loadSerial_ at 5 and is dropped, whether it is a
// list or an error. loads_ therefore counts accepted answers, not requests.
void ReviewQueueScreen::reload() {
    const int serial = ++loadSerial_;
    view_ = View::loading;
    pages_->setCurrentWidget(loadingPage_);
    // The background task captures this pointer and not the screen, which may close before the
    // task ends. The service has to live until the task is done.
    const SyncService* service = &repositories_.syncService();
    whileShown<QList<PendingReviewDocument>>(
        this,
        runInBackground<QList<PendingReviewDocument>>([service] { return service->api().pendingReview(); }),
        [this, serial](QList<PendingReviewDocument> documents) {
            if (serial == loadSerial_) {
                ++loads_;
                showDocuments(documents);
            }
        },
        [this, serial](std::exception_ptr error) {
            if (serial == loadSerial_) {
                ++loads_;
                showFailure(error);
            }
        });
}

// Replaces the single state widget of the page. deleteLater() frees the old one only once control
// is back in the event loop, so it is hidden first; otherwise old and new could share the column
// for a moment.
void ReviewQueueScreen::showEmptyState(View view, EmptyState* state) {
    if (emptyState_ != nullptr) {
        emptyState_->hide();
        emptyState_->deleteLater();
    }
    emptyState_ = state;
    stateColumn_->addWidget(state, 1);
    view_ = view;
    pages_->setCurrentWidget(statePage_);
}

void ReviewQueueScreen::showFailure(const std::exception_ptr& error) {
    // A refusal for lack of permission gets a page without a retry button. Other errors, including
    // those that carry no status, offer one that calls reload().
    if (apiStatusOf(error) == 403) {
        showEmptyState(View::noPermission, new EmptyState(AppIcon::lock, text(this, "reviewNoPermission"),
                                                          std::nullopt, {}, statePage_));
        return;
    }
    showEmptyState(View::failure,
                   new EmptyState(
                       AppIcon::cloudOff, callFailureText(error, repositories_.syncConfigStore()),
                       text(this, "retry"), [this] { reload(); }, statePage_));
}

void ReviewQueueScreen::showDocuments(const QList<PendingReviewDocument>& documents) {
    for (ReviewCard* card : cards_) {
        card->hide();
        card->deleteLater();
    }
    // setBusy() walks through cards_, so the list must not keep pointers to cards that are about
    // to be freed.
    cards_.clear();
    // takeAt() hands over the layout item, not the card inside it, so deleting the item leaves the
    // card to deleteLater(). The loop also removes the stretch of the previous fill, which would
    // otherwise pile up with each load.
    while (QLayoutItem* item = list_->takeAt(0)) {
        delete item;
    }
    if (documents.isEmpty()) {
        showEmptyState(View::empty, new EmptyState(AppIcon::checkCircle, text(this, "reviewQueueEmpty"),
                                                   std::nullopt, {}, statePage_));
        return;
    }
    QWidget* holder = list_->parentWidget();
    for (const PendingReviewDocument& document : documents) {
        auto* card = new ReviewCard(document, holder);
        // A reload can finish while a decision is still being sent, since refreshing is not
        // blocked by busy_. New cards therefore take over the current state instead of starting
        // enabled.
        card->returnButton()->setEnabled(!busy_);
        card->approveButton()->setEnabled(!busy_);
        // The document is captured by value, because the list passed in belongs to the load's
        // callback and ends with it.
        connect(card, &ReviewCard::decided, this,
                [this, document](bool approve) { decide(document, approve); });
        cards_.append(card);
        list_->addWidget(card);
    }
    // The stretch takes up the spare height, so a few cards stay together at the top.
    list_->addStretch(1);
    view_ = View::list;
    pages_->setCurrentWidget(listPage_);
}

// Locks the buttons on the present cards; showDocuments() applies the same state to cards created
// later. The refresh button and F5 stay usable.
void ReviewQueueScreen::setBusy(bool busy) {
    if (busy) {
        releaseButtonFocus(this);
    }
    busy_ = busy;
    busyBar_->setVisible(busy);
    for (ReviewCard* card : cards_) {
        card->returnButton()->setEnabled(!busy);
        card->approveButton()->setEnabled(!busy);
    }
}

// Approving labels the comment as optional, while returning asks for a reason. An empty optional
// as the result makes decide() stop without sending anything.
std::optional<QString> ReviewQueueScreen::askComment(bool approve) {
    return Dialogs::multilineInput(this, text(this, approve ? "reviewApprove" : "reviewReturn"),
                                   text(this, approve ? "commentOptional" : "reviewReturnReason"),
                                   text(this, "confirm"), text(this, "cancel"), !approve, 3);
}

void ReviewQueueScreen::decide(const PendingReviewDocument& document, bool approve) {
    if (busy_) {
        return;
    }
    QPointer<ReviewQueueScreen> self(this);
    const std::optional<QString> comment = askComment(approve);
    // Events can be handled while the input dialog is open, so the situation is checked again
    // afterwards: the screen may have been destroyed or left, or another decision started. The
    // null test of self must stand before the tests that use the object.
    if (!comment || self == nullptr || !isScreenShown(this) || busy_) {
        return;
    }
    setBusy(true);
    const SyncService* service = &repositories_.syncService();
    const QString id = document.id;
    // A dialog confirmed with no text sends no comment at all instead of an empty one.
    const std::optional<QString> sent = comment->isEmpty() ? std::nullopt : comment;
    whileShown<QString>(
        this, runInBackground<QString>([service, id, approve, sent] {
            return service->api().decideReview(id, approve, sent);
        }),
        [this, approve](QString) {
            setBusy(false);
            showAccountMessage(this, text(this, approve ? "reviewApproved" : "reviewReturned"));
            // The list is fetched anew, not edited in place, so it reflects what the server holds
            // after the decision. On failure the present cards stay and are enabled again, so the
            // user can repeat the decision.
            reload();
        },
        [this](std::exception_ptr error) {
            setBusy(false);
            showAccountMessage(this, callFailureText(error, repositories_.syncConfigStore()));
        });
}

}  // namespace tobrin
