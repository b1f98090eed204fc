#pragma once

#include <QFuture>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>

#include "core/widgets/deleted_elsewhere_banner.h"
#include "features/documents/domain/directory_entity.h"
#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_record.h"
#include "features/documents/domain/row_map.h"
#include "features/sync/presentation/changed_elsewhere_band.h"
#include "platform/widgets/form_text_field.h"

class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;
class AutosaveIndicator;
class BlockSection;
class ChangedElsewhereBand;
class ChoiceList;
class DocumentBlockNavBar;
class TobrinAppBar;

// One field of a block: the documents column (also the key of its text), its label key and its lines.
struct BlockTextField {
    QString storageKey;
    QString labelKey;
    int lines = 1;
};

// The editor of one header block of a document ("/documents/:id/block/:block"). The block's texts
// live in the screen, keyed by column; every change restarts a 450 ms debounce after which the block's
// values are written with DocumentRepository::autosave, which leaves the row alone when nothing
// differs. The debounced save runs on the background helper behind the "Saving..." indicator. Choices
// and directory actions save at once and moving to another block saves first: single-row writes on the
// UI thread, after a background write still running. Closing the screen writes what is still unsaved.
// A failed save is reported, and the edits stay unsaved until the next change or leaving.
class DocumentBlockEditScreen : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kDebounceMs = 450;

    DocumentBlockEditScreen(AppRepositories& repositories, QString documentId, DocumentBlock block,
                            bool fromPreview, QWidget* parent = nullptr);
    ~DocumentBlockEditScreen() override;

    // The ordered fields (the columns) of a block.
    static QList<BlockTextField> fieldsFor(DocumentBlock block);
    // The fields of a person typed under `prefix` (name, position, phone, email, comment), and those of
    // the external employee (the same without the email).
    static QList<BlockTextField> personFields(const QString& prefix);
    static const QList<BlockTextField>& externalEmployeeFields();
    // The label of a plain field in a document of `type`.
    static QString fieldLabel(const AppLocalizations& l10n, const BlockTextField& textField, DocumentType type);
    // The link to the directory editor for `table`, a new row without `rowId`.
    static QString directoryRoute(const QString& table, const std::optional<QString>& rowId,
                                  const QString& documentId, DocumentBlock block, bool fromPreview,
                                  const std::optional<QString>& clientId);

    // The values a save writes.
    RowMap values() const;

    DocumentBlock block() const { return block_; }
    bool isLoaded() const { return loaded_; }
    const std::optional<DocumentRecord>& record() const { return record_; }
    QString text(const QString& storageKey) const { return texts_.value(storageKey); }
    // Sets a block text as the user or a control would (restarts the debounce).
    void setText(const QString& storageKey, const QString& text);
    FormTextField* field(const QString& storageKey) const { return fields_.value(storageKey); }
    // A change waits for its debounce or its write is running.
    bool hasPendingSave() const { return timer_.isActive() || saving_; }
    bool isSaving() const { return saving_; }
    bool isDirty() const { return dirty_; }
    // The last word on a change made elsewhere to the open document (empty until there was one).
    QString changeNotice() const { return notice_; }
    // The lasting notice of a document deleted elsewhere; null while the document is there.
    DeletedElsewhereBanner* goneBanner() const { return deletedElsewhereBanner(this); }
    // Names the fields another device changed (while open, or in a merge not seen yet) until closed.
    ChangedElsewhereBand* changedBand() const { return changedBand_; }
    void setDebounceInterval(int ms) { timer_.setInterval(ms); }
    int debounceInterval() const { return timer_.interval(); }

    const std::optional<QString>& selectedRecordId() const { return selectedId_; }
    const std::optional<QString>& responsibleId() const { return responsibleId_; }
    const std::optional<QString>& employeeId() const { return employeeId_; }
    bool externalEmployeeShown() const { return externalShown_; }

    TobrinAppBar* appBar() const { return appBar_; }
    AutosaveIndicator* indicator() const { return indicator_; }
    DocumentBlockNavBar* navBar() const { return navBar_; }

    // The operations of the block's controls.
    void scheduleSave();
    // Saves now, after a write still running; false when the save failed (reported already).
    bool saveNow();
    // The debounced save: the write runs on the background helper while the indicator shows "Saving...";
    // changes made meanwhile are written right after it.
    void saveInBackground();
    void saveAndGo(const QString& route);
    void saveSelection(const QString& recordId);
    void applyResponsible(const QString& rowId);
    void addResponsible();
    void updateResponsible();
    void deleteResponsible();
    void applyEmployee(const QString& rowId);
    void addEmployee();
    void removeExternalEmployee();
    void showExternalEmployee();
    void pickPhoneInto(const QString& storageKey);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    friend class DirectoryChoiceSection;
    friend class PersonSection;
    friend class ExternalEmployeeSection;
    friend class RepairObjectSection;
    friend class AgreementSection;

    struct Loaded {
        std::optional<DocumentRecord> record;
        std::optional<QList<DirectoryEntity>> responsibles;
        std::optional<QList<DirectoryEntity>> employees;
        QList<DirectoryEntity> repairTypes;
        // The block's fields whose value here gave way to another device's, not seen yet, and the texts.
        UnseenDocumentLosses unseenLosses;
    };

    void applyLoaded(const Loaded& loaded);
    // After rows came from elsewhere: reads the document again; fields not typed into here follow it.
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const std::optional<DocumentRecord>& fresh);
    // The user closed the band: the losses of those fields of this document count as seen.
    void markLossesSeen(const QStringList& columns);
    // A change of language re-reads every text in place: the fields are built again from the texts
    // held here, scrolled where they were, the field being edited keeping the focus and its cursor.
    void retranslate();
    void addNavBar();
    // Builds the form and its sections (when the block opens and for another language).
    void rebuild();
    // After a choice or a directory action: each section updates in place.
    void refreshSections();
    void buildPlainFields(QVBoxLayout* column);
    void reloadRepairTypes();
    FormTextField* partyField(QWidget* parent, const QString& storageKey, const QString& labelKey, int lines,
                              bool phone);
    FormTextField* bindField(FormTextField* field, const QString& storageKey);
    void reloadResponsibles(const std::optional<QString>& clientId);
    void reloadEmployees(const std::optional<QString>& companyId);
    void copyRow(const DirectoryEntity& row, const QString& prefix);
    std::optional<QString> clientId() const;
    std::optional<QString> companyId() const;
    void message(const QString& key);
    // Reports a failed write of this screen and shows its message.
    void reportFailure(const std::exception& error, const QString& action);
    void writeOnClose() noexcept;
    // Waits for the background write still running, so that a write from here lands after it.
    void awaitBackgroundSave() noexcept;
    // Writes a pending or failed save at once (leaving the screen, closing it).
    void writePending() noexcept;

    AppRepositories& repositories_;
    QString documentId_;
    DocumentBlock block_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;

    QHash<QString, QString> texts_;
    QHash<QString, QPointer<FormTextField>> fields_;
    QTimer timer_;
    std::optional<DocumentRecord> record_;
    std::optional<QString> selectedId_;
    std::optional<QString> responsibleId_;
    std::optional<QString> employeeId_;
    std::optional<QList<DirectoryEntity>> responsibles_;
    std::optional<QList<DirectoryEntity>> employees_;
    std::optional<QList<DirectoryEntity>> directoryRows_;
    QList<DirectoryEntity> repairTypes_;
    bool externalShown_ = false;
    bool loaded_ = false;
    bool notFound_ = false;
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    ChangedElsewhereBand* changedBand_ = nullptr;
    QString notice_;
    bool saving_ = false;
    bool again_ = false;
    int saveSerial_ = 0;
    int edits_ = 0;
    QFuture<std::optional<DocumentRecord>> background_;
    bool dirty_ = false;
    bool failed_ = false;
    bool building_ = false;

    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    AutosaveIndicator* indicator_ = nullptr;
    QWidget* body_ = nullptr;
    QList<QPointer<BlockSection>> sections_;
    DocumentBlockNavBar* navBar_ = nullptr;
};

}  // namespace tobrin
