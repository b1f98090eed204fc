/*
 * Lets the user choose one row of a directory through an editable combo box with a completer, both
 * over one list model. A load runs in the background and hands its result to `setRows`, which
 * replaces the model's rows and redraws the box. The choice itself is held as `currentId_`, not as
 * a row index, so it survives a change of rows; `showCurrent` looks the id up again and brings the
 * box in line with it. User choices pass through `pick`, which stores the id, refreshes the box
 * and then emits `chosen`. `generation_` ties each background result to the load that asked for
 * it.
 */
#include "features/documents/presentation/widgets/directory_picker.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include "platform/widgets/drop_down_box.h"
#include <QCompleter>
#include <QDebug>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "core/app_error.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/directory_repository.h"
#include "platform/background_task.h"

namespace tobrin {

// The rows as the box, its drop-down list and its completer show them: the title, valued by the id.
class DirectoryPickerModel : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    // The reset tells the box, its list and the completer to forget their indexes into the old
    // rows, so the swap has to happen between the two calls.
    void setRows(QList<DirectoryEntity> rows) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    const QList<DirectoryEntity>& rows() const { return rows_; }
    // A linear scan that returns the first match, or -1 both for no id and for an id that is not
    // listed. Callers pass that -1 on as "no row".
    int indexOf(const std::optional<QString>& id) const {
        if (!id) {
            return -1;
        }
        for (qsizetype i = 0; i < rows_.size(); ++i) {
            if (rows_.at(i).id == *id) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is a row, and rows have no children.
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_.size()) {
            return {};
        }
        const DirectoryEntity& row = rows_.at(index.row());
        switch (role) {
            case Qt::DisplayRole:
            // The completer matches against the edit role by default, so it has to give the title
            // as well.
            case Qt::EditRole:
            case Qt::ToolTipRole:
                return row.title;
            case Qt::UserRole:
                return row.id;
            default:
                return {};
        }
    }

  private:
    QList<DirectoryEntity> rows_;
};

DirectoryPicker::DirectoryPicker(const QString& label, const QString& placeholder, QWidget* parent)
    : QWidget(parent), model_(new DirectoryPickerModel(this)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    label_ = new QLabel(label, this);
    label_->setProperty("textStyle", QStringLiteral("labelLarge"));
    label_->setProperty("variantText", true);
    label_->setVisible(!label.isEmpty());
    column->addWidget(label_);

    combo_ = new DropDownBox(this);
    // Must come before the completer and the `lineEdit()` calls below: a box that is not editable
    // has no line edit.
    combo_->setEditable(true);
    // Otherwise pressing Enter on typed text would make the box try to add it to the model as a
    // new row.
    combo_->setInsertPolicy(QComboBox::NoInsert);
    // Sized by a fixed number of characters, never by measuring every row.
    combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo_->setMinimumContentsLength(12);
    combo_->setMaxVisibleItems(12);
    auto* view = new QListView(combo_);
    // The view may measure one row and use its height for the rest, which matters for long tables.
    view->setUniformItemSizes(true);
    combo_->setView(view);
    combo_->setModel(model_);

    auto* completer = new QCompleter(model_, this);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    // Rows keep the order they were given in, so the completer must not assume they are sorted by
    // title.
    completer->setModelSorting(QCompleter::UnsortedModel);
    completer->setMaxVisibleItems(12);
    combo_->setCompleter(completer);
    if (auto* popup = qobject_cast<QListView*>(completer->popup())) {
        popup->setUniformItemSizes(true);
    }
    combo_->lineEdit()->setPlaceholderText(placeholder);
    combo_->lineEdit()->installEventFilter(this);
    label_->setBuddy(combo_);
    column->addWidget(combo_);

    // `activated` comes from the user's choices, not from `setCurrentIndex`, so `showCurrent` does
    // not lead back here.
    connect(combo_, &QComboBox::activated, this, [this](int row) { pick(row); });
    // Text that chose nothing is dropped when editing ends (after the box has looked for a row with
    // exactly that title).
    connect(combo_->lineEdit(), &QLineEdit::editingFinished, this, [this] {
        // With the completer's list open the user may still choose from it, so the typed text is
        // left alone.
        if (!combo_->completer()->popup()->isVisible()) {
            showCurrent();
        }
    });
}

DirectoryPicker::~DirectoryPicker() = default;

