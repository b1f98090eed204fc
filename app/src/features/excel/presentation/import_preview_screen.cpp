/*
 * Lets the user choose a workbook, shows how its rows would be imported, and applies them once
 * confirmed. Choosing a file, another duplicate mode or another sheet all lead to reload, which
 * builds a preview in a background task, stores it in preview_ and has showPreview fill the
 * widgets from it. Confirming moves preview_ into a second task, and both of its outcomes put the
 * rows back before the screen stops being busy. While a task runs, setBusy keeps the controls
 * disabled, so one task at a time works on the preview. A finished import hands its counts to the
 * result route as query values.
 */
#include "features/excel/presentation/import_preview_screen.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "features/documents/data/app_repositories.h"
#include "features/excel/data/excel_file_service.h"
#include "features/excel/data/excel_import_service.h"
#include "features/excel/data/excel_schema.h"
#include "features/excel/data/excel_services.h"
#include "features/excel/data/import_apply_service.h"
#include "features/excel/data/xlsx_parts.h"
#include "features/excel/presentation/excel_screen_parts.h"
#include "features/excel/presentation/import_export_screen.h"
#include "features/excel/presentation/import_row_messages.h"
#include "platform/background_task.h"
#include "platform/future_watch.h"
#include "platform/router/route_location.h"
#include "platform/router/router.h"
#include "platform/widgets/chip.h"
#include "platform/widgets/drop_down_box.h"
#include "platform/widgets/flow_layout.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

namespace {

// Indexed by the row of the mode box, so the order must match the three items the constructor
// adds: row 1 gives updateExisting. reload goes the other way with the enum's integer value, so
// that order has to agree as well.
constexpr DuplicateMode kModes[] = {DuplicateMode::skipDuplicates, DuplicateMode::updateExisting,
                                    DuplicateMode::createNew};

// Background for the cells of a preview row. No value means the table's own background stays,
// which is how a valid row looks.
std::optional<QRgb> lineColour(const AppTheme& theme, ImportRowStatus status) {
    switch (status) {
        case ImportRowStatus::error:
            return theme.scheme().errorContainer;
        case ImportRowStatus::warning:
        case ImportRowStatus::duplicate:
        case ImportRowStatus::willUpdate:
            return theme.scheme().tertiaryContainer;
        case ImportRowStatus::willSkip:
            return theme.scheme().surfaceContainerHighest;
        case ImportRowStatus::valid:
            return std::nullopt;
    }
    // The switch has no default; this return covers a value outside the listed statuses, which
    // then gets no colour.
    return std::nullopt;
}

}  // namespace

