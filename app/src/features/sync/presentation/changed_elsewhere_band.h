#pragma once

#include <QFrame>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

class QLabel;
class QToolButton;

namespace tobrin {

class AppDatabase;
class AppLocalizations;

// A band across an editor that names the fields of its row another device changed: while the editor
// was open (a pull, a peer exchange), or in a merge in which this device's value gave way and that the
// user has not seen yet. Each field is told as showing the new text, or as keeping the text typed here
// (which the next save writes over it). It stays, gathering fields, until the user closes it; closing
// says which fields were seen (dismissed). It takes no space while it names none.
class ChangedElsewhereBand : public QFrame {
    Q_OBJECT
  public:
    // The label of a field (its key: the column) in the given language.
    using LabelOf = std::function<QString(const AppLocalizations& l10n, const QString& key)>;

    explicit ChangedElsewhereBand(LabelOf labelOf, QWidget* parent = nullptr);

    // `shown`: fields that show the other device's text now; `kept`: fields that keep the typed text.
    // A field named again takes its latest state.
    void addFields(const QStringList& shown, const QStringList& kept);
    // The fields named, shown ones first.
    QStringList fields() const { return shown_ + kept_; }
    QString text() const;
    QLabel* textLabel() const { return text_; }
    QToolButton* closeButton() const { return close_; }

    // Hides the band and forgets its fields, which the user has now seen.
    void dismiss();

    // "Field «Conclusion» was changed on another device; it shows the new text." and the like.
    static QString textFor(const AppLocalizations& l10n, const QStringList& shown, const QStringList& kept,
                           const LabelOf& labelOf);

  signals:
    void dismissed(const QStringList& fields);

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void refresh();
    void restyle();

    LabelOf labelOf_;
    QStringList shown_;
    QStringList kept_;
    QLabel* text_;
    QToolButton* close_;
};

// Marks the losses of `columns` of the document `documentId` seen, off the UI thread (what the band's close
// says). A failure reaches `onError` on the UI thread while `guard` lives.
void markDocumentLossesSeen(QObject* guard, AppDatabase& database, const QString& documentId,
                            const QStringList& columns, std::function<void(std::exception_ptr)> onError);

}  // namespace tobrin
