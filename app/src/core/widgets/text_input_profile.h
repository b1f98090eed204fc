#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QLineEdit;
class QPlainTextEdit;

namespace tobrin {

// A field's text with its selection and composing range, before or after an edit.
struct TextEditingValue {
    QString text;
    int selectionBase = 0;
    int selectionExtent = 0;
    int composingStart = -1;  // -1: no composing range
    int composingEnd = -1;

    int selectionEnd() const { return std::max(selectionBase, selectionExtent); }
    bool operator==(const TextEditingValue&) const = default;
};

// Turns the value after an edit into the value to show.
class TextInputFormatter {
  public:
    virtual ~TextInputFormatter() = default;
    virtual TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                              const TextEditingValue& newValue) const = 0;
};

// Upper-cases the first character of every word (after a space, line feed, tab or hyphen); nothing is
// lowered.
class CapitalizeWordsTextInputFormatter : public TextInputFormatter {
  public:
    TextEditingValue formatEditUpdate(const TextEditingValue& oldValue,
                                      const TextEditingValue& newValue) const override;
};

enum class TobrinTextInputProfile {
    name,
    organization,
    sentence,
    technical,
    technicalUppercase,
    phone,
    email,
    number,
    decimal,
    address,
    search
};

enum class TextCapitalization { none, words, sentences, characters };
enum class KeyboardKind {
    text,
    multiline,
    personName,
    phone,
    emailAddress,
    number,
    decimalNumber,
    streetAddress
};
enum class TextInputAction { none, next, done, search, go, send };

// The settings of one text field. The first six are hints for the input method; only the formatters
// change the text.
struct TobrinTextInputConfig {
    TextCapitalization capitalization = TextCapitalization::none;
    KeyboardKind keyboard = KeyboardKind::text;
    bool autocorrect = true;
    bool suggestions = true;
    std::optional<QStringList> autofillHints;
    TextInputAction action = TextInputAction::none;
    QList<std::shared_ptr<const TextInputFormatter>> formatters;

    // `multiline` changes only the sentence profile; a given `action` replaces the profile's own.
    static TobrinTextInputConfig forProfile(TobrinTextInputProfile profile, bool multiline = false,
                                            TextInputAction action = TextInputAction::none);
    // The same configuration with `action`, or unchanged for none.
    TobrinTextInputConfig copyWith(TextInputAction newAction) const;

    // Runs the formatters in order over one edit.
    TextEditingValue format(const TextEditingValue& oldValue, const TextEditingValue& newValue) const;

    // Sets up a field: input method hints from the first settings, and the formatters on every edit.
    void applyTo(QLineEdit* field) const;
    void applyTo(QPlainTextEdit* field) const;
};

// The profile of a field from its storage key (the column name), its number of lines and its table.
TobrinTextInputProfile tobrinProfileForField(const QString& fieldKey, int lines = 1,
                                             const std::optional<QString>& table = std::nullopt);

}  // namespace tobrin