// Builds every widget once and leaves the preview part hidden, because there is nothing to show
// until the first preview arrives. Later previews refill these same widgets. The data type is
// fixed here and decides the table's columns for the life of the screen.
ImportPreviewScreen::ImportPreviewScreen(AppRepositories& repositories, ExcelDataType type, QWidget* parent)
    : QWidget(parent), repositories_(repositories), type_(type) {
    setObjectName(QStringLiteral("importPreviewScreen"));
    const auto l10n = AppLocalizations::of(parent);
    QVBoxLayout* list = excelPage(this, excelTypeLabel(*l10n, type), QStringLiteral("/excel"));
    QWidget* holder = list->parentWidget();

    choose_ = excelButton(holder, AppIcon::folder, l10n->text(QStringLiteral("chooseExcelFile")), false);
    connect(choose_, &QPushButton::clicked, this, [this] { pick(); });
    list->addWidget(choose_, 0, Qt::AlignLeft);
    progress_ = excelProgressBar(holder);
    list->addWidget(progress_);

    // Everything that depends on a loaded preview sits under this one widget, so a single hide or
    // show covers it all.
    previewPart_ = new QWidget(holder);
    auto* part = new QVBoxLayout(previewPart_);
    part->setContentsMargins(0, 0, 0, 0);
    part->setSpacing(12);
    auto* summary = new QFrame(previewPart_);
    summary->setProperty("card", true);
    auto* flow = new FlowLayout(summary);
    flow->setContentsMargins(12, 12, 12, 12);
    // The chips start empty and are filled by position in showPreview; its array of texts must
    // keep the same length of five.
    for (int i = 0; i < 5; ++i) {
        auto* chip = new Chip(QString(), summary);
        chips_.append(chip);
        flow->addWidget(chip);
    }
    part->addWidget(summary);

    notes_ = new QLabel(previewPart_);
    notes_->setObjectName(QStringLiteral("importNotes"));
    notes_->setWordWrap(true);
    // The notes quote sheet names and headers from the workbook. With Qt's automatic format, a
    // name that looks like markup would be rendered as rich text instead of shown as written.
    notes_->setTextFormat(Qt::PlainText);
    notes_->hide();
    part->addWidget(notes_);

    // The sheet to read, when more than one holds rows of the list.
    sheetPart_ = new QWidget(previewPart_);
    auto* sheetList = new QVBoxLayout(sheetPart_);
    sheetList->setContentsMargins(0, 0, 0, 0);
    sheetList->setSpacing(12);
    auto* sheetLabel = new QLabel(l10n->text(QStringLiteral("excelSheetToRead")), sheetPart_);
    sheetLabel->setProperty("variantText", true);
    sheetList->addWidget(sheetLabel);
    sheetBox_ = new DropDownBox(sheetPart_);
    sheetBox_->setObjectName(QStringLiteral("importSheetBox"));
    // activated is emitted for a user's choice only, not for setCurrentIndex, so showPreview can
    // refill the box without starting another reload.
    connect(sheetBox_, &QComboBox::activated, this, [this](int index) {
        // The item's data is the bare sheet name; its visible text also carries the record count,
        // as in "Stock (12)". Choosing the sheet already shown does nothing.
        const QString sheet = sheetBox_->itemData(index).toString();
        if (preview_ && !sheet.isEmpty() && sheet != preview_->sheetName) {
            reload(preview_->filePath, mode_, sheet);
        }
    });
    sheetList->addWidget(sheetBox_, 0, Qt::AlignLeft);
    sheetPart_->hide();
    part->addWidget(sheetPart_);

    auto* modeLabel = new QLabel(l10n->text(QStringLiteral("duplicateMode")), previewPart_);
    modeLabel->setProperty("variantText", true);
    part->addWidget(modeLabel);
    modeBox_ = new DropDownBox(previewPart_);
    modeBox_->addItem(l10n->text(QStringLiteral("skipDuplicates")));
    modeBox_->addItem(l10n->text(QStringLiteral("updateExisting")));
    modeBox_->addItem(l10n->text(QStringLiteral("createNewDuplicates")));
    // A new mode changes how the rows are judged, so the same file is read again. Passing sheet_
    // keeps a sheet the user chose earlier; with none chosen, the service picks one again.
    connect(modeBox_, &QComboBox::activated, this, [this](int index) {
        if (preview_ && index >= 0 && index < 3) {
            reload(preview_->filePath, kModes[index], sheet_);
        }
    });
    part->addWidget(modeBox_, 0, Qt::AlignLeft);

    fatal_ = new QLabel(previewPart_);
    fatal_->setWordWrap(true);
    fatal_->hide();
    part->addWidget(fatal_);

    // Column order: row number, status, at most kPreviewColumns data columns, message. showPreview
    // builds its cells in the same order and with the same limit; change both together. A type
    // with three columns, all within the limit, gives a table of six.
    QStringList headers{QStringLiteral("#"), l10n->text(QStringLiteral("status"))};
    const auto columns = ExcelSchema::columns(type);
    for (std::size_t i = 0; i < columns.size() && i < kPreviewColumns; ++i) {
        headers.append(columns[i].keyText());
    }
    headers.append(l10n->text(QStringLiteral("message")));
    table_ = new QTableWidget(0, static_cast<int>(headers.size()), previewPart_);
    table_->setHorizontalHeaderLabels(headers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // No vertical scroll bar is needed, since showPreview fixes the height to hold every row it
    // puts in.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setWordWrap(false);
    part->addWidget(table_);

    confirm_ = excelButton(previewPart_, AppIcon::check, l10n->text(QStringLiteral("confirmImport")), false);
    connect(confirm_, &QPushButton::clicked, this, [this] { apply(); });
    part->addWidget(confirm_, 0, Qt::AlignLeft);
    previewPart_->hide();
    list->addWidget(previewPart_);
    list->addStretch(1);
}

// The texts in the order of the chips; five empty strings until a preview has been shown.
QStringList ImportPreviewScreen::chipTexts() const {
    QStringList texts;
    for (const Chip* chip : chips_) {
        texts.append(chip->text());
    }
    return texts;
}

// Whether confirming is possible is worked out from preview_ at this moment, so callers must store
// or restore preview_ before they call this with false. Otherwise the button would reflect the
// earlier state.
void ImportPreviewScreen::setBusy(bool busy) {
    busy_ = busy;
    progress_->setVisible(busy);
    choose_->setEnabled(!busy);
    modeBox_->setEnabled(!busy);
    sheetBox_->setEnabled(!busy);
    confirm_->setEnabled(!busy && preview_ && preview_->canImport());
}

// Opens the file chooser without marking the screen busy, so the other controls stay usable until
// an answer comes.
void ImportPreviewScreen::pick() {
    if (busy_) {
        return;
    }
    whenFinished<std::optional<QString>>(
        this, repositories_.excel().fileShare().chooseWorkbook(),
        [this](const std::optional<QString>& path) {
            // An empty path means no file was chosen, and the screen stays as it is. busy_ is
            // tested again because a mode or sheet change may have started a reload while the
            // chooser was open.
            if (path && !busy_) {
                reload(*path, mode_, std::nullopt);
            }
        },
        [this](std::exception_ptr error) {
            SnackBarHost::show(this, AppLocalizations::of(this)->text(QStringLiteral("importError")) +
                                         QStringLiteral(": ") + errorText(error));
        });
}

// Reads the workbook in the background and replaces the preview. A sheet that is passed in counts
// only for the file already shown: with a.xlsx loaded, a call for b.xlsx drops it and lets the
// service choose. reloaded is emitted after success and failure alike, once the screen is no
// longer busy.
void ImportPreviewScreen::reload(const QString& path, DuplicateMode mode, const std::optional<QString>& sheet) {
    mode_ = mode;
    // Another file: its own sheets.
    sheet_ = preview_ && preview_->filePath != path ? std::nullopt : sheet;
    // Relies on the enum's values running in the order of the box's rows. It emits no activated
    // signal, so it does not call reload again.
    modeBox_->setCurrentIndex(static_cast<int>(mode));
    setBusy(true);
    // The task gets the service pointer and plain values rather than this, so the work does not
    // read the widget's fields. The service is not owned here and has to live until the task ends.
    const ExcelImportService* service = &repositories_.excel().importService();
    const ExcelDataType type = type_;
    BackgroundTask::run<ExcelImportPreview>(
        this, [service, mode, path, type, sheet = sheet_] { return service->preview(mode, path, type, sheet); },
        [this](ExcelImportPreview preview) {
            // The order matters: showPreview dereferences preview_, and setBusy asks it whether an
            // import is possible.
            preview_ = std::move(preview);
            showPreview();
            setBusy(false);
            emit reloaded();
        },
        [this](std::exception_ptr error) {
            const auto l10n = AppLocalizations::of(this);
            QString message;
            // The error arrives as an exception_ptr, so it is rethrown to be sorted by type:
            // ArgumentError becomes the invalid file message, PartBudgetError names the part
            // concerned, and anything else shows its own text.
            try {
                std::rethrow_exception(error);
            } catch (const ArgumentError&) {
                message = l10n->text(QStringLiteral("invalidExcelFile"));
            } catch (const xlsx::PartBudgetError& e) {
                message = l10n->text(QStringLiteral("importError")) + QStringLiteral(": ") +
                          l10n->text(QStringLiteral("excelFileTooDense"))
                              .replace(QStringLiteral("{part}"), e.part());
            } catch (...) {
                message = l10n->text(QStringLiteral("importError")) + QStringLiteral(": ") + errorText(error);
            }
            SnackBarHost::show(this, message);
            setBusy(false);
            emit reloaded();
        });
}

// Builds the remarks on how the workbook was read, one string per line of the label, from its
// arguments alone. An unremarkable file gives an empty list, which makes showPreview hide the
// label.
QStringList ImportPreviewScreen::notes(const AppLocalizations& l10n, const ExcelImportPreview& preview) {
    QStringList notes;
    const QString expected = excelDataTypeStorageValue(preview.type);
    // A sheet chosen as named needs no explanation. Every other choice gets a text of its own, and
    // a value not tested below falls through to "excelSheetFirst".
    if (preview.sheetChoice != ExcelSheetChoice::named && !preview.sheetName.isEmpty()) {
        const char* key = preview.sheetChoice == ExcelSheetChoice::columns       ? "excelSheetFoundByColumns"
                          : preview.sheetChoice == ExcelSheetChoice::mostRecords ? "excelSheetMostRecords"
                          : preview.sheetChoice == ExcelSheetChoice::chosen      ? "excelSheetChosen"
                          : preview.sheetChoice == ExcelSheetChoice::listName    ? "excelSheetListName"
                          : preview.sheetChoice == ExcelSheetChoice::bestColumns ? "excelSheetBestColumns"
                                                                                 : "excelSheetFirst";
        notes.append(l10n.text(QString::fromLatin1(key))
                         .replace(QStringLiteral("{expected}"), expected)
                         .replace(QStringLiteral("{other}"), preview.passedOverSheet)
                         .replace(QStringLiteral("{sheet}"), preview.sheetName));
    }
    QStringList others;
    // The sheet being read is left out. Each hidden sheet with records gets its own note, while
    // the visible ones are gathered into a single line. Reading A, with B visible (12 records) and
    // C hidden (3), gives a note for C and then one listing «B» (12).
    for (const auto& [name, records] : preview.dataSheets) {
        if (preview.hiddenSheets.contains(name) && name != preview.sheetName) {
            notes.append(l10n.text(QStringLiteral("excelHiddenSheet"))
                             .replace(QStringLiteral("{rows}"), QString::number(records))
                             .replace(QStringLiteral("{sheet}"), name));
        } else if (name != preview.sheetName) {
            others.append(QStringLiteral("«%1» (%2)").arg(name).arg(records));
        }
    }
    if (!others.isEmpty()) {
        notes.append(l10n.text(QStringLiteral("excelOtherDataSheets"))
                         .replace(QStringLiteral("{sheets}"), others.join(QStringLiteral(", "))));
    }
    // A header from row 3 to row 4 gives the two-row note; one on row 3 alone gives the single-row
    // note; one on row 1 alone is the normal case and gives none.
    if (preview.headerLastRow > preview.headerRow) {
        notes.append(l10n.text(QStringLiteral("excelHeaderTwoRows"))
                         .replace(QStringLiteral("{row}"), QString::number(preview.headerRow))
                         .replace(QStringLiteral("{last}"), QString::number(preview.headerLastRow)));
    } else if (preview.headerRow > 1) {
        notes.append(l10n.text(QStringLiteral("excelHeaderRow"))
                         .replace(QStringLiteral("{row}"), QString::number(preview.headerRow)));
    }
    if (!preview.legendRows.isEmpty()) {
        QStringList rows;
        for (const int row : preview.legendRows) {
            rows.append(QString::number(row));
        }
        notes.append(l10n.text(QStringLiteral("excelLegendRows"))
                         .replace(QStringLiteral("{rows}"), rows.join(QStringLiteral(", "))));
    }
    if (!preview.repeatedHeaderRows.isEmpty()) {
        QStringList rows;
        for (const int row : preview.repeatedHeaderRows) {
            rows.append(QString::number(row));
        }
        notes.append(
            l10n.text(QString::fromLatin1(rows.size() == 1 ? "excelHeaderAgain" : "excelHeadersAgain"))
                .replace(QStringLiteral("{rows}"), rows.join(QStringLiteral(", "))));
    }
    if (!preview.failingColumn.isEmpty()) {
        notes.append(l10n.text(QStringLiteral("excelOneColumnFails"))
                         .replace(QStringLiteral("{column}"), preview.failingColumn)
                         .replace(QStringLiteral("{row}"), QString::number(preview.failingColumnRow))
                         .replace(QStringLiteral("{message}"),
                                  localizedImportMessage(l10n, preview.failingColumnExample)));
    }
    // Row numbers start at 1 here, so 0 stands for no tie.
    if (preview.tiedHeaderRow > 0) {
        notes.append(l10n.text(QStringLiteral("excelHeaderTie"))
                         .replace(QStringLiteral("{row}"), QString::number(preview.headerRow))
                         .replace(QStringLiteral("{other}"), QString::number(preview.tiedHeaderRow)));
    }
    for (const LookAlikeHeader& header : preview.lookAlikeHeaders) {
        QStringList letters;
        // positions and letters run in parallel: letters[i] belongs to positions[i], so letters
        // must hold at least as many entries. Position 3 with the letter o is listed as 3 «o».
        for (qsizetype i = 0; i < header.positions.size(); ++i) {
            letters.append(QStringLiteral("%1 «%2»").arg(header.positions[i]).arg(header.letters[i]));
        }
        notes.append(l10n.text(QStringLiteral("excelLookAlikeHeader"))
                         .replace(QStringLiteral("{header}"), header.header)
                         .replace(QStringLiteral("{column}"), header.column)
                         .replace(QStringLiteral("{letters}"), letters.join(QStringLiteral(", "))));
    }
    return notes;
}

// Refills every widget of the preview part from preview_, which must hold a value. It leaves the
// buttons alone; setBusy, called after it, sets those.
void ImportPreviewScreen::showPreview() {
    const auto l10n = AppLocalizations::of(this);
    const AppTheme& theme = AppTheme::of(this);
    const ExcelImportPreview& preview = *preview_;
    const std::pair<const char*, QString> chips[] = {
        {"file", preview.fileName},
        {"rowsTotal", QString::number(preview.rowsTotal())},
        {"rowsValid", QString::number(preview.rowsValid())},
        {"rowsWarnings", QString::number(preview.rowsWarnings())},
        {"rowsFailed", QString::number(preview.rowsErrors())},
    };
    for (int i = 0; i < 5; ++i) {
        chips_[i]->setText(l10n->text(QString::fromLatin1(chips[i].first)) + QStringLiteral(": ") +
                           chips[i].second);
        // The new text changes the chip's preferred width, so the flow layout is told to ask for
        // it again.
        chips_[i]->updateGeometry();
    }
    // The qualified name is needed because the local variable hides the method of the same name,
    // even within its own initialiser.
    const QStringList notes = ImportPreviewScreen::notes(*l10n, preview);
    notes_->setText(notes.join(QLatin1Char('\n')));
    notes_->setVisible(!notes.isEmpty());
    notes_->setStyleSheet(
        QStringLiteral("color: %1;").arg(QColor::fromRgba(theme.scheme().onSurfaceVariant).name()));
    sheetBox_->clear();
    for (const auto& [name, records] : preview.dataSheets) {
        sheetBox_->addItem(QStringLiteral("%1 (%2)").arg(name).arg(records), name);
        if (name == preview.sheetName) {
            sheetBox_->setCurrentIndex(sheetBox_->count() - 1);
        }
    }
    // The box is filled in any case, but with a single data sheet there is nothing to choose, so
    // the whole part stays hidden.
    sheetPart_->setVisible(preview.dataSheets.size() > 1);
    fatal_->setVisible(preview.fatalError.has_value());
    fatal_->setText(preview.fatalError ? localizedImportMessage(*l10n, *preview.fatalError) : QString());
    fatal_->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(theme.scheme().error).name()));

    const auto columns = ExcelSchema::columns(type_);
    // Only the table is cut to kPreviewRows; the chips above count the whole file and the import
    // works on all rows. The loop below indexes rows up to this number, so rowsTotal must not
    // exceed the number of rows held.
    const int shown = std::min<int>(preview.rowsTotal(), kPreviewRows);
    table_->setRowCount(shown);
    for (int r = 0; r < shown; ++r) {
        const ExcelImportRow& row = preview.rows[static_cast<std::size_t>(r)];
        QStringList cells{QString::number(row.rowNumber), importRowStatusText(*l10n, row.status)};
        for (std::size_t c = 0; c < columns.size() && c < kPreviewColumns; ++c) {
            cells.append(row.values.text(columns[c].keyText()));
        }
        QStringList messages;
        for (const QString& message : row.messages) {
            messages.append(localizedImportMessage(*l10n, message));
        }
        cells.append(messages.join(QStringLiteral("; ")));
        const std::optional<QRgb> colour = lineColour(theme, row.status);
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (colour) {
                item->setBackground(QColor::fromRgba(*colour));
            }
            // The table takes ownership of the item and deletes the one it replaces, so repeated
            // previews do not pile up items.
            table_->setItem(r, c, item);
        }
    }
    table_->resizeColumnsToContents();
    // Caps what resizeColumnsToContents has just measured, so one long text cannot push the other
    // columns away: 500 becomes 320, while 90 stays 90.
    for (int c = 0; c < table_->columnCount(); ++c) {
        table_->setColumnWidth(c, std::min(table_->columnWidth(c), 320));
    }
    // Header, both frame edges, 18 extra pixels and the rows shown. A header of 30, a frame of 1
    // and three rows of 30 give 30 + 2 + 18 + 90 = 140. The rows must be filled first, as their
    // heights are read here.
    int height = table_->horizontalHeader()->height() + 2 * table_->frameWidth() + 18;
    for (int r = 0; r < shown; ++r) {
        height += table_->rowHeight(r);
    }
    table_->setFixedHeight(height);
    previewPart_->show();
}

