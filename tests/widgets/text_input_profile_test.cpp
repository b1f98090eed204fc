/*
 * Checks how a field's key, line count and table lead to a text input profile, which settings each
 * profile gives, and how those settings behave on a real QLineEdit. The path runs from
 * tobrinProfileForField to TobrinTextInputConfig::forProfile and then to applyTo, which puts the
 * settings on the widget. The first tests compare plain values row by row; only the last one
 * builds widgets and sends key events, so it needs a QApplication to exist. Each test makes its
 * own objects, so no order between them matters.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include "core/widgets/text_input_profile.h"

namespace tobrin {
namespace {

using P = TobrinTextInputProfile;

// Some keys fit several rules, so the rows pin the order of the rules too. "location_phone" has a
// word of the address rows and one of the phone rows and must give phone. The ending alone does
// not decide either: "registration_number" is a number, while "article_number" is technical text
// that may hold letters. "vin" and "VIN" give the same profile, so case must not matter there.
TEST(TextInputProfile, ProfileForFieldTakesTheFirstMatchingRule) {
    struct Case {
        const char* key;
        int lines;
        // No value means the table is not known. The bare key "name" depends on it: organization
        // in "companies" and "clients", sentence in "equipment" or with no table.
        std::optional<QString> table;
        P profile;
    };
    const std::optional<QString> none;
    const Case cases[] = {
        {"contact_phone", 1, none, P::phone},
        {"responsible_person_email", 1, none, P::email},
        {"email", 1, none, P::email},
        {"unit_price", 1, none, P::decimal},
        {"stock_quantity", 1, none, P::decimal},
        {"inn", 1, none, P::number},
        {"tax_id", 1, none, P::number},
        {"registration_number", 1, none, P::number},
        {"inspection_location", 1, none, P::address},
        {"address", 1, none, P::address},
        {"vin", 1, none, P::technicalUppercase},
        {"VIN", 1, none, P::technicalUppercase},
        {"article_or_name", 1, none, P::sentence},
        {"article_number", 1, none, P::technical},
        {"chassis_number", 1, none, P::technical},
        {"state_number", 1, none, P::technical},
        {"primary_color", 1, none, P::technical},
        {"serial_code", 1, none, P::technical},  // rule 9 before anything later
        {"location_phone", 1, none, P::phone},   // rule 2 before rule 5
        {"full_name", 1, none, P::name},
        {"responsible_person_name", 1, none, P::name},
        {"employee_name", 1, QStringLiteral("clients"), P::name},
        {"employee_name", 1, none, P::name},
        {"customer_name", 1, QStringLiteral("equipment"), P::sentence},
        {"signer_name", 1, none, P::name},
        {"external_employee_name", 1, none, P::name},
        {"work_order_service_mechanic_name", 1, none, P::name},
        // Names of things keep what was typed: only people's names get capital initials.
        {"operation_name", 2, none, P::sentence},
        {"defect_name", 1, QStringLiteral("defect_templates"), P::sentence},
        {"repair_object_name", 1, none, P::sentence},
        {"company_name", 1, none, P::sentence},
        {"organization_name", 1, QStringLiteral("clients"), P::sentence},
        {"client_name", 1, none, P::sentence},
        {"name", 1, QStringLiteral("companies"), P::organization},
        {"name", 1, QStringLiteral("clients"), P::organization},
        {"name", 1, QStringLiteral("equipment"), P::sentence},
        {"name", 1, none, P::sentence},
        {"comment", 1, none, P::sentence},
        {"conclusion", 3, none, P::sentence},
    };
    for (const Case& c : cases) {
        // The table is part of the message because several rows share the key "name"; without it a
        // failure would not show which of them broke.
        EXPECT_EQ(tobrinProfileForField(QString::fromLatin1(c.key), c.lines, c.table), c.profile)
            << c.key << " in " << c.table.value_or(QStringLiteral("-")).toStdString();
    }
}

// Each row spells out the whole configuration, so a change to one profile cannot slip into another
// unnoticed. Email is the one row where autocorrect and suggestions differ: an address must not be
// rewritten, but it may be offered.
TEST(TextInputProfile, ConfigurationsByProfile) {
    struct Case {
        P profile;
        TextCapitalization caps;
        KeyboardKind keyboard;
        bool autocorrect;
        bool suggestions;
        std::optional<QStringList> hints;
        TextInputAction action;
        // Only the number of formatters is compared. The name profile has one; technicalUppercase
        // has none, so its capitals are asked for through the capitalization setting alone.
        int formatters;
    };
    const std::optional<QStringList> none;
    const Case cases[] = {
        {P::name, TextCapitalization::words, KeyboardKind::personName, true, true, QStringList{"name"},
         TextInputAction::none, 1},
        {P::organization, TextCapitalization::words, KeyboardKind::text, true, true,
         QStringList{"organizationName"}, TextInputAction::none, 0},
        {P::sentence, TextCapitalization::sentences, KeyboardKind::text, true, true, none,
         TextInputAction::none, 0},
        {P::technical, TextCapitalization::none, KeyboardKind::text, false, false, none,
         TextInputAction::none, 0},
        {P::technicalUppercase, TextCapitalization::characters, KeyboardKind::text, false, false, none,
         TextInputAction::none, 0},
        {P::phone, TextCapitalization::none, KeyboardKind::phone, false, false,
         QStringList{"telephoneNumber"}, TextInputAction::none, 0},
        {P::email, TextCapitalization::none, KeyboardKind::emailAddress, false, true, QStringList{"email"},
         TextInputAction::none, 0},
        {P::number, TextCapitalization::none, KeyboardKind::number, false, false, none, TextInputAction::none,
         0},
        {P::decimal, TextCapitalization::none, KeyboardKind::decimalNumber, false, false, none,
         TextInputAction::none, 0},
        {P::address, TextCapitalization::sentences, KeyboardKind::streetAddress, true, true,
         QStringList{"fullStreetAddress"}, TextInputAction::none, 0},
        {P::search, TextCapitalization::sentences, KeyboardKind::text, true, true, none,
         TextInputAction::search, 0},
    };
    for (const Case& c : cases) {
        const auto config = TobrinTextInputConfig::forProfile(c.profile);
        // Adds the profile's number to every failure in this pass of the loop, since the checks
        // below do not name the row.
        SCOPED_TRACE(static_cast<int>(c.profile));
        EXPECT_EQ(config.capitalization, c.caps);
        EXPECT_EQ(config.keyboard, c.keyboard);
        EXPECT_EQ(config.autocorrect, c.autocorrect);
        EXPECT_EQ(config.suggestions, c.suggestions);
        EXPECT_EQ(config.autofillHints, c.hints);
        EXPECT_EQ(config.action, c.action);
        EXPECT_EQ(config.formatters.size(), c.formatters);
    }
}

TEST(TextInputProfile, MultilineAndActionOptions) {
    // The second argument asks for several lines. It changes the keyboard for sentence but not for
    // technical, which keeps the plain text one.
    EXPECT_EQ(TobrinTextInputConfig::forProfile(P::sentence, true).keyboard, KeyboardKind::multiline);
    EXPECT_EQ(TobrinTextInputConfig::forProfile(P::technical, true).keyboard, KeyboardKind::text);
    EXPECT_EQ(TobrinTextInputConfig::forProfile(P::search, false, TextInputAction::next).action,
              TextInputAction::next);
    EXPECT_EQ(TobrinTextInputConfig::forProfile(P::name, false, TextInputAction::done).action,
              TextInputAction::done);
    const auto search = TobrinTextInputConfig::forProfile(P::search);
    // In copyWith, none means "keep what is there": search stays search, while go replaces it.
    EXPECT_EQ(search.copyWith(TextInputAction::none).action, TextInputAction::search);
    EXPECT_EQ(search.copyWith(TextInputAction::go).action, TextInputAction::go);
}

// Only the first letter of a word changes, so "mcDONALD" becomes "McDONALD" and the rest is not
// lowered. A word starts at the beginning of the text or after a space, tab, line break or hyphen;
// a bracket does not start one, so "(ivan" stays.
TEST(CapitalizeWordsTextInputFormatter, CapitalisesWordStartsOnly) {
    const CapitalizeWordsTextInputFormatter formatter;
    struct Case {
        QString in;
        QString out;
    };
    const Case cases[] = {
        {QStringLiteral("anna-maria smith"), QStringLiteral("Anna-Maria Smith")},
        {QStringLiteral("mcDONALD"), QStringLiteral("McDONALD")},
        {QStringLiteral("(ivan"), QStringLiteral("(ivan")},
        {QStringLiteral("иван петрович\tсидоров"), QStringLiteral("Иван Петрович\tСидоров")},
        {QStringLiteral("ivan\npetrov"), QStringLiteral("Ivan\nPetrov")},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        // The same positions go in for each row, even the empty text, where they lie past the end.
        // They must come back as given, without being cut to the length.
        const TextEditingValue in{c.in, 2, 3, 0, 1};
        const TextEditingValue out = formatter.formatEditUpdate({}, in);
        EXPECT_EQ(out.text, c.out);
        // The selection and the composing range stay as they were.
        EXPECT_EQ(out.selectionBase, 2);
        EXPECT_EQ(out.selectionExtent, 3);
        EXPECT_EQ(out.composingStart, 0);
        EXPECT_EQ(out.composingEnd, 1);
    }
}

// Types characters one key event at a time (QTest's key tables know only ASCII).
void typeText(QWidget* field, const QString& text) {
    for (const QChar c : text) {
        // The key code is 0 because the line edit inserts the event's text. sendEvent returns
        // after the field has handled the event, so each letter is formatted before the next
        // arrives and the event can live on the stack.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(field, &release);
    }
}

TEST(TextInputProfile, AppliedFieldFormatsWhatTheUserTypes) {
    QLineEdit amount;
    TobrinTextInputConfig::forProfile(P::decimal).applyTo(&amount);
    // A number field drops nothing: a letter stays for the field's check to refuse.
    QTest::keyClicks(&amount, QStringLiteral("12x,5.0"));
    EXPECT_EQ(amount.text(), QStringLiteral("12x,5.0"));
    // All seven characters are in and the cursor is behind the last one.
    EXPECT_EQ(amount.cursorPosition(), 7);
    // This hint steers an on-screen keyboard and does not filter key events, which is why the "x"
    // above can stay.
    EXPECT_TRUE(amount.inputMethodHints().testFlag(Qt::ImhFormattedNumbersOnly));

    QLineEdit name;
    TobrinTextInputConfig::forProfile(P::name).applyTo(&name);
    typeText(&name, QStringLiteral("анна-мария"));
    // The capitals appear while typing: the "м" after the hyphen is raised as it arrives. If
    // rewriting the text moved the cursor away from the end, the later letters would land in the
    // wrong place.
    EXPECT_EQ(name.text(), QStringLiteral("Анна-Мария"));
    EXPECT_EQ(name.property("tobrinAutofillHints").toStringList(), QStringList{QStringLiteral("name")});

    QLineEdit phone;
    TobrinTextInputConfig::forProfile(P::phone).applyTo(&phone);
    EXPECT_TRUE(phone.inputMethodHints().testFlag(Qt::ImhDialableCharactersOnly));
    // The phone profile has autocorrect and suggestions off; on the widget this shows as the
    // no-prediction hint.
    EXPECT_TRUE(phone.inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
}

}  // namespace
}  // namespace tobrin
