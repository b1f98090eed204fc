/*
 * Ties a widget's text to its key through a small child object, so that a page can be put into
 * another language without being rebuilt. Binding applies the text at once; retranslating finds
 * the bindings under a page and runs them again.
 */
#include "core/l10n/text_binding.h"

#include <QLabel>
#include <QWidget>

#include "core/l10n/app_localizations.h"
#include "core/widgets/tobrin_app_bar.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/spinner_button.h"

namespace tobrin {

TextBinding::TextBinding(QObject* owner, QString key, Apply apply)
    : QObject(owner), key_(std::move(key)), apply_(std::move(apply)) {}

void TextBinding::apply(const AppLocalizations& l10n) const {
    if (apply_) {
        apply_(l10n.text(key_));
    }
}

// The owner deletes the binding as its QObject child. Binding the same owner again adds a second
// binding beside the first; it does not replace it.
QString bindText(QObject* owner, const QString& key, const AppLocalizations& l10n, TextBinding::Apply apply) {
    const auto* binding = new TextBinding(owner, key, std::move(apply));
    binding->apply(l10n);
    return l10n.text(key);
}

QLabel* bindText(QLabel* label, const QString& key, const AppLocalizations& l10n) {
    // Capturing the raw pointer is sound because the binding is a child of the label and dies with
    // it.
    bindText(label, key, l10n, [label](const QString& text) { label->setText(text); });
    return label;
}

FormTextField* bindLabel(FormTextField* field, const QString& key, const AppLocalizations& l10n) {
    bindText(field, key, l10n, [field](const QString& text) { field->setLabel(text); });
    return field;
}

SpinnerButton* bindText(SpinnerButton* button, const QString& key, const AppLocalizations& l10n) {
    bindText(button, key, l10n, [button](const QString& text) { button->setIdleText(text); });
    return button;
}

TobrinAppBar* bindTitle(TobrinAppBar* bar, const QString& key, const AppLocalizations& l10n) {
    bindText(bar, key, l10n, [bar](const QString& text) { bar->setTitle(text); });
    return bar;
}

void retranslateBoundTexts(QWidget* page, const AppLocalizations& l10n) {
    // The search is recursive and starts with the page's own children, which covers bindings owned
    // by the page itself. The list holds raw pointers, so an apply function must not delete other
    // bindings.
    for (const TextBinding* binding : page->findChildren<TextBinding*>()) {
        binding->apply(l10n);
    }
}

// Never returns null, unlike `find`.
std::shared_ptr<const AppLocalizations> localizationsAt(const QWidget* place) {
    std::shared_ptr<const AppLocalizations> found = place != nullptr ? AppLocalizations::find(place) : nullptr;
    return found != nullptr ? found : AppLocalizations::currentOrDefault();
}

}  // namespace tobrin
