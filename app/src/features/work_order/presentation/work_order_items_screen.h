#pragma once

#include <QList>
#include <QWidget>

#include <memory>

#include "features/work_order/domain/work_order_line.h"

class QLabel;
class QStackedLayout;

namespace tobrin {

class AddItemButton;
class AppLocalizations;
class AppRepositories;
class CardListView;
class TobrinAppBar;
class WorkOrderItemsModel;

// The lines of one kind of a work order (operations, cost lines, materials or working periods): an add
// button, the lines as painted cards (title, subtitle and a delete button that deletes at once) and the
// block navigation bar. The lines are read off the UI thread when the screen opens, after each delete and
// after rows came from elsewhere (a pull, a peer exchange), the list keeping its place and its current
// line; a document deleted elsewhere shows as gone. A failed read or delete is left to the handler of
// uncaught errors: it logs it, and the screen stays.
class WorkOrderItemsScreen : public QWidget {
    Q_OBJECT
  public:
    WorkOrderItemsScreen(AppRepositories& repositories, QString documentId, WorkOrderLineKind kind,
                         bool fromPreview, QWidget* parent = nullptr);
    ~WorkOrderItemsScreen() override;

    bool isLoaded() const { return loaded_; }
    bool showsNotFound() const { return notFound_; }
    // How many reads have been shown.
    int loads() const { return loads_; }
    int rowCount() const;
    QString rowId(int row) const;
    QString rowTitle(int row) const;
    QString rowSubtitle(int row) const;

    TobrinAppBar* appBar() const { return appBar_; }
    AddItemButton* addButton() const { return add_; }
    QLabel* emptyLabel() const { return empty_; }
    CardListView* list() const { return list_; }

    // The list of the kind, with "?from=preview" when opened from the preview.
    QString listRoute() const;
    QString addRoute() const;
    QString editRoute(const QString& lineId) const;

    // Soft-deletes the line without asking and reads the list again.
    void remove(const QString& lineId);

  private:
    void reload();

    AppRepositories& repositories_;
    QString documentId_;
    WorkOrderLineKind kind_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool notFound_ = false;
    int generation_ = 0;
    int loads_ = 0;

    TobrinAppBar* appBar_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    AddItemButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    CardListView* list_ = nullptr;
    WorkOrderItemsModel* model_ = nullptr;
};

}  // namespace tobrin
