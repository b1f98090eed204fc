#pragma once

#include <QWidget>

#include <optional>

#include "features/excel/domain/excel_models.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class Chip;

// "/excel/import/:type": choose a workbook, see every row validated and checked for duplicates, pick
// what duplicates become, and confirm. Reading and applying run off the UI thread behind a progress bar.
class ImportPreviewScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPreviewRows = 50;
    static constexpr int kPreviewColumns = 5;

    ImportPreviewScreen(AppRepositories& repositories, ExcelDataType type, QWidget* parent = nullptr);

    ExcelDataType type() const { return type_; }
    bool isBusy() const { return busy_; }
    const std::optional<ExcelImportPreview>& preview() const { return preview_; }
    DuplicateMode mode() const { return mode_; }

    QPushButton* chooseButton() const { return choose_; }
    QProgressBar* progressBar() const { return progress_; }
    QComboBox* modeBox() const { return modeBox_; }
    QTableWidget* table() const { return table_; }
    QPushButton* confirmButton() const { return confirm_; }
    QLabel* fatalLabel() const { return fatal_; }
    // What the screen says about the file itself: the sheet it read when none had the type's name, and
    // headers that only look like a column.
    QLabel* notesLabel() const { return notes_; }
    // The sheets that hold rows of the list, shown when more than one does: choosing one reads it.
    QComboBox* sheetBox() const { return sheetBox_; }
    // The localised notes of a preview, one a line.
    static QStringList notes(const AppLocalizations& l10n, const ExcelImportPreview& preview);
    // The five chips' texts.
    QStringList chipTexts() const;

    void pick();
    // Reads the file again; `sheet` is the sheet to read, none for the one that holds the most rows.
    void reload(const QString& path, DuplicateMode mode, const std::optional<QString>& sheet = std::nullopt);
    void apply();

  signals:
    // A reading of the file ended, with a new preview or a message.
    void reloaded();

  private:
    void setBusy(bool busy);
    void showPreview();

    AppRepositories& repositories_;
    ExcelDataType type_;
    std::optional<ExcelImportPreview> preview_;
    DuplicateMode mode_ = DuplicateMode::skipDuplicates;
    std::optional<QString> sheet_;  // the sheet chosen for the file read
    bool busy_ = false;

    QPushButton* choose_;
    QProgressBar* progress_;
    QWidget* previewPart_;
    QList<Chip*> chips_;
    QComboBox* modeBox_;
    QWidget* sheetPart_;
    QComboBox* sheetBox_;
    QLabel* fatal_;
    QLabel* notes_;
    QTableWidget* table_;
    QPushButton* confirm_;
};

}  // namespace tobrin
