/*
 * Provides the controls around a document's editing pages: moving between blocks, saving, adding
 * an item and showing the autosave state. The navigation bar works out its two routes when it is
 * built and hands the pressed one to a callback; its loader first reads the document to learn the
 * type that decides the block order, then supplies a callback that uses the router. The save
 * controls use a spinner button whose busy state holds back a second press. Texts are looked up at
 * construction, and the autosave indicator can also look them up again in place.
 */
#include "features/documents/presentation/document_workflow_controls.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <QPushButton>
#include <memory>

#include "core/app_error.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/workflow_icons.h"
#include "platform/router/router.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

DocumentBlockNavBar::DocumentBlockNavBar(const AppLocalizations& l10n, const QString& documentId,
                                         DocumentType type, DocumentBlock block, bool fromPreview,
                                         Navigate navigate, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("documentBlockNavBar"));
    const QString overview = documentOverviewRoute(documentId, fromPreview);
    // A missing neighbour becomes the overview route, so stepping past either end of the block
    // order leads back to the overview. The fromPreview flag goes into both kinds of route and so
    // survives each step.
    const auto routeTo = [&](bool forward) {
        const std::optional<DocumentBlock> target = adjacentDocumentBlock(type, block, forward);
        return target ? documentBlockRoute(documentId, *target, fromPreview) : overview;
    };
    back_ = routeTo(false);
    next_ = routeTo(true);
    const AppTheme& theme = AppTheme::of(parent);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 12);
    row->setSpacing(12);
    backButton_ =
        new QPushButton(workflowIcon(WorkflowIcon::arrowBack, QColor::fromRgba(theme.scheme().onSurface), 20),
                        l10n.text(QStringLiteral("back")), this);
    backButton_->setProperty("variant", QStringLiteral("outlined"));
    backButton_->setMinimumHeight(52);
    nextButton_ = new QPushButton(
        workflowIcon(WorkflowIcon::arrowForward, QColor::fromRgba(theme.scheme().onPrimary), 20),
        l10n.text(QStringLiteral("next")), this);
    nextButton_->setMinimumHeight(52);
    nextButton_->setLayoutDirection(Qt::RightToLeft);  // the arrow after the text
    row->addWidget(backButton_, 1);
    row->addWidget(nextButton_, 1);
    // Each handler keeps its own copy of the route and of navigate. The callback is called without
    // a test, so the caller must pass one that is set.
    connect(backButton_, &QPushButton::clicked, this, [navigate, route = back_] { navigate(route); });
    connect(nextButton_, &QPushButton::clicked, this, [navigate, route = next_] { navigate(route); });
}

// The saving text is looked up now and kept, because setSaving later has no localizations at hand.
// The label itself goes to the SpinnerButton base.
DocumentReviewSaveButton::DocumentReviewSaveButton(const AppLocalizations& l10n,
                                                   std::function<void()> onPress, QWidget* parent)
    : SpinnerButton(l10n.text(QStringLiteral("reviewAndSave")), parent),
      savingText_(l10n.text(QStringLiteral("saving"))) {
    setObjectName(QStringLiteral("reviewAndSaveButton"));
    setMinimumHeight(56);
    setIcon(
        workflowIcon(WorkflowIcon::factCheck, QColor::fromRgba(AppTheme::of(parent).scheme().onPrimary), 22));
    setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    connect(this, &QPushButton::clicked, this, [this, onPress = std::move(onPress)] {
        // Presses during a save are dropped here, so onPress needs no guard of its own against
        // them. An empty callback is allowed and makes the button do nothing.
        if (!isBusy() && onPress) {
            onPress();
        }
    });
}

void DocumentReviewSaveButton::setSaving(bool saving) {
    setBusy(saving, savingText_);
}

// The document is read synchronously during construction, so the bar is either present or known to
// be absent when the constructor returns.
DocumentBlockNavBarLoader::DocumentBlockNavBarLoader(const AppLocalizations& l10n,
                                                     const DocumentRepository& documents,
                                                     const QString& documentId, DocumentBlock block,
                                                     bool fromPreview, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    std::optional<DocumentRecord> record;
    try {
        record = documents.byId(documentId);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Navigation bar could not read its document:" << errorText(error);
    }
    // A failed read and a missing document end the same way: the loader shrinks to nothing and the
    // page goes on without the bar. The log entry is what tells the two apart.
    if (!record) {
        setFixedSize(0, 0);
        return;
    }
    // The guarded pointer turns null if the loader is destroyed, so a late call of the callback
    // does nothing instead of reaching a deleted widget.
    QPointer<DocumentBlockNavBarLoader> self(this);
    bar_ = new DocumentBlockNavBar(
        l10n, documentId, record->documentType, block, fromPreview,
        [self](const QString& route) {
            if (self) {
                if (Router* router = Router::of(self)) {
                    router->go(route);
                }
            }
        },
        this);
    layout->addWidget(bar_);
}

