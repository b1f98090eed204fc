/*
 * Shows the lines of one kind of a work order as a list of painted cards, from which a line can be
 * added, opened or deleted. reload() is the single path for data: it reads records on a background
 * task, turns them into ItemRow values and hands them to WorkOrderItemsModel, from which
 * ItemCardDelegate paints. Opening the screen, deleting a line and a change of the local data
 * revision each start such a read, and generation_ lets only the latest one reach the widgets. The
 * stacked layout carries the state of the screen: page 0 is the spinner, page 1 the list or the
 * empty text, page 2 the not-found view.
 */
#include "features/work_order/presentation/work_order_items_screen.h"

#include <QAbstractListModel>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_icon.h"
#include "core/widgets/empty_state.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/content/content_screen_parts.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/sync/application/local_data_revision.h"
#include "features/work_order/data/work_order_repository.h"
#include "features/work_order/presentation/work_order_presentation.h"
#include "platform/background_task.h"
#include "platform/router/route_location.h"
#include "platform/widgets/busy_indicator.h"
#include "platform/widgets/card_list_view.h"

namespace tobrin {

namespace {

// The delegate reports rows of 80 (72 + 8) and paints the card on the upper 72, so the gap belongs
// to the row below its card.
constexpr int kCardHeight = 72;
constexpr int kGap = 8;
// Shared by the painting and by the list's trailing action, so that the drawn icon sits in the
// strip that reacts: 16 of space, the 24 wide icon and 16 more make 56.
constexpr int kTrailingWidth = 56;

// Holds finished texts only, so the model and the delegate need no knowledge of the four record
// types. The id is kept to build the edit route, to delete, and to find the line again after a
// read.
struct ItemRow {
    QString id;
    QString title;
    QString subtitle;
};

// Works for the four record types alike: each has an id, and each converts to AnyWorkOrderLine,
// which the title and subtitle functions take. The order of the repository is kept.
template <typename Record>
QList<ItemRow> rowsOf(const std::vector<Record>& lines) {
    QList<ItemRow> rows;
    rows.reserve(static_cast<qsizetype>(lines.size()));
    for (const Record& line : lines) {
        // The variant holds a copy of the record, used for the two texts and dropped at the end of
        // the turn.
        const AnyWorkOrderLine any = line;
        rows.append({line.id, workOrderItemTitle(any), workOrderItemSubtitle(any)});
    }
    return rows;
}

QList<ItemRow> readRows(const WorkOrderRepository& lines, WorkOrderLineKind kind, const QString& documentId) {
    switch (kind) {
        case WorkOrderLineKind::costLine:
            return rowsOf(lines.costLines(documentId));
        case WorkOrderLineKind::material:
            return rowsOf(lines.materials(documentId));
        case WorkOrderLineKind::period:
            return rowsOf(lines.periods(documentId));
        // Operations leave the switch and use the last return, which gives the function a result
        // on every path. A new kind without a case of its own would read the operations too.
        case WorkOrderLineKind::operation:
            break;
    }
    return rowsOf(lines.operations(documentId));
}

// One card per line: the title and, when there is one, the subtitle, each cut to one line, and the
// delete icon at the trailing end.
class ItemCardDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Draws from the back to the front: surface, hover veil, border, icon, texts. Colours and
    // fonts are taken from the theme at each call, so nothing here has to be refreshed when the
    // theme changes.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const AppTheme& theme = AppTheme::of(option.widget);
        const ColorScheme& scheme = theme.scheme();
        const QString title = index.data(Qt::DisplayRole).toString();
        const QString subtitle = index.data(Qt::ToolTipRole).toString();
        // Pen, font and render hint are changed below; the restore at the end keeps them from
        // leaking into the next row drawn with the same painter.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The gap is cut off first. The inset of half a pixel then puts the middle of the 1 wide
        // border on pixel centres, which keeps straight edges sharp under antialiasing: a row from
        // y 0 to 80 gives a card from 0.5 to 71.5.
        const QRectF card = QRectF(option.rect.adjusted(0, 0, 0, -kGap)).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(card, 12, 12);
        painter->fillPath(shape, QColor::fromRgba(scheme.surface));
        if ((option.state & QStyle::State_MouseOver) != 0) {
            QColor veil = QColor::fromRgba(scheme.onSurface);
            veil.setAlphaF(0.04);
            painter->fillPath(shape, veil);
        }
        const bool focused = (option.state & QStyle::State_HasFocus) != 0;
        painter->setPen(QPen(QColor::fromRgba(focused ? scheme.primary : theme.palette().border), 1));
        painter->drawPath(shape);

        // The icon starts 40 before the right edge of the card and is centred on its height.
        const QRectF trailing(card.right() - kTrailingWidth + 16, card.center().y() - 12, 24, 24);
        paintAppIcon(*painter, AppIcon::deleteOutline, trailing, QColor::fromRgba(scheme.onSurfaceVariant));

