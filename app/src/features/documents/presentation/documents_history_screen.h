#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/document_summary.h"
#include "features/documents/presentation/draft_preview_screen.h"

class QComboBox;
class QGridLayout;
class QListView;
class QPushButton;
class QLabel;
class QStackedWidget;
class QToolButton;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class DisplayNameResolver;
class DocumentRepository;
class DraftPreviewScreen;
class EmptyState;
class FormTextField;
class LayoutSizeWatcher;
class TobrinAppBar;

// One row of the history: what its card paints and the texts made once per load (the card's subtitle
// lines, joined by '\n': the type and the client, the object, the PDF state when there is a PDF; and the
// normalised text a search is matched against). Kept small: a long history holds these only.
struct DocumentHistoryEntry {
    QString id;
    DocumentType documentType = DocumentType::defectReport;
    QString documentNumber;
    DocumentStatus status = DocumentStatus::draft;
    std::optional<QString> agreementStatus;
    QString subtitle;
    QString searchText;
};

// The object text of a history card: the equipment, the work order's machine or the repair object;
// "Not selected" when there is none.
QString historyObjectSummary(const AppLocalizations& l10n, const DocumentSummaryItem& item);
// Every live document, newest change first, with its names and card texts.
// Newest moment of change first: `hereOffset` is the zone (minutes east of UTC) a time of unknown zone is
// taken to be told in, the machine's when none.
QList<DocumentHistoryEntry> loadDocumentHistory(const DocumentRepository& documents,
                                                const DisplayNameResolver& names,
                                                const AppLocalizations& l10n,
                                                std::optional<int> hereOffset = std::nullopt);

// A loaded history as the model holds it: the entries without their search texts, and the search texts
// in one block, each followed by a line break (a search never holds one), with where each starts (the
// end of the last one closes the list). Made on the loading thread, so the UI thread only takes it over.
struct DocumentHistoryList {
    QList<DocumentHistoryEntry> entries;
    QString searchTexts;
    QList<qsizetype> searchStarts;

    static DocumentHistoryList pack(QList<DocumentHistoryEntry> entries);
};

// The loaded history and the rows the filters keep. Filtering runs over the texts made at load.
class DocumentHistoryModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { EntryRole = Qt::UserRole + 1 };
    explicit DocumentHistoryModel(QObject* parent = nullptr);

    void setEntries(QList<DocumentHistoryEntry> entries);
    // Takes over a packed list; what it held before is freed off the UI thread.
    void setList(DocumentHistoryList list);
    // Keeps the entries of the type and status (none: any) whose search text holds the normalised needle.
    // The model keeps the search texts apart from the entries (their `searchText` is emptied).
    void setFilter(const QString& search, std::optional<DocumentType> type,
                   std::optional<DocumentStatus> status);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    const DocumentHistoryEntry& entryAt(int row) const;
    int loadedCount() const { return static_cast<int>(entries_.size()); }
    // Whether the loaded list (filtered or not) holds the document.
    bool containsId(const QString& id) const;

  private:
    // `narrowing`: the filter can only keep fewer of the rows shown, so only they are matched again.
    void refilter(bool narrowing);
    QStringView searchTextOf(int entry) const;

    QList<DocumentHistoryEntry> entries_;
    // The entries' search texts, each followed by a line break (a search never holds one), in entry
    // order, and where each starts (the end of the last one closes the list): one pass over contiguous
    // text finds the matches of a keystroke.
    QString searchTexts_;
    QList<qsizetype> searchStarts_;
    QList<int> visible_;
    QString needle_;
    std::optional<DocumentType> type_;
    std::optional<DocumentStatus> status_;
};

// Paints one history card: the accent stripe, the type icon on its soft tile, the number, the
// subtitle lines (each cut to the card's width), and the status pills at the trailing end. One delegate for
// the whole list, no widgets per row.
class DocumentHistoryCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    DocumentHistoryCardDelegate(std::shared_ptr<const AppLocalizations> l10n, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setLocalizations(std::shared_ptr<const AppLocalizations> l10n) { l10n_ = std::move(l10n); }

    static constexpr int kCardHeight = 100;
    static constexpr int kGap = 8;

  private:
    std::shared_ptr<const AppLocalizations> l10n_;
};

// The documents history at "/documents/history" and as the home shell's tab: a search field, type and
// status filters, the painted list of cards and, from 1200 pixels, the chosen document's preview beside a
// 420 pixel list column. A refresh button and F5 reload; the list shown stays until the new one arrives.
class DocumentsHistoryScreen : public QWidget {
    Q_OBJECT
  public:
    DocumentsHistoryScreen(AppRepositories& repositories, bool embedded, QWidget* parent = nullptr);

    void reload();
    void resetFilters();
    // A tap on the card of `row` in the filtered list.
    void activateRow(int row);

    bool isLoaded() const { return loaded_; }
    int loadCount() const { return loads_; }
    DocumentHistoryModel* model() const { return model_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QListView* listView() const { return list_; }
    FormTextField* searchField() const { return search_; }
    QComboBox* typeFilter() const { return typeBox_; }
    QComboBox* statusFilter() const { return statusBox_; }
    QLabel* typeFieldLabel() const { return typeLabel_; }
    QLabel* statusFieldLabel() const { return statusLabel_; }
    QPushButton* resetButton() const { return reset_; }
    QToolButton* clearButton() const { return clear_; }
    QToolButton* refreshButton() const { return refresh_; }
    EmptyState* emptyState() const { return empty_; }
    std::optional<QString> selectedId() const { return selectedId_; }
    // The embedded preview of the split view, or null.
    DraftPreviewScreen* embeddedPreview() const { return preview_; }
    // True when the filters stand one under the other.
    bool filtersStacked() const { return stacked_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // A change of language re-reads every text in place; the list is loaded again in the new language
    // and keeps its filters, scroll position and chosen document.
    void retranslate();
    void applyFilters();
    void showList();
    void arrangeFilters();
    void arrangeSplit();
    void showSelection();

    AppRepositories& repositories_;
    bool embedded_;
    std::shared_ptr<const AppLocalizations> l10n_;
    DocumentHistoryModel* model_;
    bool loaded_ = false;
    int loads_ = 0;
    int loadSerial_ = 0;
    std::optional<QString> selectedId_;
    bool stacked_ = false;
    bool split_ = false;

    QWidget* frame_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* divider_ = nullptr;
    QLabel* hint_ = nullptr;
    QPointer<DraftPreviewScreen> preview_;
    TobrinAppBar* appBar_ = nullptr;
    QToolButton* refresh_ = nullptr;
    QWidget* filters_ = nullptr;
    QGridLayout* dropdowns_ = nullptr;
    FormTextField* search_ = nullptr;
    QToolButton* clear_ = nullptr;
    QComboBox* typeBox_ = nullptr;
    QComboBox* statusBox_ = nullptr;
    // Each drop-down stands under its label in a field of its own.
    QWidget* typeField_ = nullptr;
    QWidget* statusField_ = nullptr;
    QLabel* typeLabel_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QPushButton* reset_ = nullptr;
    QStackedWidget* area_ = nullptr;
    QWidget* spinner_ = nullptr;
    QListView* list_ = nullptr;
    DocumentHistoryCardDelegate* delegate_ = nullptr;
    QWidget* emptyHolder_ = nullptr;
    EmptyState* empty_ = nullptr;
};

}  // namespace tobrin
