/*
 * Reduces identifiers typed in different ways to keys that can be compared. The functions build on
 * each other: identifierKey drops blanks and case, vehicleMarkKey adds the change of alphabet, and
 * the VIN and plate keys add their own rules on top. A change in a lower step therefore changes
 * the keys above it, and two keys compare rightly only when the same function made both.
 */
#include "features/excel/domain/identifier_keys.h"

#include <QRegularExpression>

namespace tobrin {

namespace {

// The Latin letter (case folded) that a case-folded Cyrillic letter of a plate or VIN looks like in its
// capital form; 0 for none.
char16_t plateLatin(char16_t c) {
    // Only lower-case letters are listed, so the text must be case folded first, as identifierKey
    // leaves it.
    switch (c) {
        case u'а':
            return u'a';
        case u'в':
            return u'b';
        case u'е':
            return u'e';
        case u'к':
            return u'k';
        case u'м':
            return u'm';
        case u'н':
            return u'h';
        case u'о':
            return u'o';
        case u'р':
            return u'p';
        case u'с':
            return u'c';
        case u'т':
            return u't';
        case u'у':
            return u'y';
        case u'х':
            return u'x';
        default:
            return 0;
    }
}

}  // namespace

QString identifierKey(const QString& text) {
    QString key;
    key.reserve(text.size());
    for (const QChar ch : text) {
        if (!ch.isSpace()) {
            key += ch;
        }
    }
    key = std::move(key).toCaseFolded();
    // Done after the case fold, so that a capital Ё is caught as well.
    key.replace(QChar(u'ё'), QChar(u'е'));
    return key;
}

QString innKey(const QString& text) {
    // Hyphens grouping the digits are not part of the INN either.
    QString key = identifierKey(text);
    key.removeIf([](QChar ch) { return ch.category() == QChar::Punctuation_Dash; });
    return key;
}

QString withoutVinPrefix(const QString& text) {
    const QStringView start = QStringView(text).trimmed().left(1);
    // Both the Latin V and the Cyrillic В pass; other texts skip the regular expression.
    if (start.isEmpty() || (start.front().toUpper() != u'V' && start.front().toUpper() != u'В')) {
        return text;
    }
    static const QRegularExpression prefix(QStringLiteral("^\\s*(?:VIN|ВИН)(?:\\s*[:№#.\\-]\\s*|\\s+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The prefix needs a separator or a blank after it, so "VIN: X1" gives "X1" while "VINX1"
    // stays whole.
    if (const QRegularExpressionMatch match = prefix.match(text);
        match.hasMatch() && !QStringView(text).mid(match.capturedLength()).trimmed().isEmpty()) {
        return text.mid(match.capturedLength());
    }
    return text;
}

// «8 (495) 123-45-67 доб. 12» collects 84951234567, stops at the «д» and becomes 74951234567. A
// "+" before the first digit is passed over, since nothing has been collected yet.
QString phoneKey(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar ch : text) {
        if (ch >= u'0' && ch <= u'9') {
            digits += ch;
        } else if (!digits.isEmpty() &&
                   (ch.isLetter() || ch == u'\n' || ch == u',' || ch == u';' || ch == u'+')) {
            break;  // an extension follows the number, or another number does
        }
    }
    if (digits.isEmpty()) {
        return identifierKey(text);
    }
    if (digits.size() == 11 && digits.front() == u'8') {
        digits[0] = QLatin1Char('7');
    } else if (digits.size() == 10) {
        digits.prepend(QLatin1Char('7'));
    }
    return digits;
}

QString vehicleMarkKey(const QString& text) {
    QString key = identifierKey(text);
    for (QChar& ch : key) {
        if (const char16_t latin = plateLatin(ch.unicode())) {
            ch = QChar(latin);
        }
    }
    return key;
}

QString vinKey(const QString& text) {
    // The prefix goes first: once the blanks are removed, "VIN X1" would read "vinx1" and no
    // longer match. A Cyrillic О becomes a Latin o here and so a 0 below.
    QString key = vehicleMarkKey(withoutVinPrefix(text));
    // Hyphens grouping the characters are not part of the VIN either.
    key.removeIf([](QChar ch) { return ch.category() == QChar::Punctuation_Dash; });
    for (QChar& ch : key) {
        if (ch == u'i') {
            ch = QLatin1Char('1');
        } else if (ch == u'o' || ch == u'q') {
            ch = QLatin1Char('0');
        }
    }
    return key;
}

bool vinHasForbiddenLetters(const QString& text) {
    // vinKey would not do, as it has already turned these letters into digits.
    const QString key = vehicleMarkKey(text);
    return key.contains(u'i') || key.contains(u'o') || key.contains(u'q');
}

QString plateKey(const QString& text) {
    QString key = vehicleMarkKey(text);
    // «RUS» in Latin letters, or «РУС» in Cyrillic ones (read as p, y, c).
    for (const QLatin1StringView country : {QLatin1StringView("rus"), QLatin1StringView("pyc")}) {
        // The key must be longer than the mark, so a text of nothing but "RUS" does not become
        // empty.
        if (key.size() > country.size() && key.endsWith(country)) {
            key.chop(country.size());
            break;
        }
    }
    return key;
}

}  // namespace tobrin
