/*
 * Turns the purpose of a text field into concrete Qt settings. A field's storage key is matched to
 * a profile, the profile is expanded into a configuration, and the configuration is applied to a
 * line edit or a plain text edit. Applying writes the input method hints and two dynamic
 * properties to the widget, then connects the formatters, if there are any, to the widget's change
 * signal. Each connection keeps the last shown value in state of its own and passes it to the
 * formatters as the old value of the next edit.
 */
#include "core/widgets/text_input_profile.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>

#include <algorithm>

namespace tobrin {

namespace {

// Other punctuation does not end a word: "anna-maria" becomes "Anna-Maria", but "o'neil" becomes
// "O'neil".
bool isWordBreak(QChar c) {
    return c == u' ' || c == u'\n' || c == u'\t' || c == u'-';
}

Qt::InputMethodHints hintsOf(const TobrinTextInputConfig& config) {
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (config.capitalization) {
        case TextCapitalization::none:
            hints |= Qt::ImhNoAutoUppercase;
            break;
        case TextCapitalization::characters:
            hints |= Qt::ImhPreferUppercase;
            break;
        // Qt has no hint for word or sentence capitals, so both leave the input method's own
        // behaviour alone.
        case TextCapitalization::words:
        case TextCapitalization::sentences:
            break;
    }
    switch (config.keyboard) {
        case KeyboardKind::multiline:
            hints |= Qt::ImhMultiLine;
            break;
        case KeyboardKind::phone:
            hints |= Qt::ImhDialableCharactersOnly;
            break;
        case KeyboardKind::emailAddress:
            hints |= Qt::ImhEmailCharactersOnly;
            break;
        case KeyboardKind::number:
            hints |= Qt::ImhDigitsOnly;
            break;
        case KeyboardKind::decimalNumber:
            hints |= Qt::ImhFormattedNumbersOnly;
            break;
        case KeyboardKind::text:
        case KeyboardKind::personName:
        case KeyboardKind::streetAddress:
            break;
    }
    // Qt has one flag for both settings, so it is set only when both are off. The email profile
    // turns off autocorrect alone and therefore keeps predictive text.
    if (!config.autocorrect && !config.suggestions) {
        hints |= Qt::ImhNoPredictiveText;
    }
    return hints;
}

void storeHints(QWidget* field, const TobrinTextInputConfig& config) {
    field->setInputMethodHints(hintsOf(config));
    // A missing list is stored as an empty one, so the property holds a string list either way.
    field->setProperty("tobrinAutofillHints", config.autofillHints.value_or(QStringList()));
    // The property holds the enum's position (search is 3), so reordering TextInputAction changes
    // what a reader of the property sees.
    field->setProperty("tobrinInputAction", static_cast<int>(config.action));
}

bool endsWith(const QString& key, const char* suffix) {
    return key.endsWith(QLatin1String(suffix));
}

bool equalsAny(const QString& key, std::initializer_list<const char*> values) {
    return std::any_of(values.begin(), values.end(), [&](const char* v) { return key == QLatin1String(v); });
}

bool containsAny(const QString& key, std::initializer_list<const char*> values) {
    return std::any_of(values.begin(), values.end(),
                       [&](const char* v) { return key.contains(QLatin1String(v)); });
}

}  // namespace

// Replaces characters one for one, so the text keeps its length and the selection and composing
// range copied from the new value still fit.
TextEditingValue CapitalizeWordsTextInputFormatter::formatEditUpdate(const TextEditingValue& /*oldValue*/,
                                                                     const TextEditingValue& newValue) const {
    // Writing to this copy detaches it from newValue.text, which stays as typed for the comparison
    // below.
    QString result = newValue.text;
    bool wordStart = true;
    for (QChar& c : result) {
        if (isWordBreak(c)) {
            wordStart = true;
            continue;
        }
        // Any character that is not a break uses up the word start, even one without an upper
        // case: "2nd" stays "2nd".
        if (wordStart) {
            c = c.toUpper();
        }
        wordStart = false;
    }
    if (result == newValue.text) {
        return newValue;
    }
    TextEditingValue out = newValue;
    out.text = result;
    return out;
}

// Starts from the defaults (autocorrect and suggestions on, plain text keyboard, no formatters); a
// case sets only what differs from them.
TobrinTextInputConfig TobrinTextInputConfig::forProfile(TobrinTextInputProfile profile, bool multiline,
                                                        TextInputAction action) {
    TobrinTextInputConfig c;
    switch (profile) {
        case TobrinTextInputProfile::name:
            c.capitalization = TextCapitalization::words;
            c.keyboard = KeyboardKind::personName;
            c.autofillHints = QStringList{QStringLiteral("name")};
            // No other profile has a formatter, so for the others applyTo sets hints and
            // properties but connects nothing.
            c.formatters = {std::make_shared<CapitalizeWordsTextInputFormatter>()};
            break;
        case TobrinTextInputProfile::organization:
            c.capitalization = TextCapitalization::words;
            c.autofillHints = QStringList{QStringLiteral("organizationName")};
            break;
        case TobrinTextInputProfile::sentence:
            c.capitalization = TextCapitalization::sentences;
            c.keyboard = multiline ? KeyboardKind::multiline : KeyboardKind::text;
            break;
        case TobrinTextInputProfile::technical:
            c.autocorrect = false;
            c.suggestions = false;
            break;
        case TobrinTextInputProfile::technicalUppercase:
            c.capitalization = TextCapitalization::characters;
            c.autocorrect = false;
            c.suggestions = false;
            break;
        case TobrinTextInputProfile::phone:
            c.keyboard = KeyboardKind::phone;
            c.autocorrect = false;
            c.suggestions = false;
            c.autofillHints = QStringList{QStringLiteral("telephoneNumber")};
            break;
        case TobrinTextInputProfile::email:
            c.keyboard = KeyboardKind::emailAddress;
            c.autocorrect = false;
            c.autofillHints = QStringList{QStringLiteral("email")};
            break;
        case TobrinTextInputProfile::number:
            c.keyboard = KeyboardKind::number;
            c.autocorrect = false;
            c.suggestions = false;
            break;
        case TobrinTextInputProfile::decimal:
            c.keyboard = KeyboardKind::decimalNumber;
            c.autocorrect = false;
            c.suggestions = false;
            // What was typed stays as typed: the field's owner refuses a text that is not a number.
            break;
        case TobrinTextInputProfile::address:
            c.capitalization = TextCapitalization::sentences;
            c.keyboard = KeyboardKind::streetAddress;
            c.autofillHints = QStringList{QStringLiteral("fullStreetAddress")};
            break;
        case TobrinTextInputProfile::search:
            c.capitalization = TextCapitalization::sentences;
            c.action = TextInputAction::search;
            break;
    }
    // With none, the profile's own action survives: search keeps its search action, while passing
    // done would replace it.
    return c.copyWith(action);
}

// Since none means "keep", an action that is already set cannot be cleared this way.
TobrinTextInputConfig TobrinTextInputConfig::copyWith(TextInputAction newAction) const {
    TobrinTextInputConfig copy = *this;
    if (newAction != TextInputAction::none) {
        copy.action = newAction;
    }
    return copy;
}

// Each formatter receives the output of the one before it but the same old value, so their order
// in the list matters. An empty list returns the new value as it came.
TextEditingValue TobrinTextInputConfig::format(const TextEditingValue& oldValue,
                                               const TextEditingValue& newValue) const {
    TextEditingValue value = newValue;
    for (const auto& formatter : formatters) {
        value = formatter->formatEditUpdate(oldValue, value);
    }
    return value;
}

// Call this once per field: with formatters, a further call adds another connection that runs them
// again.
void TobrinTextInputConfig::applyTo(QLineEdit* field) const {
    storeHints(field, *this);
    if (formatters.isEmpty()) {
        return;
    }
    // The handler cannot change its own captures, so the value that must last from edit to edit
    // sits behind a shared pointer.
    auto previous = std::make_shared<TextEditingValue>(
        TextEditingValue{field->text(), field->cursorPosition(), field->cursorPosition()});
    const TobrinTextInputConfig config = *this;
    // textEdited reports edits by the user but not setText, so the rewrite below does not call
    // this handler again. The configuration is captured by value and need not outlive this call;
    // the field as context ends the connection with the field.
    QObject::connect(field, &QLineEdit::textEdited, field, [field, previous, config](const QString& text) {
        const int cursor = field->cursorPosition();
        const TextEditingValue edited{text, cursor, cursor};
        const TextEditingValue shown = config.format(*previous, edited);
        // setText clears the undo history and moves the cursor to the end, so it runs only when a
        // formatter changed something. Typing "m" into "Anna Lee" before "Lee" gives "Anna mLee"
        // with the cursor at 6; setText of "Anna MLee" moves it to 9, and the next line brings it
        // back to 6.
        if (shown != edited) {
            field->setText(shown.text);
            field->setCursorPosition(shown.selectionExtent);
        }
        *previous = TextEditingValue{field->text(), field->cursorPosition(), field->cursorPosition()};
    });
}

void TobrinTextInputConfig::applyTo(QPlainTextEdit* field) const {
    storeHints(field, *this);
    if (formatters.isEmpty()) {
        return;
    }
    auto previous = std::make_shared<TextEditingValue>(TextEditingValue{field->toPlainText()});
    // textChanged also fires for setPlainText, so without this flag the rewrite below would enter
    // the handler again before it had finished.
    auto busy = std::make_shared<bool>(false);
    const TobrinTextInputConfig config = *this;
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, previous, busy, config] {
        if (*busy) {
            return;
        }
        const QTextCursor cursor = field->textCursor();
        const TextEditingValue edited{field->toPlainText(), cursor.anchor(), cursor.position()};
        const TextEditingValue shown = config.format(*previous, edited);
        if (shown != edited) {
            *busy = true;
            field->setPlainText(shown.text);
            QTextCursor moved = field->textCursor();
            // The anchor goes first, then the position with KeepAnchor, which rebuilds the
            // selection in its direction. Clamping covers a formatter that shortens the text,
            // because QTextCursor refuses a position outside the document.
            moved.setPosition(std::clamp(shown.selectionBase, 0, static_cast<int>(shown.text.size())));
            moved.setPosition(std::clamp(shown.selectionExtent, 0, static_cast<int>(shown.text.size())),
                              QTextCursor::KeepAnchor);
            field->setTextCursor(moved);
            *busy = false;
        }
        *previous = shown;
    });
}

