#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/row_map.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class ChangedElsewhereBand;
class DirectoryPicker;
class DocumentBlockNavBar;
class FormTextField;
class SegmentedButton;
class TobrinAppBar;

// One header field of a work-order block: the documents column it edits, its label key and its lines.
struct WorkOrderBlockField {
    QString key;
    QString labelKey;
    int lines = 1;
};

// The editor of one header block of a work order or work completion act ("/documents/:id/work-order/
// block/:block"): main info (with the customer, its responsible person and the machine owner), machine
// (with the equipment autofill), client information or note. The texts live in the screen; every change
// restarts a 450 ms debounce after which the block is written with DocumentRepository::autosave (which
// leaves the row alone when nothing differs). Picks of equipment and responsible persons, and every move
// away from the screen (the navigation bar, the app bar's back, system back, the directory buttons), write
// at once first; a route taken from elsewhere writes when the screen goes. A failed write is logged and
// shown as "Save error", and keeps the user on the screen where the move was the screen's own.
// After rows came from elsewhere (a pull, a peer exchange) the document is read again: a field or party
// the user has not changed since it was last read or written takes the new value, one they changed keeps
// theirs, and the user is told; a document deleted elsewhere is said to be gone and is written no more.
class WorkOrderBlockEditScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDebounceMs = 450;

    WorkOrderBlockEditScreen(AppRepositories& repositories, QString documentId, DocumentBlock block,
                             bool fromPreview, QWidget* parent = nullptr);
    ~WorkOrderBlockEditScreen() override;

    // The fields of a block in a document of `type`, in order (the party fields of main info not included);
    // none for a block that is no work-order header block.
    static QList<WorkOrderBlockField> fieldsFor(DocumentBlock block, DocumentType type);
    // The label of a documents column as a work-order block of `type` shows it (a party by its picker's
    // title, the responsible person's fields with "Responsible person"); empty when no block edits it.
    static QString columnLabel(const AppLocalizations& l10n, const QString& key, DocumentType type);
    // The directory editor's routes with the return to this block; ids and values percent-encoded.
    static QString clientDirectoryRoute(const QString& documentId, DocumentBlock returnBlock,
                                        bool fromPreview, const std::optional<QString>& clientId);
    static QString equipmentDirectoryRoute(const QString& documentId, bool fromPreview,
                                           const std::optional<QString>& equipmentId,
                                           const std::optional<QString>& ownerOrCustomerId);

    // The columns a save writes.
    RowMap values() const;
    // `shown` (the fields' values) as written: a date left as shown stays in its stored form.
    RowMap valuesToWrite(const RowMap& shown) const;

    DocumentBlock block() const { return block_; }
    bool isLoaded() const { return loaded_; }
    const std::optional<DocumentRecord>& record() const { return record_; }
    QStringList fieldKeys() const { return keys_; }
    QString text(const QString& key) const { return texts_.value(key); }
    // Sets a field's text as the user would (restarts the debounce).
    void setText(const QString& key, const QString& text);
    FormTextField* field(const QString& key) const;
    SegmentedButton* yesNo(const QString& key) const;
    bool hasPendingSave() const { return timer_.isActive(); }
    // The last word on a change made elsewhere to the open document (empty until there was one).
    QString changeNotice() const { return notice_; }
    // Names the fields another device changed (while open, or in a merge not seen yet) until closed.
    ChangedElsewhereBand* changedBand() const { return changedBand_; }
    void setDebounceInterval(int ms) { timer_.setInterval(ms); }
    int debounceInterval() const { return timer_.interval(); }

    const std::optional<QString>& customerId() const { return customerId_; }
    const std::optional<QString>& ownerId() const { return ownerId_; }
    const std::optional<QString>& equipmentId() const { return equipmentId_; }
    const std::optional<QString>& responsibleId() const { return responsibleId_; }
    DirectoryPicker* customerPicker() const { return customerPicker_; }
    DirectoryPicker* ownerPicker() const { return ownerPicker_; }
    DirectoryPicker* responsiblePicker() const { return responsiblePicker_; }
    DirectoryPicker* equipmentPicker() const { return equipmentPicker_; }
    QLabel* selectClientHint() const { return selectClientHint_; }
    QPushButton* button(const QString& name) const;

    TobrinAppBar* appBar() const { return appBar_; }
    DocumentBlockNavBar* navBar() const { return navBar_; }

    void scheduleSave();
    // Writes the block now; false when the write failed (logged and shown).
    bool saveNow();
    // Writes first, then goes to `route` (replacing the page) when the write succeeded.
    void saveAndGo(const QString& route);
    // The app bar's back and system back: writes first, then goes back (or to the overview).
    void leave();

    // The party and equipment operations.
    void changeCustomer(const std::optional<QString>& clientId);
    void offerCustomerContact(const QList<QPair<QString, QString>>& offer);
    void changeOwner(const std::optional<QString>& clientId);
    void copyFromCustomer();
    void applyResponsible(const QString& responsibleId);
    void addResponsible();
    void updateResponsible();
    void deleteResponsible();
    void selectEquipment(const std::optional<DirectoryEntity>& equipment);
    void pickDate(const QString& key);
    void pickPhone(const QString& key);

  signals:
    // After every write attempt that reached the repository.
    void saved();

  private:
    void applyLoaded(const std::optional<DocumentRecord>& record);
    // The columns a save would write for `record` as stored (the texts trimmed).
    RowMap storedValues(const DocumentRecord& record) const;
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const std::optional<DocumentRecord>& fresh);
    // The user closed the band: the losses of those fields of this document count as seen.
    void markLossesSeen(const QStringList& columns);
    void announceGone();
    void build();
    void buildFields(QVBoxLayout* column, const QList<WorkOrderBlockField>& fields, bool doneOnLast);
    void buildParties(QVBoxLayout* column);
    void buildResponsibleSection(QVBoxLayout* column);
    void buildEquipment(QVBoxLayout* column);
    QWidget* directoryButtons(QWidget* parent, const std::function<QString()>& createRoute,
                              const std::function<std::optional<QString>()>& editRoute, const QString& name);
    void showText(const QString& key, const QString& text);
    // Names an end date before its start date on the end's field.
    void checkPeriods();
    void refreshResponsibleSection();
    void reloadResponsibles();
    RowMap responsibleValues() const;
    void message(const QString& key);
    void reportFailure(const std::exception_ptr& error, const QString& action);
    void writeOnClose() noexcept;

    AppRepositories& repositories_;
    QString documentId_;
    DocumentBlock block_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;

    QStringList keys_;
    QHash<QString, QString> texts_;
    QHash<QString, QPointer<FormTextField>> fields_;
    QHash<QString, QPointer<SegmentedButton>> yesNo_;
    QHash<QString, QPointer<QPushButton>> buttons_;
    QTimer timer_;
    std::optional<DocumentRecord> record_;
    std::optional<QString> customerId_;
    std::optional<QString> ownerId_;
    std::optional<QString> equipmentId_;
    std::optional<QString> responsibleId_;
    bool loaded_ = false;
    bool dirty_ = false;
    bool showing_ = false;
    // What the document held for the block's columns when last read or written here.
    RowMap stored_;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    QString notice_;
    ChangedElsewhereBand* changedBand_ = nullptr;

    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    QWidget* body_ = nullptr;
    DocumentBlockNavBar* navBar_ = nullptr;
    DirectoryPicker* customerPicker_ = nullptr;
    DirectoryPicker* ownerPicker_ = nullptr;
    DirectoryPicker* responsiblePicker_ = nullptr;
    DirectoryPicker* equipmentPicker_ = nullptr;
    QLabel* selectClientHint_ = nullptr;
};

}  // namespace tobrin
