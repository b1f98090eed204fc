/*
 * Turns directory rows into entries with ready texts and a search key, serves them as a sorted and
 * filtered list, and paints each as a card. Entries stay where they were put; sorting produces a
 * list of indexes into them, and filtering picks from that list the indexes the view sees as rows.
 * A change of entries or order therefore has to sort first and filter second, while a new query
 * only filters. Selection is held by entity id, apart from those indexes, so it does not depend on
 * row positions. The delegate reads entries and selection straight from the model and not through
 * roles.
 */
#include "features/directories/presentation/directory_list_model.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <numeric>

#include "core/theme/app_theme.h"
#include "features/directories/presentation/directory_presentation.h"

namespace tobrin {

// The key is computed once per row here, so later sorting and filtering compare stored keys and
// never go back to the entity.
QList<DirectoryListEntry> makeDirectoryListEntries(const AppLocalizations& l10n, const QString& table,
                                                   QList<DirectoryEntity> rows) {
    QList<DirectoryListEntry> entries;
    entries.reserve(rows.size());
    for (DirectoryEntity& row : rows) {
        DirectoryListEntry entry;
        entry.title = directoryRowTitle(table, row);
        entry.subtitle = directoryRowSubtitle(l10n, table, row);
        entry.key = DirectoryFilter::searchKey(row);
        // The move comes last because title, subtitle and key are all read from the row, which is
        // left unspecified afterwards.
        entry.entity = std::move(row);
        entries.append(std::move(entry));
    }
    return entries;
}

// --- model ---------------------------------------------------------------------------------------------

DirectoryListModel::DirectoryListModel(QObject* parent) : QAbstractListModel(parent) {}

void DirectoryListModel::setEntries(QList<DirectoryListEntry> entries) {
    beginResetModel();
    entries_ = std::move(entries);
    reorder();
    // A full pass is required: the old visible indexes refer to the replaced list and could be out
    // of range in the new one.
    refilter(false);
    endResetModel();
}

void DirectoryListModel::setQuery(const QString& query) {
    const QString needle = DirectoryFilter::needle(query);
    // Texts that give the same needle leave the model alone, which spares the view a reset and the
    // loss of its current index.
    if (needle == needle_) {
        return;
    }
    // A longer text that holds the old one can only keep fewer of the rows shown.
    const bool narrowing = !needle_.isEmpty() && needle.contains(needle_);
    beginResetModel();
    // Set only after the narrowing test, which needs the old needle, and before the filter pass,
    // which reads the new one.
    needle_ = needle;
    refilter(narrowing);
    endResetModel();
}

void DirectoryListModel::setOrder(DirectorySort sort, bool descending) {
    if (sort == sort_ && descending == descending_) {
        return;
    }
    beginResetModel();
    sort_ = sort;
    descending_ = descending;
    reorder();
    // Never narrowing here, since the visible rows still stand in the old order.
    refilter(false);
    endResetModel();
}

void DirectoryListModel::setSelection(const SelectionModel& selection, bool selectionMode) {
    selection_ = selection;
    selectionMode_ = selectionMode;
    // With no rows the last index would be -1, which is not a valid index. No reset is needed
    // because the rows themselves stay the same, so scroll position and current index survive.
    if (!visible_.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(visible_.size()) - 1), {SelectedRole});
    }
}

void DirectoryListModel::reorder() {
    ordered_.resize(entries_.size());
    std::iota(ordered_.begin(), ordered_.end(), 0);
    // Sorts the indexes, not the entries. If entry 1 belongs first, then 2, then 0, the result is
    // {1, 2, 0}. Entries that compare equal keep the order they were given in.
    std::stable_sort(ordered_.begin(), ordered_.end(), [this](int a, int b) {
        return DirectoryFilter::compare(entries_.at(a).key, entries_.at(b).key, sort_, descending_) < 0;
    });
}

// Keeps the order of its source: with an order of {2, 0, 1} and matches in entries 0 and 2, the
// visible rows become {2, 0}. An empty needle shows everything.
void DirectoryListModel::refilter(bool narrowing) {
    if (needle_.isEmpty()) {
        visible_ = ordered_;
        return;
    }
    const QList<int> source = narrowing ? visible_ : ordered_;
    QList<int> kept;
    kept.reserve(source.size());
    for (const int i : source) {
        if (DirectoryFilter::matchesNeedle(entries_.at(i).key, needle_)) {
            kept.append(i);
        }
    }
    visible_ = std::move(kept);
}

int DirectoryListModel::rowCount(const QModelIndex& parent) const {
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

QVariant DirectoryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= visible_.size()) {
        return {};
    }
    const DirectoryListEntry& entry = entryAt(index.row());
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return entry.title;
        case SubtitleRole:
        case Qt::ToolTipRole:
            // Without a subtitle the value is invalid, not an empty string.
            return entry.subtitle ? QVariant(*entry.subtitle) : QVariant();
        case IdRole:
            return entry.entity.id;
        case SelectedRole:
            return selection_.contains(entry.entity.id);
        default:
            return {};
    }
}