        const double left = card.left() + 16;
        // The texts end 12 before the icon. In a row 328 wide the card spans 0.5 to 327.5, the
        // icon starts at 287.5 and the texts at 16.5, which leaves 259. A very narrow row would
        // give a negative width, hence the floor of 0.
        const int width = std::max(0, static_cast<int>(trailing.left() - 12 - left));
        const QFont titleFont = theme.font(TextStyle::titleSmall);
        const QFont subtitleFont = theme.font(TextStyle::bodySmall);
        const QFontMetrics titleMetrics(titleFont);
        const QFontMetrics subtitleMetrics(subtitleFont);
        // Title and subtitle are centred as one block. With heights of 20 and 16 the block is 38
        // and starts 19 above the middle of the card; without a subtitle it is the title alone, so
        // the title moves to the middle.
        const double block = titleMetrics.height() + (subtitle.isEmpty() ? 0 : 2 + subtitleMetrics.height());
        const double top = card.center().y() - block / 2;
        painter->setFont(titleFont);
        painter->setPen(QColor::fromRgba(scheme.onSurface));
        painter->drawText(QRectF(left, top, width, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          titleMetrics.elidedText(title, Qt::ElideRight, width));
        if (!subtitle.isEmpty()) {
            painter->setFont(subtitleFont);
            painter->setPen(QColor::fromRgba(theme.textColor(TextStyle::bodySmall)));
            painter->drawText(QRectF(left, top + titleMetrics.height() + 2, width, subtitleMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              subtitleMetrics.elidedText(subtitle, Qt::ElideRight, width));
        }
        painter->restore();
    }

    // The height is the same whether or not there is a subtitle. paint() relies on the gap being
    // included here.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), kCardHeight + kGap};
    }
};

}  // namespace

// The rows of the list: the title as the display text, the subtitle under the tool-tip role.
class WorkOrderItemsModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // Replaces the rows as a whole. The reset makes attached views drop their current index, so
    // reload() has to note the current line before this call and set it again after.
    void setRows(QList<ItemRow> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // The row must be within 0 and rowCount() - 1; unlike data(), this does not check it.
    const ItemRow& at(int row) const { return rows_.at(row); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        // The list is flat: only the invalid root index has rows, and a row has no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) {
            return {};
        }
        const ItemRow& row = rows_.at(index.row());
        if (role == Qt::DisplayRole) {
            return row.title;
        }
        if (role == Qt::ToolTipRole) {
            return row.subtitle;
        }
        return {};
    }

  private:
    QList<ItemRow> rows_;
};

WorkOrderItemsScreen::WorkOrderItemsScreen(AppRepositories& repositories, QString documentId,
                                           WorkOrderLineKind kind, bool fromPreview, QWidget* parent)
    : QWidget(parent),
      repositories_(repositories),
      documentId_(std::move(documentId)),
      kind_(kind),
      fromPreview_(fromPreview),
      l10n_(AppLocalizations::of(parent)) {
    setObjectName(QStringLiteral("workOrderItemsScreen"));
    // The reference stays good because l10n_ shares ownership of the texts for the life of the
    // screen.
    const AppLocalizations& l10n = *l10n_;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    appBar_ = new TobrinAppBar(l10n.text(workOrderKindTitleKey(kind_)),
                               documentFallbackRoute(documentId_, fromPreview_), {}, true, true, this);
    layout->addWidget(appBar_);

    auto* stackHolder = new QWidget(this);
    stack_ = new QStackedLayout(stackHolder);
    auto* spinnerPage = new QWidget(stackHolder);
    auto* spinnerColumn = new QVBoxLayout(spinnerPage);
    spinnerColumn->addWidget(new BusyIndicator(36, spinnerPage), 1, Qt::AlignCenter);
    // The order of adding fixes the page numbers reload() uses. The first page added is the
    // current one, so the spinner shows until a read arrives.
    stack_->addWidget(spinnerPage);

    auto* content = new QWidget(stackHolder);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 0);
    column->setSpacing(4);
    add_ = new AddItemButton(
        l10n.text(QStringLiteral("add")), [this] { goTo(this, addRoute()); }, content);
    column->addWidget(add_);
    // The empty text and the list share the column with equal stretch. reload() shows one and
    // hides the other, so the visible one gets the whole room.
    empty_ = new QLabel(l10n.text(QStringLiteral("empty")), content);
    empty_->setObjectName(QStringLiteral("emptyText"));
    empty_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    empty_->setContentsMargins(0, 16, 0, 0);
    empty_->setProperty("variantText", true);
    column->addWidget(empty_, 1);
    list_ = new CardListView(content);
    list_->setObjectName(QStringLiteral("workOrderItems"));
    model_ = new WorkOrderItemsModel(list_);
    list_->setModel(model_);
    list_->setItemDelegate(new ItemCardDelegate(list_));
    list_->setTrailingAction(kTrailingWidth, l10n.text(QStringLiteral("delete")));
    // A row number is good only for the rows now in the model, so it is turned into a line id at
    // the moment of the tap.
    connect(list_, &CardListView::tapped, this,
            [this](int row) { goTo(this, editRoute(model_->at(row).id)); });
    connect(list_, &CardListView::trailingTapped, this, [this](int row) { remove(model_->at(row).id); });
    column->addWidget(list_, 1);
    stack_->addWidget(content);
    layout->addWidget(stackHolder, 1);
    layout->addWidget(new DocumentBlockNavBarLoader(l10n, repositories_.documents(), documentId_,
                                                    workOrderKindBlock(kind_), fromPreview_, this));
    // Lines written here from elsewhere (a pull, a peer exchange) show at once.
    connect(&repositories_.localDataRevision(), &LocalDataRevision::changed, this, [this] { reload(); });
    // Comes last, as the result of the read touches the stack, the list and the model built above.
    reload();
}

