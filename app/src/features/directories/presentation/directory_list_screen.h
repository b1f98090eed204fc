#pragma once

#include <QList>
#include <QWidget>

#include <memory>

#include "features/directories/domain/directory_filter.h"
#include "features/directories/domain/selection_model.h"
#include "features/directories/presentation/directory_list_model.h"
#include "features/directories/presentation/directory_presentation.h"

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class CardListView;
class ElidedLabel;
class EmptyState;
class FloatingActionButton;
class LayoutSizeWatcher;
class SegmentedButton;
class TobrinAppBar;

// The live rows of one reference table at "/directory/:table": a search field with sorting by name or
// date of change, painted cards that open the directory editor, an add button, import and export links
// for the tables that have them, and a selection mode (entered by a long press) with select all and a
// bulk delete. Clients and employees are deleted only by a company administrator. After rows came from
// elsewhere (a pull, a peer exchange) the rows are read again where the user was: the scroll, the current
// row, the search and the selection stay (a selected row deleted elsewhere leaves the selection).
class DirectoryListScreen : public QWidget {
    Q_OBJECT
  public:
    DirectoryListScreen(AppRepositories& repositories, QString table, QWidget* parent = nullptr);

    const QString& table() const { return table_; }
    bool isLoaded() const { return loaded_; }
    int loadCount() const { return loads_; }
    bool isDeleting() const { return deleting_; }
    bool inSelectionMode() const { return selection_.isNotEmpty(); }
    const SelectionModel& selection() const { return selection_; }
    DirectorySort sort() const { return sort_; }
    bool descending() const { return descending_; }
    // Whether the administrator flag has been read (true or false).
    bool adminKnown() const { return adminKnown_; }

    DirectoryListModel* model() const { return model_; }
    CardListView* listView() const { return list_; }
    QLineEdit* searchField() const { return search_; }
    QAction* clearAction() const { return clear_; }
    SegmentedButton* sortControl() const { return sortControl_; }
    QToolButton* directionButton() const { return direction_; }
    QLabel* counterLabel() const { return counter_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QToolButton* importButton() const { return import_; }
    QToolButton* exportButton() const { return export_; }
    FloatingActionButton* addButton() const { return add_; }
    QWidget* selectionBar() const { return selectionBar_; }
    QString selectionTitle() const;
    QToolButton* closeSelectionButton() const { return closeSelection_; }
    QToolButton* selectAllButton() const { return selectAll_; }
    // Null when the table offers no delete action to this user.
    QToolButton* deleteButton() const;
    QProgressBar* deletingBar() const { return deletingBar_; }
    // The empty state shown now (no rows at all, or nothing found), or null.
    EmptyState* emptyState() const;
    // True when the search field and sort controls stand in one row.
    bool searchInOneRow() const { return oneRow_; }

    // What the user can do, for keyboards and tests.
    void tapRow(int row);
    void longPressRow(int row);
    void clearSelection();
    void toggleVisibleSelection();
    void deleteSelected();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    // The icons in the colours of the theme in effect.
    void restyle();
    // Reads the rows off the UI thread. `keepPlace`: the selection, the scroll and the current row stay
    // (rows from elsewhere); else the selection ends (the screen's own changes).
    void reload(bool keepPlace = false);
    void refresh();
    void applySearch();
    void setSelection(SelectionModel selection);
    void arrangeSearchBar();
    void openAdd();
    QString editRoute(const QString& id) const;

    AppRepositories& repositories_;
    QString table_;
    DirectoryPresentation look_;
    std::shared_ptr<const AppLocalizations> l10n_;
    DirectoryListModel* model_;
    DirectorySort sort_ = DirectorySort::title;
    bool descending_ = false;
    SelectionModel selection_;
    bool deleting_ = false;
    bool loaded_ = false;
    int loads_ = 0;
    int loadSerial_ = 0;
    bool admin_ = false;
    bool adminKnown_ = false;
    bool oneRow_ = false;
    bool dark_ = false;

    TobrinAppBar* appBar_ = nullptr;
    QToolButton* import_ = nullptr;
    QToolButton* export_ = nullptr;
    QWidget* selectionBar_ = nullptr;
    QToolButton* closeSelection_ = nullptr;
    ElidedLabel* selectionTitle_ = nullptr;
    QToolButton* selectAll_ = nullptr;
    QToolButton* delete_ = nullptr;
    QProgressBar* deletingBar_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QWidget* spinnerPage_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    EmptyState* noRows_ = nullptr;
    QWidget* mainPage_ = nullptr;
    QWidget* searchBar_ = nullptr;
    QVBoxLayout* searchColumn_ = nullptr;
    QLineEdit* search_ = nullptr;
    QAction* searchIcon_ = nullptr;
    QAction* clear_ = nullptr;
    SegmentedButton* sortControl_ = nullptr;
    QToolButton* direction_ = nullptr;
    QLabel* counter_ = nullptr;
    QStackedWidget* listArea_ = nullptr;
    CardListView* list_ = nullptr;
    EmptyState* nothingFound_ = nullptr;
    FloatingActionButton* add_ = nullptr;
};

}  // namespace tobrin
