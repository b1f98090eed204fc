/*
 * Shows the four excel screens: the hub, the export, the result of an import and the import log.
 * The hub and the export screen hand a file-writing function to writeAndShare, which runs it in
 * the background, shares the file and then reports and clears the busy state. The result screen
 * only displays what its query carries. The log screen loads its entries when shown and rebuilds
 * its cards from them. Background work holds pointers to services in the repositories, which must
 * therefore outlive it.
 */
#include "features/excel/presentation/import_export_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "features/documents/data/app_repositories.h"
#include "features/excel/data/excel_export_service.h"
#include "features/excel/data/excel_file_service.h"
#include "features/excel/data/excel_services.h"
#include "features/excel/data/excel_template_service.h"
#include "features/excel/data/import_log_repository.h"
#include "features/excel/presentation/excel_screen_parts.h"
#include "platform/background_task.h"
#include "platform/future_watch.h"
#include "platform/router/router.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// The same kinds excelDataTypeImportable accepts; their order is that of the import cards and the
// template buttons.
constexpr ExcelDataType kImportable[] = {ExcelDataType::clients, ExcelDataType::equipment,
                                         ExcelDataType::defectTemplates};
// The order of the export cards. A kind left out here could not be exported from the screen.
constexpr ExcelDataType kAllTypes[] = {ExcelDataType::clients, ExcelDataType::equipment,
                                       ExcelDataType::defectTemplates, ExcelDataType::documents,
                                       ExcelDataType::defectsReport};

void pushRoute(QWidget* from, const QString& location) {
    // Outside a router the tap does nothing.
    if (Router* router = Router::of(from)) {
        router->push(location);
    }
}

// T is a pointer type, as a kind without an item gives nullptr. The lists hold a handful of pairs,
// so a linear search will do.
template <typename T>
T itemOf(const std::vector<std::pair<ExcelDataType, T>>& items, ExcelDataType type) {
    for (const auto& [itemType, item] : items) {
        if (itemType == type) {
            return item;
        }
    }
    return nullptr;
}

// Writes a file off the UI thread, shares it, and tells the user where it is (or what failed).
void writeAndShare(QWidget* screen, const ExcelFileShareService& share, std::function<QString()> write,
                   std::function<void()> finished = {}) {
    // Both success and failure end here, so finished runs after either and a busy mark it clears
    // cannot remain because of an error.
    const auto tell = [screen, finished](const QString& text) {
        SnackBarHost::show(screen, text);
        if (finished) {
            finished();
        }
    };
    const auto tellError = [tell](std::exception_ptr error) { tell(errorText(error)); };
    // Sharing starts only once the file is written, and its path is shown only once sharing has
    // succeeded. An error in either step shows its text instead. The share service is captured by
    // reference and is used after this function has returned.
    BackgroundTask::run<QString>(
        screen, std::move(write),
        [screen, &share, tell, tellError](const QString& path) {
            whenFinished(
                screen, share.share(path), [tell, path] { tell(path); }, tellError);
        },
        tellError);
}

}  // namespace

// Documents and the defects report have label keys of their own for exporting. A value outside the
// enum gives an empty label.
QString excelTypeLabel(const AppLocalizations& l10n, ExcelDataType type) {
    switch (type) {
        case ExcelDataType::clients:
            return l10n.text(QStringLiteral("clients"));
        case ExcelDataType::equipment:
            return l10n.text(QStringLiteral("equipment"));
        case ExcelDataType::defectTemplates:
            return l10n.text(QStringLiteral("defectTemplates"));
        case ExcelDataType::documents:
            return l10n.text(QStringLiteral("documentsExport"));
        case ExcelDataType::defectsReport:
            return l10n.text(QStringLiteral("defectsReportExport"));
    }
    return {};
}

// --- hub ---------------------------------------------------------------------------------------------

