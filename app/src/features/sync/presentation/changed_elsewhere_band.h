#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace tobrin {

class AppDatabase;
class AppLocalizations;
class SqlSession;

// A band across an editor that names the fields of its row another device changed: while the editor
// was open (a pull, a peer exchange), or in a merge in which this device's value gave way and that the
// user has not seen yet. Each field is told as showing the new text, or as keeping the text typed here
// (which the next save writes over it). Below, the texts of this device that gave way, each with "Copy"
// (to the clipboard) and "Put back" (the editor takes it as typed: putBack). It stays, gathering fields,
// until the user closes it; closing says which fields were seen (dismissed). It takes no space while it
// names none.
class ChangedElsewhereBand : public QFrame {
    Q_OBJECT
  public:
    // The label of a field (its key: the column) in the given language.
    using LabelOf = std::function<QString(const AppLocalizations& l10n, const QString& key)>;

    explicit ChangedElsewhereBand(LabelOf labelOf, QWidget* parent = nullptr);

    // A text typed here that gave way to another device's in the field `column`.
    struct LostText {
        QString column;
        QString text;
        bool operator==(const LostText&) const = default;
    };

    // `shown`: fields that show the other device's text now; `kept`: fields that keep the typed text.
    // A field named again takes its latest state.
    void addFields(const QStringList& shown, const QStringList& kept);
    // The fields named, shown ones first.
    QStringList fields() const { return shown_ + kept_; }
    // Adds lost texts (a field of one is named as showing the new text, unless it keeps typed text); one
    // already shown is not repeated.
    void addLostTexts(const QList<LostText>& texts);
    const QList<LostText>& lostTexts() const { return lost_; }
    // The line shown for each lost text, in order, and its buttons.
    QStringList lostTextLines() const;
    QPushButton* copyButton(int index) const;
    QPushButton* putBackButton(int index) const;
    QString text() const;
    QLabel* textLabel() const { return text_; }
    QToolButton* closeButton() const { return close_; }

    // Reads the unseen losses of the document's `columns` off the UI thread and adds them (a merge that
    // gave way here, recorded before the editor opened or while it is open).
    void loadLosses(AppDatabase& database, const QString& documentId, const QStringList& columns);

    // Hides the band and forgets its fields, which the user has now seen.
    void dismiss();
    // Puts the lost text at `index` on the clipboard; hands it to the editor to take as typed (its field
    // is then no longer named).
    void copyLost(int index);
    void putBackLost(int index);

    // "Field «Conclusion» was changed on another device; it shows the new text." and the like.
    static QString textFor(const AppLocalizations& l10n, const QStringList& shown, const QStringList& kept,
                           const LabelOf& labelOf);

    // "Your text in «Conclusion»: …" (a long text cut short).
    static QString lostTextLine(const AppLocalizations& l10n, const LostText& lost, const LabelOf& labelOf);

  signals:
    void dismissed(const QStringList& fields);
    // The user put back `text` in `column`: the editor writes it as a new edit and marks the loss seen.
    void putBack(const QString& column, const QString& text);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void restyle();

    struct LostRow {
        QLabel* text = nullptr;
        QPushButton* copy = nullptr;
        QPushButton* putBack = nullptr;
    };

    LabelOf labelOf_;
    QStringList shown_;
    QStringList kept_;
    QList<LostText> lost_;
    QLabel* text_;
    QVBoxLayout* lostRows_;
    QList<LostRow> lostWidgets_;
    QToolButton* close_;
};

// The unseen losses of some fields of one document, as the band shows them.
struct UnseenDocumentLosses {
    QStringList columns;                          // in the order of `columns` asked for, each once
    QList<ChangedElsewhereBand::LostText> texts;  // the texts that gave way, oldest first
};

// Reads the unseen losses of the document's `columns` (under the caller's lease).
UnseenDocumentLosses readUnseenDocumentLosses(SqlSession& session, const QString& documentId,
                                              const QStringList& columns);

// Marks the losses of `columns` of the document `documentId` seen, off the UI thread (what the band's close
// says). A failure reaches `onError` on the UI thread while `guard` lives.
void markDocumentLossesSeen(QObject* guard, AppDatabase& database, const QString& documentId,
                            const QStringList& columns, std::function<void(std::exception_ptr)> onError);

}  // namespace tobrin
