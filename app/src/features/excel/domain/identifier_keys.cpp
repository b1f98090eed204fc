#include "features/excel/domain/identifier_keys.h"

namespace tobrin {

namespace {

// The Latin letter (case folded) that a case-folded Cyrillic letter of a plate or VIN looks like in its
// capital form; 0 for none.
char16_t plateLatin(char16_t c) {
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
    key.replace(QChar(u'ё'), QChar(u'е'));
    return key;
}

QString innKey(const QString& text) {
    return identifierKey(text);
}

QString phoneKey(const QString& text) {
    QString digits;
    digits.reserve(text.size());
    for (const QChar ch : text) {
        if (ch >= u'0' && ch <= u'9') {
            digits += ch;
        }
    }
    if (digits.isEmpty()) {
        return identifierKey(text);
    }
    if (digits.size() == 11 && digits.front() == u'8') {
        digits[0] = QLatin1Char('7');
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

}  // namespace tobrin