ImportExportScreen::ImportExportScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories) {
    setObjectName(QStringLiteral("importExportScreen"));
    const auto l10n = AppLocalizations::of(parent);
    QVBoxLayout* list =
        excelPage(this, l10n->text(QStringLiteral("importExport")), QStringLiteral("/dashboard"));
    // Cards and buttons are created in the scrolling column's holder, not in the screen, so that
    // they scroll with it.
    QWidget* holder = list->parentWidget();

    list->addWidget(excelSection(l10n->text(QStringLiteral("importData")), holder));
    for (ExcelDataType type : kImportable) {
        // The storage value doubles as the last part of the route, as in
        // "/excel/import/defect_templates", so changing a stored text changes the route too.
        const QString route = QStringLiteral("/excel/import/") + excelDataTypeStorageValue(type);
        AppListCard* card = excelActionCard(holder, AppIcon::upload, excelTypeLabel(*l10n, type),
                                            l10n->text(QStringLiteral("importExcelSubtitle")),
                                            [this, route] { pushRoute(this, route); });
        importCards_.emplace_back(type, card);
        list->addWidget(card);
    }

    list->addWidget(excelSection(l10n->text(QStringLiteral("downloadTemplates")), holder));
    // The template buttons get a widget and a flow layout of their own, while the cards go
    // straight into the column.
    auto* buttons = new QWidget(holder);
    auto* flow = new FlowLayout(buttons);
    flow->setContentsMargins(0, 0, 0, 0);
    for (ExcelDataType type : kImportable) {
        QPushButton* button = excelButton(buttons, AppIcon::download, excelTypeLabel(*l10n, type), true);
        // The kind is captured by value, since the loop variable is gone by the time of the click.
        connect(button, &QPushButton::clicked, this, [this, type] { createTemplate(type); });
        templateButtons_.emplace_back(type, button);
        flow->addWidget(button);
    }
    list->addWidget(buttons);

    list->addWidget(excelActionCard(holder, AppIcon::download, l10n->text(QStringLiteral("exportData")),
                                    l10n->text(QStringLiteral("exportExcelSubtitle")),
                                    [this] { pushRoute(this, QStringLiteral("/excel/export")); }));
    list->addWidget(excelActionCard(holder, AppIcon::receiptLong, l10n->text(QStringLiteral("importLog")),
                                    l10n->text(QStringLiteral("importLogSubtitle")),
                                    [this] { pushRoute(this, QStringLiteral("/excel/log")); }));
    // Takes up the spare height, so that the cards stay at the top.
    list->addStretch(1);
}

QPushButton* ImportExportScreen::templateButton(ExcelDataType type) const {
    return itemOf(templateButtons_, type);
}

AppListCard* ImportExportScreen::importCard(ExcelDataType type) const {
    return itemOf(importCards_, type);
}

void ImportExportScreen::createTemplate(ExcelDataType type) {
    // The cast holds because the constructor fills templateButtons_ from excelButton, which makes
    // SpinnerButtons. The kind must be one of kImportable: the others have no button, and the
    // lookup would give nullptr.
    auto* button = static_cast<SpinnerButton*>(templateButton(type));
    // Busy is kept per button, so a second click on the same template is dropped while another
    // template can still be made.
    if (button->isBusy()) {
        return;
    }
    button->setBusy(true);
    // The background function gets the service and the kind but not the screen, so it touches no
    // widget from its thread.
    const ExcelTemplateService* templates = &repositories_.excel().templates();
    writeAndShare(
        this, repositories_.excel().fileShare(), [templates, type] { return templates->createTemplate(type); },
        [button] { button->setBusy(false); });
}

// --- export ------------------------------------------------------------------------------------------

