#pragma once

#include <QList>
#include <QWidget>

#include <optional>

#include "features/documents/domain/directory_entity.h"

class QComboBox;
class QLabel;

namespace tobrin {

class AppRepositories;
class DirectoryPickerModel;

// A labelled choice of one row of a reference directory, for tables of any length.
//
// The rows are read off the UI thread, once per `load`/`loadForParent` call (the screen calls it when it
// opens, and again only when the parent changes), and shown through a model: opening the picker never
// holds the window however long the table is. The user chooses from the drop-down list or types into
// the box: a completer over the same model lists the rows whose title contains the typed text (any
// case). Typing and choosing never read the table again. With no current row the box shows the
// placeholder; text typed that matches no row is dropped when the box loses focus.
//
//     auto* picker = new DirectoryPicker(l10n.text("selectRecord"), l10n.text("notSelected"), this);
//     picker->setCurrentId(record.clientId);          // may be set before the rows arrive
//     picker->load(repositories, "clients");          // live rows, most recently updated first
//     connect(picker, &DirectoryPicker::chosen, this, [this](const QString& id) { ... });
//
// `chosen` fires only when the user picks a row (or a test calls `choose`), never on load or on
// `setCurrentId`. `loaded` fires when the rows of a load arrive (also when the read failed: then the
// list is empty and the failure is logged). A load started earlier that finishes after a later one is
// dropped.
class DirectoryPicker : public QWidget {
    Q_OBJECT
  public:
    DirectoryPicker(const QString& label, const QString& placeholder, QWidget* parent = nullptr);
    ~DirectoryPicker() override;

    // Reads the live rows of `table` off the UI thread (DirectoryRepository::list).
    void load(const AppRepositories& repositories, const QString& table);
    // Reads the live rows of `table` whose `parentColumn` is `parentId` (DirectoryRepository::listForParent).
    void loadForParent(const AppRepositories& repositories, const QString& table, const QString& parentColumn,
                       const QString& parentId);
    // Shows `rows` now (for a list the screen already holds); cancels a load in flight.
    void setRows(QList<DirectoryEntity> rows);
    const QList<DirectoryEntity>& rows() const;
    bool isLoading() const { return loading_; }

    // The chosen row's id. It is kept when no listed row has it (a row deleted meanwhile, or rows
    // still loading); the box then shows the placeholder.
    void setCurrentId(const std::optional<QString>& id);
    const std::optional<QString>& currentId() const { return currentId_; }
    // The listed row with the current id, if any.
    const DirectoryEntity* currentRow() const;

    // Picks the row with `id` as the user would (emits `chosen`); false when no listed row has it.
    bool choose(const QString& id);

    void setLabel(const QString& label);
    void setPlaceholder(const QString& placeholder);
    // The text the box shows: the current row's title, or the placeholder.
    QString shownText() const;

    QComboBox* comboBox() const { return combo_; }
    QLabel* labelWidget() const { return label_; }

  signals:
    void chosen(const QString& id);
    void loaded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    template <typename Read>
    void startLoad(Read read);
    void showCurrent();
    void pick(int row);

    QLabel* label_;
    QComboBox* combo_;
    DirectoryPickerModel* model_;
    std::optional<QString> currentId_;
    quint64 generation_ = 0;
    bool loading_ = false;
};

}  // namespace tobrin