// Runs the import on the rows already previewed, without reading the file again. Between the move
// below and the end of the task the screen holds no preview, and the handlers that need one check
// for that.
void ImportPreviewScreen::apply() {
    if (!preview_ || busy_) {
        return;
    }
    setBusy(true);
    const ImportApplyService* service = &repositories_.excel().importApply();
    // The import takes the rows themselves, not a copy (a file of hundreds of thousands of rows would be
    // held twice); they come back to the screen when it ends, judged as the import judged them.
    auto rows = std::make_shared<ExcelImportPreview>(std::move(*preview_));
    // Moving out of an optional leaves it engaged with a moved-from value. The reset makes tests
    // of preview_ fail while the task holds the rows.
    preview_.reset();
    BackgroundTask::run<ImportApplyResult>(
        this,
        [service, rows, language = AppLocalizations::of(this)] {
            return service->applyInPlace(*rows, language);
        },
        [this, rows](const ImportApplyResult& result) {
            // Restored before setBusy(false), which decides from preview_ whether confirming is
            // possible.
            preview_ = std::move(*rows);
            // The result screen gets its counts through the route's query. The report path is
            // encoded so that characters such as & do not split the query, and it is empty without
            // a report. It must stay the last arg, because a % followed by digits in it would
            // count as a place marker for a later one. changed is added only above zero.
            const QString location =
                QStringLiteral(
                    "/excel/"
                    "result?type=%1&total=%2&success=%3&updated=%4&skipped=%5&failed=%6&errorReport=%7")
                    .arg(excelDataTypeStorageValue(result.type))
                    .arg(result.total)
                    .arg(result.success)
                    .arg(result.updated)
                    .arg(result.skipped)
                    .arg(result.failed)
                    .arg(encodedLocationPart(result.errorReportPath.value_or(QString()))) +
                (result.changed > 0 ? QStringLiteral("&changed=%1").arg(result.changed) : QString());
            setBusy(false);
            // Navigation comes last, so nothing here touches the screen after go. Without a router
            // the screen simply stays, ready for use again.
            if (Router* router = Router::of(this)) {
                router->go(location);
            }
        },
        [this, rows](std::exception_ptr error) {
            // A failed import returns the rows too, so the preview is kept and setBusy can enable
            // the confirm button again if they allow an import.
            preview_ = std::move(*rows);
            SnackBarHost::show(this, errorText(error));
            setBusy(false);
        });
}

}  // namespace tobrin