ExportScreen::ExportScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories) {
    setObjectName(QStringLiteral("exportScreen"));
    const auto l10n = AppLocalizations::of(parent);
    QVBoxLayout* list = excelPage(this, l10n->text(QStringLiteral("exportData")), QStringLiteral("/excel"));
    QWidget* holder = list->parentWidget();
    // Placed above the cards and hidden until setBusy shows it.
    progress_ = excelProgressBar(holder);
    list->addWidget(progress_);
    for (ExcelDataType type : kAllTypes) {
        AppListCard* card = excelActionCard(holder, AppIcon::download, excelTypeLabel(*l10n, type),
                                            l10n->text(QStringLiteral("exportExcelSubtitle")),
                                            [this, type] { exportType(type); });
        cards_.emplace_back(type, card);
        list->addWidget(card);
    }
    list->addStretch(1);
}

AppListCard* ExportScreen::card(ExcelDataType type) const {
    return itemOf(cards_, type);
}

void ExportScreen::setBusy(bool busy) {
    // The flag is what blocks a second export; the bar only displays it. Changing both here keeps
    // them in agreement.
    busy_ = busy;
    progress_->setVisible(busy);
}

void ExportScreen::exportType(ExcelDataType type) {
    // One flag serves the whole screen: while one kind is being exported, a tap on any card is
    // ignored. This differs from the hub, where each button has its own.
    if (busy_) {
        return;
    }
    setBusy(true);
    // As on the hub, the background function gets the service and not the screen.
    const ExcelExportService* exports = &repositories_.excel().exportService();
    writeAndShare(
        this, repositories_.excel().fileShare(), [exports, type] { return exports->exportType(type); },
        [this] { setBusy(false); });
}

// --- result ------------------------------------------------------------------------------------------

ImportResultScreen::ImportResultScreen(AppRepositories& repositories, const QVariantMap& query,
                                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("importResultScreen"));
    const auto l10n = AppLocalizations::of(parent);
    QVBoxLayout* list = excelPage(this, l10n->text(QStringLiteral("importResult")), QStringLiteral("/excel"));
    QWidget* holder = list->parentWidget();
    // Pairs of a label's localization key and the query key its figure comes under. The two
    // differ: the count labelled rowsImported arrives as "success".
    const std::pair<const char*, const char*> metrics[] = {{"rowsTotal", "total"},
                                                           {"rowsImported", "success"},
                                                           {"rowsUpdated", "updated"},
                                                           {"rowsSkipped", "skipped"},
                                                           {"rowsFailed", "failed"}};
    // Rows judged otherwise on apply than in the preview are shown only when there are some.
    const QString changed = query.value(QStringLiteral("changed"), QStringLiteral("0")).toString();
    // Copied to a vector because the array cannot take the optional sixth line.
    std::vector<std::pair<const char*, const char*>> shown(std::begin(metrics), std::end(metrics));
    if (!changed.isEmpty() && changed != QLatin1String("0")) {
        shown.emplace_back("rowsChangedSincePreview", "changed");
    }
    for (const auto& [label, key] : shown) {
        // A missing figure shows as 0, while one that is present but empty shows as empty. The
        // text is not checked to be a number.
        const QString value = query.value(QString::fromLatin1(key), QStringLiteral("0")).toString();
        // Kept in the order of the cards: total, success, updated, skipped, failed, then changed
        // when it is shown.
        values_.append(value);
        auto* card = new QFrame(holder);
        card->setProperty("card", true);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 16, 12);
        auto* name = new QLabel(l10n->text(QString::fromLatin1(label)), card);
        name->setProperty("textStyle", QStringLiteral("bodyLarge"));
        auto* number = new QLabel(value, card);
        number->setProperty("textStyle", QStringLiteral("titleMedium"));
        row->addWidget(name, 1);
        row->addWidget(number);
        list->addWidget(card);
    }
    openLog_ = new QPushButton(l10n->text(QStringLiteral("openImportLog")), holder);
    connect(openLog_, &QPushButton::clicked, this, [this] {
        if (Router* router = Router::of(this)) {
            router->go(QStringLiteral("/excel/log"));
        }
    });
    list->addWidget(openLog_);
    const QString report = query.value(QStringLiteral("errorReport")).toString();
    // Without a report path the button is not created at all, so code using openReport_ has to
    // allow for its absence.
    if (!report.isEmpty()) {
        openReport_ = new QPushButton(l10n->text(QStringLiteral("openErrorReport")), holder);
        openReport_->setProperty("variant", QStringLiteral("outlined"));
        // The repositories are not stored in this screen, so the click handler keeps a pointer to
        // the one service it needs.
        const ExcelFileShareService* share = &repositories.excel().fileShare();
        connect(openReport_, &QPushButton::clicked, this,
                [this, share, report] { shareExcelFile(this, *share, report); });
        list->addWidget(openReport_);
    }
    list->addStretch(1);
}

