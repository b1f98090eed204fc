#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>

#include <optional>

#include "core/widgets/app_icon.h"
#include "features/directories/domain/directory_filter.h"
#include "features/directories/domain/selection_model.h"
#include "features/documents/domain/directory_entity.h"

namespace tobrin {

class AppLocalizations;

// One loaded row as the list shows it: the entity, its card texts and its search key, all made once
// when the rows arrive.
struct DirectoryListEntry {
    DirectoryEntity entity;
    QString title;
    std::optional<QString> subtitle;
    DirectorySearchKey key;
};

// The card texts and search keys of loaded rows (off the UI thread is fine: no widget is touched).
QList<DirectoryListEntry> makeDirectoryListEntries(const AppLocalizations& l10n, const QString& table,
                                                   QList<DirectoryEntity> rows);

// The loaded rows of one directory and those the search keeps, in the chosen order, with the marks of a
// selection. The rows are ordered when they arrive and when the order changes; a keystroke only filters
// the ordered rows (and, when the new text extends the old one, only the rows shown), so typing stays
// fast on long lists. What it shows is what DirectoryFilter::apply gives.
class DirectoryListModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { SelectedRole = Qt::UserRole + 1, SubtitleRole, IdRole };

    explicit DirectoryListModel(QObject* parent = nullptr);

    void setEntries(QList<DirectoryListEntry> entries);
    void setQuery(const QString& query);
    void setOrder(DirectorySort sort, bool descending);
    // The marks the cards show; in selection mode each card carries a checkbox instead of the edit icon.
    void setSelection(const SelectionModel& selection, bool selectionMode);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const DirectoryListEntry& entryAt(int row) const;
    int loadedCount() const { return static_cast<int>(entries_.size()); }
    // The ids of the rows shown, in order.
    QStringList visibleIds() const;
    bool selectionMode() const { return selectionMode_; }
    bool isSelected(int row) const;

  private:
    void reorder();
    void refilter(bool narrowing);

    QList<DirectoryListEntry> entries_;
    QList<int> ordered_;  // every entry, in the current order
    QList<int> visible_;  // the entries that match, in the current order
    QString needle_;
    DirectorySort sort_ = DirectorySort::title;
    bool descending_ = false;
    SelectionModel selection_;
    bool selectionMode_ = false;
};

// Paints one directory card: the accent stripe, the table's icon on a soft tile, the title and subtitle
// on one line each, and the edit icon or, in selection mode, the checkbox. No widget per row.
class DirectoryCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    DirectoryCardDelegate(AppIcon icon, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static constexpr int kCardHeight = 68;
    static constexpr int kGap = 8;

  private:
    AppIcon icon_;
};

}  // namespace tobrin