// Maps a view row to its entry without a range check, so callers must pass a row below the visible
// count. The reference holds only until the entries are replaced.
const DirectoryListEntry& DirectoryListModel::entryAt(int row) const {
    return entries_.at(visible_.at(row));
}

QStringList DirectoryListModel::visibleIds() const {
    QStringList ids;
    ids.reserve(visible_.size());
    for (const int i : visible_) {
        ids.append(entries_.at(i).entity.id);
    }
    return ids;
}

bool DirectoryListModel::isSelected(int row) const {
    // The range test must come first, as the entry lookup does not check.
    return row >= 0 && row < visible_.size() && selection_.contains(entryAt(row).entity.id);
}

// --- delegate ------------------------------------------------------------------------------------------

DirectoryCardDelegate::DirectoryCardDelegate(AppIcon icon, QObject* parent)
    : QStyledItemDelegate(parent), icon_(icon) {}

QSize DirectoryCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // The gap is part of the row's height; painting leaves it blank at the bottom, which separates
    // the cards.
    return {option.rect.width(), kCardHeight + kGap};
}

void DirectoryCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    // Only this model directly behind the view works; with a proxy in between the cast gives null
    // and nothing is drawn.
    const auto* model = qobject_cast<const DirectoryListModel*>(index.model());
    if (model == nullptr) {
        return;
    }
    const DirectoryListEntry& entry = model->entryAt(index.row());
    const AppTheme& theme = AppTheme::of(option.widget);
    const ColorScheme& scheme = theme.scheme();
    const AppAccent accent = primaryAccent(theme);
    const bool focused = (option.state & QStyle::State_HasFocus) != 0;
    const bool hovered = (option.state & QStyle::State_MouseOver) != 0;

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset centres the one-pixel border on whole pixels, so it stays sharp and
    // inside the row.
    const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(card, 14, 14);
    painter->fillPath(shape, QColor::fromRgba(scheme.surface));
    const bool selected = model->selectionMode() && model->isSelected(index.row());
    if (selected || hovered) {
        QColor veil = QColor::fromRgba(selected ? scheme.primary : scheme.onSurface);
        veil.setAlphaF(selected ? 0.08 : 0.04);
        painter->fillPath(shape, veil);
    }
    // The clip rounds the accent strip's corners. It is dropped again before the border is drawn,
    // because it would cut off the border's outer half.
    painter->save();
    painter->setClipPath(shape);
    painter->fillRect(QRectF(card.left(), card.top(), 4, card.height()), QColor::fromRgba(accent.main));
    painter->restore();
    painter->setPen(QPen(QColor::fromRgba(focused ? scheme.primary : theme.palette().border), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawPath(shape);

    // The icon on its soft tile.
    const QRectF tile(card.left() + 16, card.center().y() - 22, 44, 44);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 11, 11);
    painter->fillPath(tileShape, QColor::fromRgba(accent.soft));
    paintAppIcon(*painter, icon_, tile.adjusted(11, 11, -11, -11), QColor::fromRgba(accent.main));

    // The trailing element: the edit icon, or the checkbox in selection mode.
    const QRectF trailing(card.right() - 12 - 24, card.center().y() - 12, 24, 24);
    if (model->selectionMode()) {
        paintAppIcon(*painter, selected ? AppIcon::checkBox : AppIcon::checkBoxOutlineBlank, trailing,
                     QColor::fromRgba(selected ? scheme.primary : scheme.onSurfaceVariant));
    } else {
        paintAppIcon(*painter, AppIcon::edit, trailing, QColor::fromRgba(scheme.onSurfaceVariant));
    }

    // The title and subtitle, each cut to one line.
    const double textLeft = tile.right() + 12;
    // On a card 300 wide the text starts at 72 and the trailing icon at 264, leaving 264 - 12 - 72
    // = 180. A very narrow card gives 0 instead of a negative width.
    const int textWidth = std::max(0, static_cast<int>(trailing.left() - 12 - textLeft));
    const QFont titleFont = theme.font(TextStyle::titleSmall);
    const QFont subtitleFont = theme.font(TextStyle::bodySmall);
    const QFontMetrics titleMetrics(titleFont);
    const QFontMetrics subtitleMetrics(subtitleFont);
    const bool hasSubtitle = entry.subtitle.has_value() && !entry.subtitle->isEmpty();
    // Title and subtitle are centred as one block: heights of 20 and 16 make 38, so the title
    // starts 19 above the middle. An empty subtitle counts as none and leaves the title centred
    // alone.
    const double block = titleMetrics.height() + (hasSubtitle ? 2 + subtitleMetrics.height() : 0);
    const double top = card.center().y() - block / 2;
    painter->setFont(titleFont);
    painter->setPen(QColor::fromRgba(scheme.onSurface));
    painter->drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(entry.title, Qt::ElideRight, textWidth));
    if (hasSubtitle) {
        painter->setFont(subtitleFont);
        painter->setPen(QColor::fromRgba(theme.textColor(TextStyle::bodySmall)));
        painter->drawText(
            QRectF(textLeft, top + titleMetrics.height() + 2, textWidth, subtitleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            subtitleMetrics.elidedText(*entry.subtitle, Qt::ElideRight, textWidth));
    }
    painter->restore();
}

}  // namespace tobrin
