#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/work_order/domain/work_order_line.h"

class QLabel;
class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class ChoiceList;
class DirectoryPicker;
class FormTextField;
class TobrinAppBar;

// The editor of one work-order line ("/documents/:id/work-order/items/:kind/new" and ".../:itemId/edit").
// A new operation gets the group form: one shared defect reason and any number of operation rows, each
// saved as its own operation. Every other case gets the line form of the kind: cost lines and materials
// compute their total from quantity and unit price while typing, materials can take name, unit and price
// from the parts catalogue, periods pick their date and times. Saving writes and returns to the list; a
// failed read or save is left to the handler of uncaught errors, and the screen stays with the input.
// Leaving saves, as the block editors do: Back with changes stores them first (and stays, with the
// reasons on the fields, when a value cannot be stored); any other way out and a restore store changes
// that pass the checks. An amount that is not a number and an end time before the start time are named
// on their fields and never stored. After rows came from elsewhere (a pull, a peer exchange) an open line
// is read again: a field the user has not changed since it was last read or stored takes the new value,
// one they changed keeps theirs, and the user is told; a line or document deleted elsewhere is said to be
// gone, and the form stores nothing any more (it would bring the line back).
class WorkOrderItemEditScreen : public QWidget {
    Q_OBJECT
  public:
    WorkOrderItemEditScreen(AppRepositories& repositories, QString documentId, WorkOrderLineKind kind,
                            std::optional<QString> itemId, bool fromPreview, QWidget* parent = nullptr);
    ~WorkOrderItemEditScreen() override;

    // The units offered for a kind, in order (none for operations and periods).
    static QStringList unitsFor(WorkOrderLineKind kind);

    bool isLoaded() const { return loaded_; }
    bool isGroupForm() const { return groupForm_; }
    WorkOrderLineKind kind() const { return kind_; }
    // The items list to return to (with "?from=preview" when opened from the preview).
    QString fallbackRoute() const;

    FormTextField* field(const QString& key) const;
    QString text(const QString& key) const;
    // Sets a field's text as typing would (the total follows).
    void setText(const QString& key, const QString& text);
    ChoiceList* unitChoice() const { return unit_; }
    DirectoryPicker* partPicker() const { return partPicker_; }
    QLabel* noPartsLabel() const { return noParts_; }
    const std::optional<QString>& partId() const { return partId_; }
    TobrinAppBar* appBar() const { return appBar_; }
    QPushButton* saveButton() const { return save_; }

    // The group form's rows.
    int operationRowCount() const { return static_cast<int>(rows_.size()); }
    FormTextField* operationName(int row) const;
    FormTextField* operationHours(int row) const;
    QPushButton* addRowButton() const { return addRow_; }
    void addOperationRow();
    void removeOperationRow(int row);

    // Takes a catalogue part (name, unit, unit price) or, with none, drops only the link.
    void applyPart(const std::optional<DirectoryEntity>& part);
    // Opens the date or time picker of a period field and takes the picked text.
    void pick(const QString& key);

    // Writes the form and returns to the list; with a value that fails its check, names it on its field,
    // says so in a snack bar and stays. Throws what the repository throws (nothing is left behind: the
    // caller's guard logs it).
    void save();
    // Back: saves changes first (as save() does), else goes back.
    void leave();
    // True once the user changed something that is not stored yet.
    bool hasChanges() const { return dirty_; }
    // The last word on a change made elsewhere to the line or its document (empty until there was one).
    QString changeNotice() const { return notice_; }
    // Checks the typed values and shows (or clears) the error of each field; true when all pass.
    bool checkInput();

  private:
    struct OperationRow {
        QPointer<QWidget> card;
        QPointer<FormTextField> name;
        QPointer<FormTextField> hours;
    };

    void buildLineForm(QVBoxLayout* column);
    void buildGroupForm(QVBoxLayout* column);
    void buildPartPicker(QVBoxLayout* column);
    void rebuildUnitChoice();
    void renumberRows();
    void applyLoaded(const std::optional<AnyWorkOrderLine>& line);
    // The texts of a line by field key (none as the empty text), with its part under "part_id".
    static QHash<QString, QString> lineTexts(const AnyWorkOrderLine& line);
    // The same of the form as it stands (trimmed), as a store would write them.
    QHash<QString, QString> formTexts() const;
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const std::optional<AnyWorkOrderLine>& line, bool documentLive);
    void recomputeTotal();
    void markChanged();
    // Stores the form as it stands (after the checks passed); the line form keeps the id it was stored
    // under, so a second store updates that line.
    // store(), or, when it fails, a snack bar with the reason and an error-log entry; true when stored.
    bool storeOrSay(const QString& action);
    void store();
    // What a way out other than Back writes (nothing when unchanged or when a check fails).
    void writePending();
    bool autoTotal() const;
    FormTextField* addField(QVBoxLayout* column, const QString& key, const QString& labelKey, int lines);

    AppRepositories& repositories_;
    QString documentId_;
    WorkOrderLineKind kind_;
    std::optional<QString> itemId_;
    bool fromPreview_;
    bool groupForm_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool filling_ = false;
    bool dirty_ = false;
    std::optional<QString> partId_;
    std::optional<QString> periodComment_;
    // The line's texts as last read or stored here.
    QHash<QString, QString> stored_;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    // The line was read live, or written here: a save must find it still live.
    bool lineLive_ = false;
    QString notice_;
    QHash<QString, DirectoryEntity> parts_;

    QHash<QString, QPointer<FormTextField>> fields_;
    QList<OperationRow> rows_;
    QVBoxLayout* rowsColumn_ = nullptr;
    TobrinAppBar* appBar_ = nullptr;
    QStackedLayout* stack_ = nullptr;
    ChoiceList* unit_ = nullptr;
    DirectoryPicker* partPicker_ = nullptr;
    QLabel* noParts_ = nullptr;
    QPushButton* addRow_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tobrin