// Runs `read` in the background and delivers through `setRows`. If `generation_` was 4, the
// opening `setRows` makes it 5 and this load remembers 5; any later `setRows` or load raises it,
// and this load's rows or error are then ignored without a signal.
template <typename Read>
void DirectoryPicker::startLoad(Read read) {
    setRows({});  // drops the rows and any load still in flight
    // Has to follow `setRows`, which clears the flag and raises the generation captured next.
    loading_ = true;
    const quint64 generation = generation_;
    BackgroundTask::run<QList<DirectoryEntity>>(
        this, std::function<QList<DirectoryEntity>()>(std::move(read)),
        [this, generation](QList<DirectoryEntity> rows) {
            if (generation != generation_) {
                return;
            }
            // `setRows` also clears `loading_`, so a listener of `loaded` finds the new rows in
            // place and `isLoading()` false.
            setRows(std::move(rows));
            emit loaded();
        },
        [this, generation](std::exception_ptr error) {
            if (generation != generation_) {
                return;
            }
            qWarning().noquote() << "A directory could not be read:" << errorText(error);
            setRows({});
            emit loaded();
        });
}

void DirectoryPicker::load(const AppRepositories& repositories, const QString& table) {
    // The task captures just this address, so the repositories must outlive the read; the strings
    // are copied into it.
    const AppRepositories* repos = &repositories;
    startLoad([repos, table] { return repos->directories().list(table); });
}

void DirectoryPicker::loadForParent(const AppRepositories& repositories, const QString& table,
                                    const QString& parentColumn, const QString& parentId) {
    const AppRepositories* repos = &repositories;
    startLoad([repos, table, parentColumn, parentId] {
        return repos->directories().listForParent(table, parentColumn, parentId);
    });
}

void DirectoryPicker::setRows(QList<DirectoryEntity> rows) {
    ++generation_;
    loading_ = false;
    {
        // The model reset can make the box change its index by itself. Its signals are held back
        // until `showCurrent` has restored the choice from `currentId_`.
        const QSignalBlocker blocker(combo_);
        model_->setRows(std::move(rows));
    }
    showCurrent();
}

const QList<DirectoryEntity>& DirectoryPicker::rows() const {
    return model_->rows();
}

void DirectoryPicker::setCurrentId(const std::optional<QString>& id) {
    currentId_ = id;
    showCurrent();
}

// The pointer leads into the model's list and is valid until the next `setRows` or load. Null
// means no id is set or no listed row has it.
const DirectoryEntity* DirectoryPicker::currentRow() const {
    const int row = model_->indexOf(currentId_);
    return row >= 0 ? &model_->rows().at(row) : nullptr;
}

bool DirectoryPicker::choose(const QString& id) {
    const int row = model_->indexOf(id);
    if (row < 0) {
        return false;
    }
    pick(row);
    return true;
}

void DirectoryPicker::setLabel(const QString& label) {
    label_->setText(label);
    label_->setVisible(!label.isEmpty());
}

void DirectoryPicker::setPlaceholder(const QString& placeholder) {
    combo_->lineEdit()->setPlaceholderText(placeholder);
}

// Worked out from the current id instead of read from the line edit, so a half-typed search is not
// returned.
QString DirectoryPicker::shownText() const {
    const DirectoryEntity* row = currentRow();
    return row != nullptr ? row->title : combo_->lineEdit()->placeholderText();
}

bool DirectoryPicker::eventFilter(QObject* watched, QEvent* event) {
    // A click into the box selects its text, so typing starts a new search.
    if (watched == combo_->lineEdit() && event->type() == QEvent::FocusIn) {
        // Queued because the mouse press that follows the focus change places the cursor, which
        // would clear a selection made right now.
        QMetaObject::invokeMethod(combo_->lineEdit(), &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    // The event is only observed; the line edit still handles it.
    return QWidget::eventFilter(watched, event);
}

void DirectoryPicker::showCurrent() {
    const QSignalBlocker blocker(combo_);
    const int row = model_->indexOf(currentId_);
    // The text goes in first: a box whose index changes to a row with another text hands that text to
    // its completer as a new prefix, which filters every row (tens of milliseconds over 100,000).
    const QString text = row >= 0 ? model_->rows().at(row).title : QString();
    combo_->lineEdit()->setText(text);
    // A row of -1 leaves the box without an index, and the empty text lets the placeholder show.
    combo_->setCurrentIndex(row);
    combo_->lineEdit()->setText(text);
}

void DirectoryPicker::pick(int row) {
    // An index outside the rows changes no choice and emits nothing; the box just returns to the
    // current one.
    if (row < 0 || row >= model_->rows().size()) {
        showCurrent();
        return;
    }
    // Stored before `showCurrent`, which reads it, and before the signal, so listeners already see
    // the new id. Picking the current row again emits `chosen` again.
    currentId_ = model_->rows().at(row).id;
    showCurrent();
    emit chosen(*currentId_);
}

}  // namespace tobrin
