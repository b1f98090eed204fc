#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace tobrin {

class AppLocalizations;
class FormTextField;
class SpinnerButton;
class TobrinAppBar;

// A text of a page that follows the language: the key, and how the text reaches its widget. The binding
// lives as a child of that widget; retranslateBoundTexts gives every binding under a page the text of its
// key again.
class TextBinding : public QObject {
    Q_OBJECT
  public:
    using Apply = std::function<void(const QString& text)>;

    TextBinding(QObject* owner, QString key, Apply apply);

    const QString& key() const { return key_; }
    void apply(const AppLocalizations& l10n) const;

  private:
    QString key_;
    Apply apply_;
};

// Binds `owner` to `key` and applies the text now, in the language of `l10n`. Returns the text.
QString bindText(QObject* owner, const QString& key, const AppLocalizations& l10n, TextBinding::Apply apply);
// The usual places of a text: a label's text, a form field's label, a button's idle text, a bar's title.
QLabel* bindText(QLabel* label, const QString& key, const AppLocalizations& l10n);
FormTextField* bindLabel(FormTextField* field, const QString& key, const AppLocalizations& l10n);
SpinnerButton* bindText(SpinnerButton* button, const QString& key, const AppLocalizations& l10n);
TobrinAppBar* bindTitle(TobrinAppBar* bar, const QString& key, const AppLocalizations& l10n);

// Gives every bound text under `page` (the page included) its text in the language of `l10n`.
void retranslateBoundTexts(QWidget* page, const AppLocalizations& l10n);

// The localisations in effect at `place`, else the application's (Russian where none is set): for
// pages built before they are placed under the application view.
std::shared_ptr<const AppLocalizations> localizationsAt(const QWidget* place);

}  // namespace tobrin
