#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "features/documents/domain/document_child_records.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace tobrin {

class AddItemButton;
class AppListCard;
class AppLocalizations;
class AppRepositories;
class ChoiceList;
class DocumentReviewSaveBar;
class FormTextField;
class TobrinAppBar;

// The label of a signing party: "Company" for the executor side, "Customer" for the customer side,
// "Owner signature" for "owner", any other value as it is.
QString signatureTypeLabel(const AppLocalizations& l10n, const QString& party);

// The signing parties of a document. Opening writes nothing: a default party the document has no row of
// shows as the document names it, and its row is made when the user opens it. After rows came from
// elsewhere (a pull, a peer exchange) the list is read again and drawn where the user was; a document
// deleted elsewhere shows as gone.
class SignaturesListScreen : public QWidget {
    Q_OBJECT
  public:
    SignaturesListScreen(AppRepositories& repositories, QString documentId, bool fromPreview,
                         QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    bool isNotFound() const { return notFound_; }
    QList<AppListCard*> cards() const { return cards_; }
    const QList<Signature>& signatures() const { return signatures_; }
    AddItemButton* addButton() const { return add_; }
    QLabel* emptyLabel() const { return empty_; }
    DocumentReviewSaveBar* saveBar() const { return saveBar_; }
    TobrinAppBar* appBar() const { return appBar_; }

    void remove(const QString& signatureId);
    // Makes the row of a default party shown without one ("executor" or "customer"), then opens it.
    void openDefaultParty(const QString& party);
    void reload();
    // How many reads have been shown.
    int loads() const { return loads_; }
    QScrollArea* scrollArea() const { return scroll_; }

  private:
    // Reads the parties again while the list on screen stays (no party is created), then draws them
    // where the user was.
    void refresh();
    void show(const std::optional<QList<Signature>>& signatures);
    // Shows the spinner in place of the list; a load still running is not shown.
    void showSpinner();

    AppRepositories& repositories_;
    QString documentId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    bool loaded_ = false;
    bool notFound_ = false;
    bool changing_ = false;
    bool opening_ = false;
    int generation_ = 0;
    int loads_ = 0;
    QList<Signature> signatures_;
    QList<AppListCard*> cards_;
    TobrinAppBar* appBar_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    AddItemButton* add_ = nullptr;
    QLabel* empty_ = nullptr;
    DocumentReviewSaveBar* saveBar_ = nullptr;
};

// Adds a signing party or edits its side, name and position, and leads to the pad. After rows came from
// elsewhere (a pull, a peer exchange) the party is read again: a field the user has not changed takes the
// new value, one they changed keeps theirs, and the user is told; a party or document deleted elsewhere is
// said to be gone and is stored no more.
class SignatureEditScreen : public QWidget {
    Q_OBJECT
  public:
    SignatureEditScreen(AppRepositories& repositories, QString documentId, std::optional<QString> signatureId,
                        bool fromPreview, QWidget* parent = nullptr);

    bool isLoaded() const { return loaded_; }
    QString party() const { return party_; }
    TobrinAppBar* appBar() const { return appBar_; }
    ChoiceList* partyChoice() const { return partyChoice_; }
    FormTextField* nameField() const { return name_; }
    FormTextField* positionField() const { return position_; }
    QPushButton* signButton() const { return sign_; }
    QPushButton* saveButton() const { return save_; }
    // The last word on a change made elsewhere (empty until there was one).
    QString changeNotice() const { return notice_; }

    // Validates and stores the fields; the id, or none when invalid or failed.
    std::optional<QString> store();
    void save();
    // Opens the pad; typed changes are validated and saved first.
    void sign();

  private:
    void show(const std::optional<Signature>& signature);
    QString listRoute() const;
    bool changed() const;
    void followChangesFromElsewhere();
    void takeChangesFromElsewhere(const std::optional<Signature>& signature, bool documentLive);

    AppRepositories& repositories_;
    QString documentId_;
    std::optional<QString> signatureId_;
    bool fromPreview_;
    std::shared_ptr<const AppLocalizations> l10n_;
    QString party_ = QStringLiteral("customer");
    bool loaded_ = false;
    QString loadedName_;
    QString loadedPosition_;
    QString loadedParty_ = QStringLiteral("customer");
    int followSerial_ = 0;
    bool goneElsewhere_ = false;
    QString notice_;
    QVBoxLayout* layout_;
    TobrinAppBar* appBar_ = nullptr;
    ChoiceList* partyChoice_ = nullptr;
    FormTextField* name_ = nullptr;
    FormTextField* position_ = nullptr;
    QPushButton* sign_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace tobrin
