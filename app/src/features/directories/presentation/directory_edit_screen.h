#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/directories/presentation/directory_return.h"
#include "features/documents/domain/directory_definition.h"
#include "features/documents/domain/directory_entity.h"

class QLineEdit;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class ChoiceList;
class FormTextField;
class SegmentedButton;
class SpinnerButton;
class TobrinAppBar;
class ToggleSwitch;

// What the route gives the directory editor.
struct DirectoryEditParams {
    QString table;
    std::optional<QString> id;  // none: a new row
    std::optional<QString> returnDocumentId;
    std::optional<QString> returnBlock;
    bool fromPreview = false;
    std::optional<QString> clientId;  // a new row's parent: its client_id or company_id
    std::optional<QString> returnRoute;
};

// The one editor of a row of any reference directory, at "/directory/:table/new" and
// "/directory/:table/:id/edit". The form follows the table's definition, with choices for a few columns
// (the employee's company, the client of equipment and responsibles, a template's severity, the primary
// executor, the client's kind); every column travels as text, shown or not. Saving writes the row and
// then, when opened from a document block, writes it into the document and returns to the block; else it
// goes to the return route or the table's list. Failures are logged and shown; the form stays. After rows
// came from elsewhere (a pull, a peer exchange) an open row is read again: a field the user has not changed
// since it was read takes the new value, one they changed keeps theirs, and the user is told; a row deleted
// elsewhere is said to be gone and is saved no more (a save would bring it back).
class DirectoryEditScreen : public QWidget {
    Q_OBJECT
  public:
    DirectoryEditScreen(AppRepositories& repositories, DirectoryEditParams params, QWidget* parent = nullptr);

    // The label the editor of `table` shows for `column` (a client's name by its `clientType`); empty for
    // a column the editor does not show.
    static QString columnLabel(const AppLocalizations& l10n, const QString& table, const QString& column,
                               const QString& clientType);

    bool isLoaded() const { return loaded_; }
    bool isBusy() const { return busy_; }
    const DirectoryEditParams& params() const { return params_; }
    const DirectoryReturn& returnTarget() const { return return_; }
    TobrinAppBar* appBar() const { return appBar_; }
    // Null while the screen offers no delete (a new row, or clients and employees for a non-administrator).
    QToolButton* deleteButton() const;
    SpinnerButton* saveButton() const { return save_; }
    // The last word on a change made elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }

    // The columns shown now, in form order.
    QStringList visibleColumns() const { return visible_; }
    // The text a column carries (shown or not).
    QString columnText(const QString& column) const { return texts_.value(column); }
    // The controls of the form (null when the column has no control of that kind).
    FormTextField* textField(const QString& column) const;
    ChoiceList* choice(const QString& column) const;
    SegmentedButton* clientTypeChoice() const { return clientType_; }
    ToggleSwitch* primarySwitch() const { return primary_; }
    QLineEdit* registrationCode() const { return registrationCode_; }
    QToolButton* phonePickButton(const QString& column) const;

    void save();
    // A value differs from what the form showed when it was read (Back asks before it is dropped).
    bool hasUnsavedInput() const;
    void deleteRow();
    void pickPhone(const QString& column);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    struct Loaded {
        std::optional<DirectoryEntity> row;
        QList<DirectoryEntity> companies;
        QList<DirectoryEntity> clients;
    };

    void showForm(const Loaded& loaded);
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const Loaded& fresh);
    // The row is gone: the page says so for as long as it is open and saves no more.
    void markGone();
    void buildForm();
    QStringList columnsToShow() const;
    QString labelOf(const DirectoryField& field) const;
    bool validate();
    void returnWith(const QString& rowId);
    void go(const QString& route);
    void setBusy(bool busy);
    void fail(const std::exception_ptr& error, const QString& action);
    void refreshDeleteAction();

    AppRepositories& repositories_;
    DirectoryEditParams params_;
    DirectoryReturn return_;
    const DirectoryDefinition* definition_;
    std::shared_ptr<const AppLocalizations> l10n_;
    // The saved row's id: the edited one, or the new one once it was written (a retry after a failed
    // return then updates it instead of adding another).
    std::optional<QString> rowId_;
    QHash<QString, QString> texts_;
    // The row's texts as read (trimmed), to tell the user's changes from another device's.
    QHash<QString, QString> stored_;
    // The form's values (trimmed) as shown when it was read, with what came from elsewhere since.
    QHash<QString, QString> shownTexts_;
    QHash<QString, QString> trimmedTexts() const;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    QString notice_;
    QScrollArea* scroll_ = nullptr;
    QStringList visible_;
    QList<DirectoryEntity> companies_;
    QList<DirectoryEntity> clients_;
    bool loaded_ = false;
    bool busy_ = false;
    bool admin_ = false;
    bool dark_ = false;

    TobrinAppBar* appBar_ = nullptr;
    QToolButton* delete_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QWidget* form_ = nullptr;
    QVBoxLayout* formColumn_ = nullptr;
    QHash<QString, FormTextField*> fields_;
    QHash<QString, ChoiceList*> choices_;
    QHash<QString, QToolButton*> phoneButtons_;
    SegmentedButton* clientType_ = nullptr;
    ToggleSwitch* primary_ = nullptr;
    QLineEdit* registrationCode_ = nullptr;
    SpinnerButton* save_ = nullptr;
};

}  // namespace tobrin
