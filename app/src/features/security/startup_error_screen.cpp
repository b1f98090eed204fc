#include "features/security/startup_error_screen.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/database/app_database.h"
#include "core/database/pre_migration_backup.h"
#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "features/security/startup_service.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/router/router.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

StartupErrorScreen::StartupErrorScreen(AppDatabase& database, std::optional<QString> code, QWidget* parent)
    : QWidget(parent), database_(database), code_(code.value_or(QString())) {
    setObjectName(QStringLiteral("startupErrorScreen"));
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);

    auto* page = new QWidget();
    auto* centring = new QHBoxLayout(page);
    auto* column = new QWidget(page);
    column->setMaximumWidth(460);
    centring->addStretch(1);
    centring->addWidget(column, 100);
    centring->addStretch(1);
    scroll->setWidget(page);

    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(12);
    layout->addStretch(1);
    auto* icon = new AppIconView(AppIcon::errorOutline, 56, column);
    icon->setGlyphColor(theme.scheme().error);
    layout->addWidget(icon, 0, Qt::AlignHCenter);

    auto* title = new QLabel(l10n->text(QStringLiteral("startup_error_title")), column);
    title->setObjectName(QStringLiteral("startupErrorTitle"));
    title->setFont(theme.font(TextStyle::titleLarge));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    layout->addWidget(title);

    auto* message = new QLabel(l10n->text(QStringLiteral("startup_error_message")), column);
    message->setObjectName(QStringLiteral("startupErrorMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);

    if (code && !code->isEmpty()) {
        auto* chip = new Chip(l10n->text(QStringLiteral("startup_error_code")) + QStringLiteral(": ") + *code, column);
        chip->setObjectName(QStringLiteral("startupErrorCode"));
        chip->setIcon(appIconAsIcon(AppIcon::tag, QColor::fromRgba(theme.scheme().onSurfaceVariant), 16));
        layout->addWidget(chip, 0, Qt::AlignHCenter);
    }

    retry_ = new QPushButton(appIconAsIcon(AppIcon::refresh, QColor::fromRgba(theme.scheme().onPrimary)),
                             l10n->text(QStringLiteral("startup_retry")), column);
    retry_->setObjectName(QStringLiteral("startupRetry"));
    retry_->setProperty("variant", QStringLiteral("filled"));
    diagnostics_ = new QPushButton(l10n->text(QStringLiteral("open_diagnostics")), column);
    diagnostics_->setObjectName(QStringLiteral("startupDiagnostics"));
    diagnostics_->setProperty("variant", QStringLiteral("outlined"));
    restore_ = new QPushButton(l10n->text(QStringLiteral("restore_pre_migration_backup")), column);
    restore_->setObjectName(QStringLiteral("startupRestore"));
    restore_->setProperty("variant", QStringLiteral("outlined"));
    restore_->hide();
    for (QPushButton* button : {retry_, diagnostics_, restore_}) {
        button->setMinimumHeight(44);
        layout->addWidget(button);
    }
    layout->addStretch(1);

    connect(retry_, &QPushButton::clicked, this, [this] { go(QStringLiteral("/")); });
    connect(diagnostics_, &QPushButton::clicked, this, [this] { go(QStringLiteral("/settings/error-log")); });
    connect(restore_, &QPushButton::clicked, this, [this] { restore(); });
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
    AppDatabase* database = &database_;
    BackgroundTask::run<QDateTime>(
        this,
        [database] {
            if (!database->hasPreMigrationBackup()) {
                return QDateTime();
            }
            return QFileInfo(PreMigrationBackup::backupPath(database->databasePath())).lastModified();
        },
        [this](QDateTime taken) {
            if (!taken.isValid()) {
                return;
            }
            restore_->setText(QStringLiteral("%1 (%2)").arg(AppLocalizations::of(this)->text(
                                                                 QStringLiteral("restore_pre_migration_backup")),
                                                             taken.toString(QStringLiteral("dd.MM.yyyy HH:mm"))));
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
    if (!confirmed || !isVisible()) {
        return;
    }
    setBusy(true);
    AppDatabase* database = &database_;
    BackgroundTask::run<bool>(
        this, [database] { return database->restorePreMigrationBackup(); },
        [this](bool restored) {
            if (restored) {
                busy_ = false;
                go(QStringLiteral("/"));
                return;
            }
            setBusy(false);
            SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
        },
        [this](std::exception_ptr) {
            setBusy(false);
            SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
        });
}

}  // namespace tobrin
