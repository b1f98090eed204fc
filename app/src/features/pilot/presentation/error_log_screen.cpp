/*
 * Shows the stored error entries as cards and offers to export or clear them. Each read ends in
 * show(), which rebuilds the whole list including the two buttons, or in a message when it fails.
 * Clearing does not touch the cards itself but starts a new read, and exporting_ outlives a
 * rebuild so that new buttons start in the right state.
 */
#include "features/pilot/presentation/error_log_screen.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "features/pilot/error_log_service.h"
#include "platform/background_task.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/snack_bar_host.h"

namespace tobrin {

namespace {

// The message meant for the user comes before the technical one; an entry with neither gets the
// general error text.
QString entryTitle(const ErrorLogEntry& entry, const AppLocalizations& l10n) {
    if (entry.userMessage) {
        return *entry.userMessage;
    }
    if (entry.technicalMessage) {
        return *entry.technicalMessage;
    }
    return l10n.text(QStringLiteral("unexpected_error"));
}

}  // namespace

QString errorLogTimeText(const LocalDateTime& time) {
    // The date pattern stops at the seconds, and the fraction is added by hand. For 7045
    // microseconds, 7045 / 1000 gives ".007" and the remainder 45 becomes "045", together
    // ".007045"; 120000 gives just ".120".
    const int micros = time.microsecond();
    QString text = time.toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
                   QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
    if (micros % 1000 != 0) {
        text += QStringLiteral("%1").arg(micros % 1000, 3, 10, QLatin1Char('0'));
    }
    return text;
}

ErrorLogScreen::ErrorLogScreen(AppRepositories& repositories, QWidget* parent)
    : PilotPage(AppLocalizations::of(parent)->text(QStringLiteral("error_log")), true, parent),
      repositories_(repositories) {
    setObjectName(QStringLiteral("errorLogScreen"));
    showLoading();
    reload();
}

void ErrorLogScreen::reload() {
    ErrorLogService* log = &repositories_.errorLog();
    BackgroundTask::run<std::vector<ErrorLogEntry>>(
        this, [log] { return log->list(); },
        [this](const std::vector<ErrorLogEntry>& entries) {
            // Both outcomes raise the counter, before the page changes, so it tells that a read
            // has ended and not that it went well.
            ++loads_;
            show(entries);
        },
        [this](std::exception_ptr) {
            ++loads_;
            showMessage(AppLocalizations::of(this)->text(QStringLiteral("unexpected_error")));
        });
}

void ErrorLogScreen::show(const std::vector<ErrorLogEntry>& entries) {
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    // Kept as a copy because the cards refer to their entries by index, and a tap comes long after
    // this call.
    entries_ = entries;
    clearList();
    // These pointers belong to the previous build of the list and must not outlast it.
    cards_.clear();
    empty_ = nullptr;

    auto* buttons = new QWidget(holder());
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    export_ = pilotButton(AppIcon::share, l10n->text(QStringLiteral("export_error_log")), false, buttons);
    export_->setObjectName(QStringLiteral("exportErrorLog"));
    clear_ =
        pilotButton(AppIcon::deleteOutline, l10n->text(QStringLiteral("clear_error_log")), true, buttons);
    clear_->setObjectName(QStringLiteral("clearErrorLog"));
    row->addWidget(export_, 1);
    row->addWidget(clear_, 1);
    connect(export_, &QPushButton::clicked, this, [this] { exportLog(); });
    connect(clear_, &QPushButton::clicked, this, [this] { clearLog(); });
    list()->addWidget(buttons);
    // The buttons are new and enabled by default. Applying the current state again keeps them
    // disabled if the list is rebuilt during an export, and disables clearing for an empty log;
    // entries_ must be set by then.
    setExporting(exporting_);

    if (entries.empty()) {
        empty_ = new PilotInfoCard(AppIcon::checkCircle, theme.palette().success.main,
                                   l10n->text(QStringLiteral("no_errors")), {}, {}, holder());
        list()->addWidget(empty_);
    }
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const ErrorLogEntry& entry = entries.at(i);
        QString subtitle = errorLogTimeText(entry.createdAt) + QStringLiteral(" · ") + entry.category;
        if (entry.screen) {
            subtitle += QStringLiteral(" · ") + *entry.screen;
        }
        auto* card = new PilotInfoCard(
            AppIcon::errorOutline, theme.scheme().error, entryTitle(entry, *l10n), subtitle,
            [this, i] { showDetails(i); }, holder());
        cards_.append(card);
        list()->addWidget(card);
    }
    list()->addStretch(1);
    showList();
}

void ErrorLogScreen::setExporting(bool exporting) {
    exporting_ = exporting;
    // Before the first successful read there are no buttons, and only the flag is kept.
    if (export_ != nullptr) {
        export_->setEnabled(!exporting);
        clear_->setEnabled(!exporting && !entries_.empty());
    }
}

void ErrorLogScreen::exportLog() {
    // The method is public, so the disabled button alone would not stop a second export.
    if (exporting_) {
        return;
    }
    setExporting(true);
    const QString exported = AppLocalizations::of(this)->text(QStringLiteral("error_log_exported"));
    ErrorLogService* log = &repositories_.errorLog();
    // The export can end after the screen is gone; the guarded pointer is then null and nothing is
    // re-enabled.
    const QPointer<ErrorLogScreen> screen(this);
    const auto finish = [screen] {
        if (screen != nullptr) {
            screen->setExporting(false);
        }
    };
    exportJsonReport(
        this, repositories_.messenger(), [log] { return log->exportLog(); }, exported, finish);
}

void ErrorLogScreen::clearLog() {
    const auto l10n = AppLocalizations::of(this);
    if (!Dialogs::confirm(this, l10n->text(QStringLiteral("clear_error_log")),
                          l10n->text(QStringLiteral("clear_error_log_confirm")),
                          l10n->text(QStringLiteral("delete")), l10n->text(QStringLiteral("cancel")), true)) {
        return;
    }
    ErrorLogService* log = &repositories_.errorLog();
    // The list shown stays until the new read arrives; a failure is an uncaught error.
    BackgroundTask::run(
        this, [log] { log->clear(); }, [this] { reload(); });
}

void ErrorLogScreen::showDetails(int index) {
    // Guards the access below against an index that does not fit the entries now held.
    if (index < 0 || index >= static_cast<int>(entries_.size())) {
        return;
    }
    const ErrorLogEntry& entry = entries_.at(index);
    QStringList lines{errorLogTimeText(entry.createdAt), entry.level, entry.category};
    // Only the optional parts that are present add a line, so the dialog has no blank lines for
    // missing ones.
    for (const std::optional<QString>& line :
         {entry.screen, entry.action, entry.userMessage, entry.technicalMessage}) {
        if (line) {
            lines.append(*line);
        }
    }
    const auto l10n = AppLocalizations::of(this);
    Dialogs::inform(this, l10n->text(QStringLiteral("error_details")), lines.join(QLatin1Char('\n')),
                    l10n->text(QStringLiteral("back")));
}

}  // namespace tobrin