QStringList ImportResultScreen::values() const {
    return values_;
}

// --- log ---------------------------------------------------------------------------------------------

ImportLogScreen::ImportLogScreen(AppRepositories& repositories, QWidget* parent)
    : QWidget(parent), repositories_(repositories) {
    setObjectName(QStringLiteral("importLogScreen"));
    const auto l10n = AppLocalizations::of(parent);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // The screen has this outer layout of its own, because excelPage installs its layout on the
    // page widget, which becomes one state of the stack.
    column->setSpacing(0);
    // The page's bar and list, with a spinner and an empty text in front of the list until there is one.
    auto* page = new QWidget(this);
    // The layout that show empties and fills again; the rest of the page stays.
    list_ = excelPage(page, l10n->text(QStringLiteral("importLog")), QStringLiteral("/excel"));
    body_ = new QStackedWidget(this);
    auto* spinnerPage = new QWidget(body_);
    (new QVBoxLayout(spinnerPage))->addWidget(new BusyIndicator(36, spinnerPage), 1, Qt::AlignCenter);
    // The order of the additions gives the stack its indexes: 0 the spinner, 1 the empty text, 2
    // the page with the list. show selects the list by its index, so a new state has to go after
    // these. The spinner, being first, is what a new screen displays.
    body_->addWidget(spinnerPage);
    emptyLabel_ = new QLabel(l10n->text(QStringLiteral("empty")), body_);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setProperty("variantText", true);
    body_->addWidget(emptyLabel_);
    // The bar stays on top of every state: take it out of the page and put the stack beneath it.
    QLayoutItem* bar = page->layout()->takeAt(0);
    // Adding the bar here moves it from the page to the screen. Taking an item out of a layout
    // does not do that by itself: the bar would still belong to the page and vanish with it
    // whenever another state is in front.
    column->addWidget(bar->widget());
    // A taken item belongs to the caller. Deleting it leaves the widget alive, but the widget has
    // to be read from it first.
    delete bar;
    body_->addWidget(page);
    column->addWidget(body_, 1);
}

void ImportLogScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, as when a minimised window is restored, and
    // do not reload. A show made by the program does, so coming back to the screen picks up
    // imports made meanwhile.
    if (!event->spontaneous()) {
        load();
    }
}

void ImportLogScreen::load() {
    // A show during a running load starts no second one. The flag is cleared on failure as well,
    // so the next show tries again.
    if (loading_) {
        return;
    }
    loading_ = true;
    // The background function reads through this pointer and leaves the screen alone; the entries
    // come to show in the callback. What was displayed before stays until then.
    const ImportLogRepository* logs = &repositories_.excel().importLogs();
    BackgroundTask::run<std::vector<ImportLogEntry>>(
        this, [logs] { return logs->list(); },
        [this](const std::vector<ImportLogEntry>& entries) {
            loading_ = false;
            show(entries);
        },
        // The spinner stays: the log cannot be read.
        [this](std::exception_ptr) { loading_ = false; });
}

QStringList ImportLogScreen::entryTexts() const {
    return entryTexts_;
}

