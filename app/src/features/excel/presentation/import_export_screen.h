#pragma once

#include <QVariantMap>
#include <QWidget>

#include <optional>
#include <vector>

#include "features/excel/domain/excel_models.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace tobrin {

class AppListCard;
class AppLocalizations;
class AppRepositories;

// The label of a data type in the user's language.
QString excelTypeLabel(const AppLocalizations& l10n, ExcelDataType type);

// "/excel": import a directory, download a template, export, the import log.
class ImportExportScreen : public QWidget {
    Q_OBJECT
  public:
    explicit ImportExportScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    QPushButton* templateButton(ExcelDataType type) const;
    AppListCard* importCard(ExcelDataType type) const;

  private:
    void createTemplate(ExcelDataType type);

    AppRepositories& repositories_;
    std::vector<std::pair<ExcelDataType, QPushButton*>> templateButtons_;
    std::vector<std::pair<ExcelDataType, AppListCard*>> importCards_;
};

// "/excel/export": one card per data type; a tap writes the export and shares it.
class ExportScreen : public QWidget {
    Q_OBJECT
  public:
    explicit ExportScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    bool isBusy() const { return busy_; }
    AppListCard* card(ExcelDataType type) const;
    QProgressBar* progressBar() const { return progress_; }
    void exportType(ExcelDataType type);

  private:
    void setBusy(bool busy);

    AppRepositories& repositories_;
    bool busy_ = false;
    QProgressBar* progress_;
    std::vector<std::pair<ExcelDataType, AppListCard*>> cards_;
};

// "/excel/result": the counts of an applied import, from the route's query.
class ImportResultScreen : public QWidget {
    Q_OBJECT
  public:
    ImportResultScreen(AppRepositories& repositories, const QVariantMap& query, QWidget* parent = nullptr);

    // The five values shown, in order.
    QStringList values() const;
    QPushButton* openLogButton() const { return openLog_; }
    // Null when the import left no error report.
    QPushButton* openReportButton() const { return openReport_; }

  private:
    QStringList values_;
    QPushButton* openLog_;
    QPushButton* openReport_ = nullptr;
};

// "/excel/log": every applied import, newest first.
class ImportLogScreen : public QWidget {
    Q_OBJECT
  public:
    explicit ImportLogScreen(AppRepositories& repositories, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    // The cards' titles and subtitles, in order.
    QStringList entryTexts() const;
    // The report buttons of the cards (null where an entry has no report).
    QList<QPushButton*> reportButtons() const { return reportButtons_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void load();
    void show(const std::vector<ImportLogEntry>& entries);

    AppRepositories& repositories_;
    QStackedWidget* body_;
    QVBoxLayout* list_;
    QLabel* emptyLabel_;
    bool loaded_ = false;
    bool loading_ = false;
    QStringList entryTexts_;
    QList<QPushButton*> reportButtons_;
};

}  // namespace tobrin
