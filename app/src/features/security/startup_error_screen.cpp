/*
 * Builds the page for a failed start and carries out the way forward the user picks. Retry and
 * diagnostics go through go(), which queues a navigation, while restore() asks first, runs the
 * restore on a background task and navigates when it succeeds. The restore button appears only
 * after showEvent() has found a copy on another background task. busy_ closes go() and restore()
 * while a restore runs. Texts and colours are set in retranslate() and applyColors(), at
 * construction and again on change events.
 */
#include "features/security/startup_error_screen.h"

#include <QDateTime>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/database/app_database.h"
#include "core/database/pre_migration_backup.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/retranslation.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/security/startup_service.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/centred_scroll_column.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/wrapping_button.h"

namespace tobrin {

StartupErrorScreen::StartupErrorScreen(AppDatabase& database, std::optional<QString> code, QWidget* parent)
    : QWidget(parent), database_(database), code_(code.value_or(QString())) {
    setObjectName(QStringLiteral("startupErrorScreen"));
    setRetranslatable(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const auto [scroll, column] = centredScrollColumn(this, {.maxWidth = 460, .margins = {16, 16, 16, 16}});
    outer->addWidget(scroll);

    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addStretch(1);
    icon_ = new AppIconView(AppIcon::errorOutline, 56, column);
    layout->addWidget(icon_, 0, Qt::AlignHCenter);

    title_ = new QLabel(column);
    title_->setObjectName(QStringLiteral("startupErrorTitle"));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    layout->addWidget(title_);

    message_ = new QLabel(column);
    message_->setObjectName(QStringLiteral("startupErrorMessage"));
    message_->setProperty("textStyle", QStringLiteral("bodyMedium"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    layout->addWidget(message_);

    // Without a code chip_ stays null, which is why retranslate() and applyColors() test it first.
    if (code && !code->isEmpty()) {
        chip_ = new Chip(QString(), column);
        chip_->setObjectName(QStringLiteral("startupErrorCode"));
        // It shows the code; it is no control.
        chip_->setFocusPolicy(Qt::NoFocus);
        chip_->setCursor(Qt::ArrowCursor);
        layout->addWidget(chip_, 0, Qt::AlignHCenter);
    }
    layout->addSpacing(4);

    retry_ = new WrappingButton(QString(), column);
    retry_->setObjectName(QStringLiteral("startupRetry"));
    retry_->setProperty("variant", QStringLiteral("filled"));
    diagnostics_ = new WrappingButton(QString(), column);
    diagnostics_->setObjectName(QStringLiteral("startupDiagnostics"));
    diagnostics_->setProperty("variant", QStringLiteral("outlined"));
    restore_ = new WrappingButton(QString(), column);
    restore_->setObjectName(QStringLiteral("startupRestore"));
    restore_->setProperty("variant", QStringLiteral("outlined"));
    restore_->hide();
    for (QPushButton* button : {retry_, diagnostics_, restore_}) {
        layout->addWidget(button);
    }
    layout->addStretch(1);
    setTabOrder(retry_, diagnostics_);
    setTabOrder(diagnostics_, restore_);

    connect(retry_, &QPushButton::clicked, this, [this] { go(QStringLiteral("/")); });
    connect(diagnostics_, &QPushButton::clicked, this, [this] { go(QStringLiteral("/settings/error-log")); });
    connect(restore_, &QPushButton::clicked, this, [this] { restore(); });
    // The labels and buttons were made with empty texts; these two calls fill them in and must
    // follow the creation of every widget they use.
    retranslate();
    applyColors();
}

void StartupErrorScreen::retranslate() {
    const auto l10n = AppLocalizations::of(this);
    title_->setText(l10n->text(QStringLiteral("startup_error_title")));
    message_->setText(l10n->text(QStringLiteral("startup_error_message")));
    if (chip_ != nullptr) {
        chip_->setText(l10n->text(QStringLiteral("startup_error_code")) + QStringLiteral(": ") + code_);
        chip_->updateGeometry();
    }
    retry_->setText(l10n->text(QStringLiteral("startup_retry")));
    diagnostics_->setText(l10n->text(QStringLiteral("open_diagnostics")));
    const QString restore = l10n->text(QStringLiteral("restore_pre_migration_backup"));
    // backupTaken_ is kept once the copy is found, so a later language change still shows the
    // date. The two-argument arg() fills both places in one pass, so a percent mark in the
    // translated label is not taken for a place.
    restore_->setText(backupTaken_.isValid()
                          ? QStringLiteral("%1 (%2)").arg(restore, backupTaken_.toString(QStringLiteral("dd.MM.yyyy HH:mm")))
                          : restore);
    for (QPushButton* button : {retry_, diagnostics_, restore_}) {
        button->updateGeometry();
    }
}

void StartupErrorScreen::applyColors() {
    const AppTheme& theme = AppTheme::of(this);
    title_->setFont(theme.font(TextStyle::titleLarge));
    icon_->setGlyphColor(theme.scheme().error);
    if (chip_ != nullptr) {
        // The icon is made with a fixed colour, so it has to be made anew when the palette or
        // style changes.
        chip_->setIcon(appIconAsIcon(AppIcon::tag, QColor::fromRgba(theme.variantText()), 16));
    }
    retry_->setIcon(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(theme.scheme().onPrimary), 18));
    retry_->setIconSize(QSize(18, 18));
}

void StartupErrorScreen::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        applyColors();
    }
}

void StartupErrorScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (checked_) {
        return;
    }
    checked_ = true;
    // The copy is offered only when the database itself failed, never for a session problem.
    if (code_ != startup_codes::kDbFailed && code_ != startup_codes::kDbTimeout) {
        return;
    }
    // The worker gets the database pointer and not this widget, so the database has to outlive the
    // task; only the result callback uses the page.
    AppDatabase* database = &database_;
    BackgroundTask::run<QDateTime>(
        this,
        [database] {
            // An invalid date stands for no copy. A file whose time cannot be read gives the same,
            // and a failed task is ignored, so in each of these cases the button just stays
            // hidden.
            if (!database->hasPreMigrationBackup()) {
                return QDateTime();
            }
            return QFileInfo(PreMigrationBackup::backupPath(database->databasePath())).lastModified();
        },
        [this](QDateTime taken) {
            if (!taken.isValid()) {
                return;
            }
            // The date is stored before retranslate(), which puts it on the button, and the button
            // is shown last, with its final label.
            backupTaken_ = taken;
            retranslate();
            restore_->show();
        },
        [](std::exception_ptr) {});
}