// The first match wins, so the order of the tests is part of the rules: "tax_code" is a number and
// "location_code" an address, although both also contain "code", which is tested later. Moving a
// substring test up can change the profile of existing keys.
TobrinTextInputProfile tobrinProfileForField(const QString& fieldKey, int /*lines*/,
                                             const std::optional<QString>& table) {
    const QString key = fieldKey.toLower();
    using P = TobrinTextInputProfile;
    if (key == u"email" || endsWith(key, "_email")) {
        return P::email;
    }
    if (key == u"phone" || endsWith(key, "_phone")) {
        return P::phone;
    }
    if (key == u"inn" || key.contains(u"tax") || key == u"registration_number") {
        return P::number;
    }
    if (equalsAny(key, {"quantity", "unit_price", "total_price", "labor_hours", "operating_hours",
                        "stock_quantity"})) {
        return P::decimal;
    }
    if (key == u"address" || key.contains(u"location")) {
        return P::address;
    }
    if (key == u"vin") {
        return P::technicalUppercase;
    }
    if (key == u"article_or_name") {
        return P::sentence;
    }
    if (key == u"article_number") {
        return P::technical;
    }
    // These match anywhere in the key, so "serial_number" and "color_name" are both technical.
    if (containsAny(
            key, {"serial", "chassis", "inventory", "state_number", "code", "path", "color", "template"})) {
        return P::technical;
    }
    if (equalsAny(key, {"full_name", "person_name", "signer_name", "contact_person"}) ||
        endsWith(key, "_person_name") || endsWith(key, "_full_name")) {
        return P::name;
    }
    // Only people's names get capital initials: the employee and mechanic names of a document. Other
    // names (operations, parts, materials, clients, companies, repair objects) keep what was typed.
    if (endsWith(key, "employee_name") || endsWith(key, "_mechanic_name")) {
        return P::name;
    }
    // Without a table both comparisons are false and "name" falls through to the sentence profile.
    // The table name is compared as given, while the key was lowered first.
    if (key == u"name" && (table == QStringLiteral("companies") || table == QStringLiteral("clients"))) {
        return P::organization;
    }
    // Unknown keys end here. The search profile is never derived from a key; a caller has to ask
    // for it.
    return P::sentence;
}

}  // namespace tobrin