// Both the saving and the error text are stored because save runs long after the localizations
// reference was passed in. The repository is kept by reference and must outlive this bar.
DocumentReviewSaveBar::DocumentReviewSaveBar(const AppLocalizations& l10n, DocumentRepository& documents,
                                             const QString& documentId, QWidget* parent)
    : QWidget(parent),
      documents_(documents),
      documentId_(documentId),
      savingText_(l10n.text(QStringLiteral("saving"))),
      errorText_(l10n.text(QStringLiteral("saveError"))) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 12);
    button_ = new SpinnerButton(l10n.text(QStringLiteral("save")), this);
    button_->setObjectName(QStringLiteral("documentReviewSaveBar"));
    button_->setIcon(
        workflowIcon(WorkflowIcon::check, QColor::fromRgba(AppTheme::of(parent).scheme().onPrimary), 20));
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [this] { save(); });
}

void DocumentReviewSaveBar::save() {
    if (button_->isBusy()) {
        return;
    }
    button_->setBusy(true, savingText_);
    try {
        // This renews the document's update time and passes no field values. It comes before the
        // navigation, so an exception from it leaves the user on this page.
        documents_.renewUpdateTime(documentId_);
        if (Router* router = Router::of(this)) {
            router->go(QStringLiteral("/documents/") + documentId_ + QStringLiteral("/preview"));
        }
    } catch (const std::exception&) {
        // The button is released so that the user can try again, and the message is the general
        // save error, without the exception's own text.
        button_->setBusy(false);
        SnackBarHost::show(this, errorText_);
    }
}

AddItemButton::AddItemButton(const QString& label, std::function<void()> onPress, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);
    const ColorScheme& scheme = AppTheme::of(parent).scheme();
    button_ = new QPushButton(
        workflowIcon(WorkflowIcon::add, QColor::fromRgba(scheme.onSecondaryContainer), 20), label, this);
    button_->setObjectName(QStringLiteral("addItemButton"));
    button_->setMinimumHeight(48);
    // name() gives the colour as #rrggbb without its alpha, so the button is painted opaque
    // whatever alpha the scheme's colours carry.
    button_->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; min-height: 48px; }")
                               .arg(QColor::fromRgba(scheme.secondaryContainer).name(),
                                    QColor::fromRgba(scheme.onSecondaryContainer).name()));
    layout->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, [onPress = std::move(onPress)] {
        if (onPress) {
            onPress();
        }
    });
}

// The idle text differs from one user of the indicator to another, so its key is kept besides the
// text; setLocalizations needs it to look the text up in a new language. The final refresh gives
// the empty labels their first content.
AutosaveIndicator::AutosaveIndicator(const AppLocalizations& l10n, const QString& idleKey, QWidget* parent)
    : QWidget(parent),
      idleKey_(idleKey),
      idle_(l10n.text(idleKey)),
      saving_(l10n.text(QStringLiteral("saving"))),
      error_(l10n.text(QStringLiteral("saveError"))) {
    setObjectName(QStringLiteral("autosaveIndicator"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    label_ = new QLabel(this);
    label_->setProperty("textStyle", QStringLiteral("labelMedium"));
    row->addWidget(icon_);
    row->addWidget(label_);
    refresh();
}

// Both flags are replaced together, so a call with false and false clears an earlier failure and
// returns to the idle text.
void AutosaveIndicator::setState(bool saving, bool failed) {
    savingNow_ = saving;
    failed_ = failed;
    refresh();
}

void AutosaveIndicator::setLocalizations(const AppLocalizations& l10n) {
    idle_ = l10n.text(idleKey_);
    saving_ = l10n.text(QStringLiteral("saving"));
    error_ = l10n.text(QStringLiteral("saveError"));
    // Redraws from the stored flags, so a save under way or a failure stays visible in the new
    // language.
    refresh();
}

QString AutosaveIndicator::text() const {
    return label_->text();
}

// Failure wins over saving: with both flags set, the error icon, colour and text are shown. Saving
// and idle share the check icon and the primary colour and differ just in the text.
void AutosaveIndicator::refresh() {
    const ColorScheme& scheme = AppTheme::of(this).scheme();
    const QColor color = QColor::fromRgba(failed_ ? scheme.error : scheme.primary);
    icon_->setPixmap(
        workflowPixmap(failed_ ? WorkflowIcon::errorOutline : WorkflowIcon::checkCircle, color, 18));
    label_->setText(failed_ ? error_ : savingNow_ ? saving_ : idle_);
    label_->setStyleSheet(QStringLiteral("color: %1;").arg(color.name()));
}

}  // namespace tobrin
