#pragma once

#include <QFrame>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "features/documents/domain/document_type.h"
#include "features/sync/data/sync_lost_field_log.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace tobrin {

class AppLocalizations;
class AppRepositories;

// The unseen losses of one document (or of one row outside any document), as the card lists them.
struct UnseenLossGroup {
    QString documentId;      // empty for a row outside any document
    QString documentNumber;  // the number the document has now, else the one recorded
    bool documentLive = false;
    std::optional<DocumentType> documentType;  // while the document lives
    // A row outside any document: its table, its name now (empty when it has none or is gone) and, for a
    // client, its type (which names its name's field).
    QString rowTable;
    QString rowName;
    QString clientType;
    std::vector<SyncLostField> fields;
    std::vector<qint64> fieldIds;  // the log's entry of each of `fields`
    std::vector<qint64> ids;       // the log's entries of the group
};

// Reads the unseen losses and groups them by document, the group with the newest loss first. Only the
// first `maxGroups` groups are looked up in the documents table (their number now and whether they still
// live); `total` receives the number of groups. Runs under the caller's lease.
std::vector<UnseenLossGroup> readUnseenLossGroups(SqlSession& session, int maxGroups, int* total = nullptr);

// One line of a group in the interface language: "DV-2026-000001 — Conclusion, Recommendation" for fields
// that gave way, the deletion texts for rows deleted elsewhere or a deletion undone.
QString unseenLossText(const UnseenLossGroup& group, const AppLocalizations& l10n);

// A field of a row of `group` as the screen that edits it labels it, in the language of `l10n`.
QString unseenLossFieldLabel(const UnseenLossGroup& group, const QString& table, const QString& column,
                             const AppLocalizations& l10n);

// A field of a document's own row as its editors label it in a document of `type` (a person's field with
// its block: "Responsible person · Phone"); else the label the sync messages use.
QString documentFieldLabel(const AppLocalizations& l10n, const QString& column, std::optional<DocumentType> type);

// What another device replaced of this device's work and the user has not marked seen yet (a merge in
// which the other value won, a row deleted elsewhere, a deletion undone). It takes no space while there
// is none. One row per document, with "Open" (the document's preview; the row counts as seen, but for the
// texts that gave way) and "Dismiss"; "Dismiss all" when there are several. Under a row, each text typed
// here that gave way, with "Copy" (to the clipboard) and, for a field of a document's own row, "Put back"
// (written as an edit of this device; that loss is then seen). Reading never writes: only those buttons
// mark losses seen (which forgets their texts, and removes a kept logo file that nothing names any more:
// KeptLogoFiles), off the UI thread. The list is read off the UI thread when
// the card is made and on reload().
class UnseenLossesCard : public QFrame {
    Q_OBJECT
  public:
    UnseenLossesCard(AppRepositories& repositories, int maxGroups, QWidget* parent = nullptr);

    void reload();

    bool isLoaded() const { return loads_ > 0; }
    int loadCount() const { return loads_; }
    const std::vector<UnseenLossGroup>& groups() const { return groups_; }
    // The texts of the rows shown, in order.
    QStringList rowTexts() const;
    QPushButton* openButton(int row) const;
    QPushButton* dismissButton(int row) const;
    QPushButton* dismissAllButton() const { return dismissAll_; }
    // The lines of the texts that gave way under a row, and their buttons (Put back: null where it cannot).
    QStringList lostTextLines(int row) const;
    QPushButton* copyButton(int row, int text) const;
    QPushButton* putBackButton(int row, int text) const;

    void open(int row);
    void dismiss(int row);
    void dismissAll();
    void copyLost(int row, int text);
    void putBackLost(int row, int text);

  signals:
    // Losses were marked seen here.
    void marked();

  protected:
    void changeEvent(QEvent* event) override;

  private:
    // A text that gave way, shown under its row: the index of its field in the group.
    struct LostWidgets {
        std::size_t field = 0;
        QLabel* text = nullptr;
        QPushButton* copy = nullptr;
        QPushButton* putBack = nullptr;
    };
    struct RowWidgets {
        QLabel* text = nullptr;
        QPushButton* open = nullptr;
        QPushButton* dismiss = nullptr;
        QList<LostWidgets> lost;
    };

    void render();
    void markSeen(std::vector<qint64> ids);

    AppRepositories& repositories_;
    int maxGroups_;
    std::shared_ptr<const AppLocalizations> l10n_;
    std::vector<UnseenLossGroup> groups_;
    int total_ = 0;
    int loads_ = 0;
    int loadSerial_ = 0;
    QLabel* title_;
    QVBoxLayout* rows_;
    QList<RowWidgets> rowWidgets_;
    QLabel* more_;
    QPushButton* dismissAll_;
};

}  // namespace tobrin