WorkOrderItemsScreen::~WorkOrderItemsScreen() = default;

int WorkOrderItemsScreen::rowCount() const {
    return model_->rowCount();
}

// This and the two getters below need a row that exists in the rows last shown.
QString WorkOrderItemsScreen::rowId(int row) const {
    return model_->at(row).id;
}

QString WorkOrderItemsScreen::rowTitle(int row) const {
    return model_->at(row).title;
}

QString WorkOrderItemsScreen::rowSubtitle(int row) const {
    return model_->at(row).subtitle;
}

QString WorkOrderItemsScreen::listRoute() const {
    return workOrderItemsRoute(documentId_, kind_) + previewSuffix(fromPreview_);
}

QString WorkOrderItemsScreen::addRoute() const {
    return workOrderItemsRoute(documentId_, kind_) + QStringLiteral("/new") + previewSuffix(fromPreview_);
}

// The preview suffix is a query and so has to follow the whole path. The line id is encoded
// because it becomes a single part of that path.
QString WorkOrderItemsScreen::editRoute(const QString& lineId) const {
    return workOrderItemsRoute(documentId_, kind_) + QLatin1Char('/') + encodedLocationPart(lineId) +
           QStringLiteral("/edit") + previewSuffix(fromPreview_);
}

void WorkOrderItemsScreen::reload() {
    // Numbers this read. If reads 4 and 5 overlap, generation_ is 5, and the result of 4 is
    // dropped whether it arrives before or after that of 5.
    const int generation = ++generation_;
    // The task gets the repositories' address and copies of the id and kind, so its work does not
    // touch the widget.
    const AppRepositories* repos = &repositories_;
    const QString id = documentId_;
    const WorkOrderLineKind kind = kind_;
    // A failed read reaches the handler of uncaught errors; the spinner (or the list shown) stays.
    BackgroundTask::run<std::optional<QList<ItemRow>>>(
        this,
        [repos, id, kind]() -> std::optional<QList<ItemRow>> {
            if (!repos->documents().byId(id)) {
                return std::nullopt;  // deleted, here or on another device
            }
            return readRows(repos->workOrders(), kind, id);
        },
        [this, generation](std::optional<QList<ItemRow>> rows) {
            if (generation != generation_) {
                return;
            }
            // Counts shown results, the not-found one included; results dropped as outdated do not
            // count.
            ++loads_;
            if (!rows) {
                // The not-found view is built at the first need and then kept, so repeated reads
                // of a missing document do not pile up pages. With the spinner and the content in
                // place, a count of 3 means it exists.
                if (stack_->count() < 3) {
                    stack_->addWidget(notFoundView(*l10n_, QStringLiteral("document_not_found"),
                                                   QStringLiteral("/dashboard"), stack_->parentWidget()));
                }
                stack_->setCurrentIndex(2);
                notFound_ = true;
                loaded_ = true;
                return;
            }
            // A document that is found again after being gone leaves the not-found page through
            // the same path as an ordinary read.
            notFound_ = false;
            // The list keeps its place and its current line across reads.
            const QModelIndex current = list_->currentIndex();
            // The line is remembered by id, since its row may shift: when the line in row 1 is
            // deleted, the one in row 2 moves up to row 1. This must run while the model still has
            // the old rows.
            const QString currentId = current.isValid() ? model_->at(current.row()).id : QString();
            const int scrolled = list_->verticalScrollBar()->value();
            // Taken before the rows are moved into the model.
            const bool empty = rows->isEmpty();
            model_->setRows(*std::move(rows));
            empty_->setVisible(empty);
            list_->setVisible(!empty);
            stack_->setCurrentIndex(1);
            loaded_ = true;
            if (!currentId.isEmpty()) {
                for (int row = 0; row < model_->rowCount(); ++row) {
                    if (model_->at(row).id == currentId) {
                        // NoUpdate moves the current index without selecting the row. If the line
                        // is gone, the loop finds nothing and no current line is set.
                        list_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                                                 QItemSelectionModel::NoUpdate);
                        break;
                    }
                }
            }
            // A scroll bar clamps its value to its range, so the new rows are laid out first. If
            // the list became shorter, the old position ends at the new maximum.
            list_->doItemsLayout();
            list_->verticalScrollBar()->setValue(scrolled);
        });
}

void WorkOrderItemsScreen::remove(const QString& lineId) {
    // The delete is done before the read starts, so that the read sees its effect. If it throws,
    // no read is started from here.
    repositories_.workOrders().remove(kind_, documentId_, lineId);
    reload();
}

}  // namespace tobrin