// Rebuilds everything from the entries: the old cards go first, then entryTexts_, reportButtons_
// and the cards are filled in one loop, so the same index means the same entry in all three.
void ImportLogScreen::show(const std::vector<ImportLogEntry>& entries) {
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    QWidget* holder = list_->parentWidget();
    // The loop also takes out the stretch at the end, an item without a widget. Left in, it would
    // stand above the new cards.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion waits for the event loop, so the card is hidden now; otherwise it would be
            // drawn under the new ones until then.
            widget->hide();
            widget->deleteLater();
        }
        // The layout item is separate from its widget and, once taken, is no longer the layout's
        // to delete.
        delete item;
    }
    entryTexts_.clear();
    reportButtons_.clear();
    // Set before the check for entries, so an empty log counts as loaded too.
    loaded_ = true;
    if (entries.empty()) {
        body_->setCurrentWidget(emptyLabel_);
        return;
    }
    const ExcelFileShareService* share = &repositories_.excel().fileShare();
    for (const ImportLogEntry& entry : entries) {
        QStringList lines;
        // An entry without a file name gets one line fewer: five counts under the title instead of
        // a name and five counts.
        if (entry.fileName && !entry.fileName->isEmpty()) {
            lines.append(*entry.fileName);
        }
        const std::pair<const char*, qint64> counts[] = {{"rowsTotal", entry.rowsTotal},
                                                         {"rowsImported", entry.rowsSuccess},
                                                         {"rowsUpdated", entry.rowsUpdated},
                                                         {"rowsSkipped", entry.rowsSkipped},
                                                         {"rowsFailed", entry.rowsFailed}};
        for (const auto& [label, value] : counts) {
            lines.append(l10n->text(QString::fromLatin1(label)) + QStringLiteral(": ") +
                         QString::number(value));
        }
        const QString title = excelTypeLabel(*l10n, entry.type);
        // The same texts the card displays, joined by line breaks: title first, then the name if
        // there is one, then the counts.
        entryTexts_.append(title + QLatin1Char('\n') + lines.join(QLatin1Char('\n')));

        auto* card = new QFrame(holder);
        card->setProperty("card", true);
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(16, 12, 12, 12);
        row->setSpacing(16);
        auto* icon = new AppIconView(AppIcon::receiptLong, 24, card);
        icon->setGlyphColor(theme.scheme().primary);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* titleLabel = new QLabel(title, card);
        titleLabel->setProperty("textStyle", QStringLiteral("titleMedium"));
        auto* subtitle = new QLabel(lines.join(QLatin1Char('\n')), card);
        subtitle->setProperty("variantText", true);
        subtitle->setWordWrap(true);
        texts->addWidget(titleLabel);
        texts->addWidget(subtitle);
        row->addLayout(texts, 1);
        QPushButton* report = nullptr;
        if (entry.errorReportPath && !entry.errorReportPath->isEmpty()) {
            report = new QPushButton(card);
            report->setProperty("variant", QStringLiteral("text"));
            report->setIcon(appIconAsIcon(AppIcon::errorOutline, QColor::fromRgba(theme.scheme().error), 24));
            report->setIconSize(QSize(24, 24));
            report->setToolTip(l10n->text(QStringLiteral("openErrorReport")));
            // The button has only an icon, so the tooltip's text also serves as its name for
            // screen readers.
            report->setAccessibleName(report->toolTip());
            // Copied for the click handler, because the entries are only passed by reference and
            // need not exist when the click comes.
            const QString path = *entry.errorReportPath;
            connect(report, &QPushButton::clicked, this,
                    [this, share, path] { shareExcelFile(this, *share, path); });
            row->addWidget(report, 0, Qt::AlignTop);
        }
        // An entry without a report adds nullptr, which keeps the positions in step with the
        // entries. Users of the list must check for it.
        reportButtons_.append(report);
        list_->addWidget(card);
    }
    // Added again on each rebuild, as the clearing loop removed the last one.
    list_->addStretch(1);
    // Brings the list forward only when its cards are complete, replacing the spinner or the empty
    // text.
    body_->setCurrentIndex(2);
}

}  // namespace tobrin