void StartupErrorScreen::setBusy(bool busy) {
    busy_ = busy;
    for (QPushButton* button : {retry_, diagnostics_, restore_}) {
        button->setEnabled(!busy);
    }
}

void StartupErrorScreen::go(const QString& location) {
    // busy_ is tested when the call is made, not when the queued step runs. The location is copied
    // into that step because the caller's string may be gone by then, and the step is dropped if
    // this page is destroyed first.
    if (busy_) {
        return;
    }
    // Leave the click handler before the router replaces this page.
    QMetaObject::invokeMethod(
        this,
        [this, location] {
            if (Router* router = Router::of(this)) {
                router->go(location);
            }
        },
        Qt::QueuedConnection);
}

void StartupErrorScreen::restore() {
    if (busy_) {
        return;
    }
    const auto l10n = AppLocalizations::of(this);
    const bool confirmed = Dialogs::confirm(this, l10n->text(QStringLiteral("restore_pre_migration_backup")),
                                            l10n->text(QStringLiteral("restore_pre_migration_confirm")),
                                            l10n->text(QStringLiteral("restore_pre_migration_action")),
                                            l10n->text(QStringLiteral("cancel")));
    // The page may have been left while the dialog was open, so a yes counts only if the page is
    // still visible.
    if (!confirmed || !isVisible()) {
        return;
    }
    setBusy(true);
    AppDatabase* database = &database_;
    BackgroundTask::run<bool>(
        this, [database] { return database->restorePreMigrationBackup(); },
        [this](bool restored) {
            if (restored) {
                // go() returns early while busy_ is set, so the flag is cleared first. The buttons
                // are left disabled, unlike with setBusy(false), so no second click gets in before
                // the queued navigation runs.
                busy_ = false;
                go(QStringLiteral("/"));
                return;
            }
            // A false result is handled like a thrown error: the buttons work again and the user
            // can choose once more.
            setBusy(false);
            SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
        },
        [this](std::exception_ptr) {
            setBusy(false);
            SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
        });
}

}  // namespace tobrin
