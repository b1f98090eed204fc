#include "features/excel/data/excel_validation_service.h"

#include <QChar>
#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

#include "features/excel/data/excel_schema.h"
#include "features/excel/domain/identifier_keys.h"

namespace tobrin {

namespace {

const QString kOrganization = QStringLiteral("organization");
const QString kPrivatePerson = QStringLiteral("private_person");
// The columns that identify a record or reach a person: a digit of them must be the one typed.
const QStringList kIdentifierKeys = {QStringLiteral("inn"),           QStringLiteral("client_inn"),
                                     QStringLiteral("phone"),         QStringLiteral("vin"),
                                     QStringLiteral("chassis_number"), QStringLiteral("serial_number")};
constexpr qsizetype kListedExtraColumns = 20;

bool isEmptyValue(const ExcelRowValues& values, QStringView key) {
    return values.text(key).isEmpty();
}

QString firstNotEmpty(const ExcelRowValues& values, std::initializer_list<QStringView> keys) {
    for (QStringView key : keys) {
        const QString value = values.text(key).trimmed();
        if (!value.isEmpty()) {
            return value;
        }
    }
    return {};
}

std::optional<QString> boolString(const QString& text) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    for (const char* yes : {"true", "1", "yes", "да"}) {
        if (text == QString::fromUtf8(yes)) {
            return QStringLiteral("true");
        }
    }
    for (const char* no : {"false", "0", "no", "нет"}) {
        if (text == QString::fromUtf8(no)) {
            return QStringLiteral("false");
        }
    }
    return text;
}

// The whole text matches ^[^@\s]+@[^@\s]+\.[^@\s]+$: one at sign with text before it, no white space,
// and a dot after the at sign with text on both sides of it.
bool plausibleEmail(QStringView mail) {
    qsizetype at = -1;
    for (qsizetype i = 0; i < mail.size(); ++i) {
        const char16_t c = mail[i].unicode();
        if (c == u' ' || (c >= u'\t' && c <= u'\r')) {
            return false;
        }
        if (c == u'@') {
            if (at >= 0) {
                return false;
            }
            at = i;
        }
    }
    if (at < 1) {
        return false;
    }
    const QStringView domain = mail.mid(at + 1);
    const qsizetype dot = domain.indexOf(u'.', 1);
    return dot > 0 && dot < domain.size() - 1;
}

bool plausibleInn(const QString& inn) {
    const QString digits = innKey(inn);
    return (digits.size() == 10 || digits.size() == 12) &&
           std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// The words by which a legend row says what a column holds, case folded; the column's key counts too.
const QHash<QString, QStringList>& describingWords() {
    static const QHash<QString, QStringList> words = {
        {QStringLiteral("client_type"), {"тип", "вид", "type"}},
        {QStringLiteral("organization_name"), {"наименование", "название", "организаци", "company"}},
        {QStringLiteral("full_name"), {"фио", "ф.и.о", "фамилия", "имя", "full name"}},
        {QStringLiteral("inn"), {"инн", "inn", "идентификационн"}},
        {QStringLiteral("client_inn"), {"инн", "inn", "идентификационн"}},
        {QStringLiteral("phone"), {"телефон", "тел.", "phone"}},
        {QStringLiteral("email"), {"почт", "e-mail", "email"}},
        {QStringLiteral("contact_person"), {"контакт", "contact"}},
        {QStringLiteral("comment"), {"комментари", "примечани", "comment", "note"}},
        {QStringLiteral("name"), {"наименование", "название", "имя", "name"}},
        {QStringLiteral("client_name"), {"клиент", "владел", "заказчик", "client"}},
        {QStringLiteral("contact_position"), {"должност", "position"}},
        {QStringLiteral("address"), {"адрес", "address"}},
        {QStringLiteral("registration_number"), {"огрн", "регистрац", "registration"}},
        {QStringLiteral("equipment_type"), {"тип", "вид", "type"}},
        {QStringLiteral("brand"), {"марка", "производител", "brand", "make"}},
        {QStringLiteral("model"), {"модель", "model"}},
        {QStringLiteral("vin"), {"vin", "вин"}},
        {QStringLiteral("chassis_number"), {"шасси", "рам", "chassis"}},
        {QStringLiteral("serial_number"), {"заводск", "серийн", "serial"}},
        {QStringLiteral("state_number"), {"госномер", "гос. номер", "гос номер", "государственн", "номерной знак", "plate"}},
        {QStringLiteral("inventory_number"), {"инвентарн", "inventory"}},
        {QStringLiteral("operating_hours"), {"моточас", "наработк", "hours"}},
        {QStringLiteral("category"), {"категори", "category"}},
        {QStringLiteral("defect_name"), {"дефект", "наименование", "название", "defect"}},
        {QStringLiteral("defect_description"), {"описание", "description"}},
        {QStringLiteral("default_recommendation"), {"рекомендац", "recommendation"}},
        {QStringLiteral("severity"), {"критичност", "важност", "severity"}},
        {QStringLiteral("object_group"), {"групп", "group"}},
        {QStringLiteral("is_active"), {"активн", "active"}},
    };
    return words;
}

// Whether `folded` holds `word` at the start of one of its words; a short whole word («тип», «вид», "name")
// only as that word, so «Видеорегистратор» holds no «вид».
bool holdsWord(const QString& folded, const QString& word) {
    static const QSet<QString> wholeWords = {"тип",  "вид",  "имя",  "фио", "инн", "вин",  "type",
                                             "name", "make", "note", "inn", "vin", "hours"};
    const bool whole = wholeWords.contains(word);
    for (qsizetype at = folded.indexOf(word); at >= 0; at = folded.indexOf(word, at + 1)) {
        if (at > 0 && folded[at - 1].isLetterOrNumber()) {
            continue;
        }
        const qsizetype end = at + word.size();
        if (whole && end < folded.size() && folded[end].isLetterOrNumber()) {
            continue;
        }
        return true;
    }
    return false;
}

// Whether a cell carries a value rather than describing its column: a label followed by what it labels
// («юр. адрес: Москва», «Инвентарный № 45»), a number of five digits or more (a phone, an INN), an e-mail.
bool carriesValue(QStringView text) {
    int digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        if (ch.isDigit()) {
            ++digits;
        } else if (ch == u'@') {
            return true;
        } else if (ch == u':' || ch == u'№') {
            const QStringView after = text.mid(i + 1).trimmed();
            if (!after.isEmpty()) {
                return true;
            }
        }
    }
    return digits >= 5;
}

// Every white space taken out.
QString withoutBlanks(QString text) {
    text.removeIf([](QChar ch) { return ch.isSpace(); });
    return text;
}

// A VIN as it is stored: a "VIN" (or «ВИН») written before it, and its blanks and hyphens, taken out.
QString normalizedVin(const QString& typed) {
    const QString text = withoutVinPrefix(typed.trimmed());
    QString out;
    out.reserve(text.size());
    for (const QChar ch : text) {
        if (!ch.isSpace() && ch.category() != QChar::Punctuation_Dash) {
            out += ch;
        }
    }
    return out;
}

// An INN without the blanks and hyphens that group its digits.
QString normalizedInn(const QString& typed) {
    QString out = withoutBlanks(typed);
    out.removeIf([](QChar ch) { return ch.category() == QChar::Punctuation_Dash; });
    return out;
}

bool allDigits(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// Whether the check digits of an INN of 10 or 12 digits agree with the digits before them.
bool innCheckDigitsAgree(QStringView inn) {
    const auto check = [&](std::initializer_list<int> weights, qsizetype at) {
        int sum = 0;
        qsizetype i = 0;
        for (const int weight : weights) {
            sum += weight * inn[i++].digitValue();
        }
        return sum % 11 % 10 == inn[at].digitValue();
    };
    if (!allDigits(inn)) {
        return false;
    }
    if (inn.size() == 10) {
        return check({2, 4, 10, 3, 5, 9, 4, 6, 8}, 9);
    }
    return inn.size() == 12 && check({7, 2, 4, 10, 3, 5, 9, 4, 6, 8}, 10) &&
           check({3, 7, 2, 4, 10, 3, 5, 9, 4, 6, 8}, 11);
}

// The INN of a cell that holds it with its label or its KPP, as bank statements write them («ИНН
// 7701000020», «7701000038/770101001», «ИНН: 7701000062, КПП: 770101001»): the one number of 10 or 12
// digits, when all else in the cell is those labels, numbers of 9 digits (a KPP) and separators; else none.
QString labelledInn(const QString& typed) {
    static const QRegularExpression part(QStringLiteral("(\\d+)|(ИНН|INN|КПП|KPP)|([\\s:/,;.№#\\-]+)|(.)"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString found;
    for (auto it = part.globalMatch(typed); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(4) > 0) {
            return {};  // a word or sign that is no label: not plainly an INN
        }
        const qsizetype digits = match.capturedLength(1);
        if (digits == 10 || digits == 12) {
            if (!found.isEmpty()) {
                return {};  // two INNs: which one is meant is not plain
            }
            found = match.captured(1);
        } else if (digits > 0 && digits != 9) {
            return {};
        }
    }
    return found;
}

// The INN a cell holds as the import reads it: without blanks and hyphens; with the leading zero that a
// spreadsheet drops from a number (9 or 11 digits whose check digits agree once it is back); out of its
// label or KPP. Anything else as it is, which validation then refuses.
QString readInn(const QString& typed) {
    QString inn = normalizedInn(typed);
    if (inn.isEmpty() || plausibleInn(inn)) {
        return inn;
    }
    if ((inn.size() == 9 || inn.size() == 11) && allDigits(inn) &&
        innCheckDigitsAgree(QLatin1Char('0') + inn)) {
        return QLatin1Char('0') + inn;
    }
    if (const QString labelled = labelledInn(typed); !labelled.isEmpty()) {
        return labelled;
    }
    return inn;
}

// An identifier column's trimmed text in the form the import stores it (see normalize); another column's as
// it is.
QString normalizedIdentifier(QStringView key, QString value) {
    if (key == u"inn" || key == u"client_inn") {
        return readInn(value);
    }
    if (key == u"vin") {
        return normalizedVin(value);
    }
    if (key == u"phone" && value.contains(QLatin1Char('\n'))) {
        // Numbers on lines of their own stay on them: the first is the one looked up.
        QStringList lines = value.split(QLatin1Char('\n'));
        for (QString& line : lines) {
            line = std::move(line).simplified();
        }
        lines.removeAll(QString());
        return lines.join(QLatin1Char('\n'));
    }
    if (key == u"phone" || key == u"chassis_number" || key == u"serial_number" || key == u"state_number" ||
        key == u"inventory_number") {
        return std::move(value).simplified();
    }
    return value;
}

constexpr qsizetype kVinLength = 17;
constexpr qsizetype kLongestDescription = 120;

void softChecks(ExcelDataType type, const ExcelRowValues& values, QStringList& messages) {
    const QString mail = values.text(u"email");
    if (!mail.isEmpty() && !plausibleEmail(mail)) {
        messages.append(QStringLiteral("Email format looks unusual"));
    }
    const QString phone = values.text(u"phone");
    if (!phone.isEmpty()) {
        const auto digits = std::count_if(phone.begin(), phone.end(), [](QChar ch) {
            return ch >= QLatin1Char('0') && ch <= QLatin1Char('9');
        });
        if (digits < 5) {
            messages.append(QStringLiteral("Phone format looks unusual"));
        }
    }
    if (type == ExcelDataType::equipment) {
        bool identified = false;
        for (QStringView key : {u"brand", u"model", u"vin", u"chassis_number", u"serial_number"}) {
            identified = identified || !values.text(key).trimmed().isEmpty();
        }
        if (!identified) {
            messages.append(QStringLiteral("Equipment has no brand, model, VIN, chassis or serial"));
        }
        // A VIN never holds I, O or Q: such a letter is a misread 1 or 0 (the duplicate search reads it so).
        if (const QString vin = values.text(u"vin"); vinHasForbiddenLetters(vin)) {
            messages.append(
                QStringLiteral("VIN %1 holds I, O or Q, which a VIN never does: check the digits").arg(vin));
        }
    }
}

// The Latin letter a Cyrillic or Greek small letter looks like in the usual fonts; 0 for none.
char16_t latinLookAlike(char16_t c) {
    switch (c) {
        case u'а':
        case u'α':
            return u'a';
        case u'с':
        case u'ϲ':
            return u'c';
        case u'ԁ':
            return u'd';
        case u'е':
        case u'ε':
            return u'e';
        case u'һ':
            return u'h';
        case u'і':
        case u'ι':
            return u'i';
        case u'ј':
            return u'j';
        case u'к':
        case u'κ':
            return u'k';
        case u'о':
        case u'ο':
            return u'o';
        case u'р':
        case u'ρ':
            return u'p';
        case u'ԛ':
            return u'q';
        case u'ѕ':
            return u's';
        case u'у':
            return u'y';
        case u'ν':
            return u'v';
        case u'ԝ':
            return u'w';
        case u'х':
        case u'χ':
            return u'x';
        default:
            return 0;
    }
}

QString lookAlikeMessage(const LookAlikeHeader& header) {
    QStringList letters;
    for (qsizetype i = 0; i < header.positions.size(); ++i) {
        letters.append(QStringLiteral("%1 «%2»").arg(header.positions[i]).arg(header.letters[i]));
    }
    if (letters.size() == 1) {
        const QString script = header.letters[0].script() == QChar::Script_Greek ? QStringLiteral("Greek")
                                                                                 : QStringLiteral("Cyrillic");
        return QStringLiteral("Column %1 is not %2: its letter %3 is %4; type it in Latin letters")
            .arg(header.header, header.column, letters[0], script);
    }
    return QStringLiteral("Column %1 is not %2: its letters %3 are not Latin; type them in Latin letters")
        .arg(header.header, header.column, letters.join(QStringLiteral(", ")));
}

// Whether a data row names the columns again, as the header of a second table stacked under the first
// does: two of its cells at least, and half of its filled ones, hold a column's key. Then, for each key of
// the row, the index of the key under which the cell stands that now holds its value (-1: no cell does);
// else none. Most cells are told apart by their first letter and length, so a row costs little.
std::optional<std::vector<int>> columnsNamedAgain(const ExcelRowValues& cells,
                                                  const QStringList& schemaKeys) {
    const QStringList& keys = cells.keys();
    int filled = 0;
    int named = 0;
    for (const QString& value : cells.values()) {
        if (value.isEmpty()) {
            continue;
        }
        ++filled;
        const char16_t first = value.front().unicode();
        if (value.size() >= 3 && value.size() <= 24 && first >= u'a' && first <= u'z' &&
            schemaKeys.contains(value.trimmed())) {
            ++named;
        }
    }
    if (named < 2 || named * 2 < filled) {
        return std::nullopt;
    }
    std::vector<int> from(static_cast<std::size_t>(keys.size()), -1);
    const std::vector<QString>& values = cells.values();
    for (qsizetype column = 0; column < keys.size(); ++column) {
        const qsizetype key = keys.indexOf(values[static_cast<std::size_t>(column)].trimmed());
        if (key >= 0) {
            from[static_cast<std::size_t>(key)] = static_cast<int>(column);
        }
    }
    return from;
}

}  // namespace

std::optional<LookAlikeHeader> ExcelValidationService::lookAlike(ExcelDataType type, const QString& header) {
    constexpr qsizetype kLongestKey = 64;
    if (header.size() > kLongestKey) {
        return std::nullopt;
    }
    LookAlikeHeader found;
    QString latin = header;
    for (qsizetype i = 0; i < latin.size(); ++i) {
        if (const char16_t to = latinLookAlike(latin[i].unicode())) {
            found.positions.append(static_cast<int>(i + 1));
            found.letters += latin[i];
            latin[i] = QChar(to);
        }
    }
    if (found.positions.isEmpty()) {
        return std::nullopt;
    }
    for (const ExcelColumnDefinition& column : ExcelSchema::columns(type)) {
        if (column.keyText() == latin) {
            found.header = header;
            found.column = latin;
            return found;
        }
    }
    return std::nullopt;
}

QString ExcelValidationService::normalizedValue(QStringView key, const QString& text) {
    return normalizedIdentifier(key, text.trimmed());
}

ExcelRowValues ExcelValidationService::normalize(ExcelDataType type, const ExcelRowValues& raw) {
    return normalize(type, ExcelRowValues(raw));
}

ExcelRowValues ExcelValidationService::normalize(ExcelDataType type, ExcelRowValues&& raw) {
    ExcelRowValues values = std::move(raw);
    for (QString& value : values.values()) {
        value = std::move(value).trimmed();
    }
    const QStringList& keys = values.keys();
    if (std::any_of(keys.begin(), keys.end(), [](const QString& key) { return key.trimmed() != key; })) {
        // Keys that differed only by blanks around them become one, the later value winning.
        ExcelRowValues trimmed;
        for (const auto& [key, value] : values.entries()) {
            trimmed.set(key.trimmed(), value);
        }
        values = std::move(trimmed);
    }
    // Identifiers in one form, so that what is stored is found by an exact search and an update never
    // writes a spaced form over the clean one.
    for (qsizetype k = 0; k < values.keys().size(); ++k) {
        const QString& key = values.keys().at(k);
        QString& value = values.values()[static_cast<std::size_t>(k)];
        if (value.isEmpty() || (key == QLatin1String("vin") && type != ExcelDataType::equipment)) {
            continue;
        }
        value = normalizedIdentifier(key, std::move(value));
    }
    if (type == ExcelDataType::clients) {
        QString clientType = values.text(u"client_type").toLower();
        if (clientType.isEmpty() || clientType == QLatin1String("company")) {
            clientType = kOrganization;
        }
        values.set(QStringLiteral("client_type"), clientType);
        const QString legacyName = firstNotEmpty(values, {u"name", u"client_name"});
        if (isEmptyValue(values, u"organization_name") && clientType == kOrganization) {
            values.set(QStringLiteral("organization_name"), legacyName);
        }
        // "person" is the short word for a private person, with or without a full name.
        if (clientType == QLatin1String("person")) {
            clientType = kPrivatePerson;
            values.set(QStringLiteral("client_type"), clientType);
        }
        if (isEmptyValue(values, u"full_name") && clientType == kPrivatePerson) {
            values.set(QStringLiteral("full_name"), legacyName);
        }
        if (clientType == kPrivatePerson) {
            values.set(QStringLiteral("name"), values.text(u"full_name"));
            values.set(QStringLiteral("inn"), QString());
        } else {
            values.set(QStringLiteral("name"), values.value(u"organization_name").value_or(legacyName));
        }
    } else if (type == ExcelDataType::defectTemplates) {
        if (isEmptyValue(values, u"category")) {
            values.set(QStringLiteral("category"), QStringLiteral("other"));
        }
        const QString severity = values.text(u"severity").toLower();
        values.set(QStringLiteral("severity"), severity.isEmpty() ? QStringLiteral("medium") : severity);
        values.set(QStringLiteral("is_active"),
                   boolString(values.text(u"is_active").toLower()).value_or(QStringLiteral("true")));
    }
    return values;
}

ExcelValidationService::LegendCells ExcelValidationService::legendCells(const ExcelRowValues& values) {
    LegendCells cells;
    const QHash<QString, QStringList>& words = describingWords();
    for (qsizetype k = 0; k < values.keys().size(); ++k) {
        const QString& key = values.keys().at(k);
        const QString text = values.text(key).trimmed();
        if (text.isEmpty()) {
            continue;
        }
        ++cells.filled;
        // What describes a column is a few words, not a paragraph, and no value under a label.
        if (text.size() > kLongestDescription) {
            continue;
        }
        if (carriesValue(text)) {
            ++cells.values;
            continue;
        }
        const QString folded = text.toCaseFolded();
        QStringList own = words.value(key);
        own.append(key);
        own.append(QString(key).replace(QLatin1Char('_'), QLatin1Char(' ')));
        if (std::any_of(own.begin(), own.end(),
                        [&](const QString& word) { return holdsWord(folded, word); })) {
            ++cells.describing;
        }
    }
    return cells;
}

bool ExcelValidationService::isLegend(ExcelDataType type, const ExcelRowValues& values) {
    const LegendCells cells = legendCells(values);
    if (!cells.shape()) {
        return false;
    }
    // A row that holds a record's values is one, unless every filled cell only describes its column.
    return cells.describing == cells.filled || !holdsRecord(type, values);
}

bool ExcelValidationService::holdsRecord(ExcelDataType type, const ExcelRowValues& values) {
    const auto columns = ExcelSchema::columns(type);
    ExcelRowValues cells = values;
    for (const ExcelColumnDefinition& column : columns) {
        const QString key = column.keyText();
        if (const std::optional<QString> value = cells.value(key);
            value && value->trimmed() == ExcelSchema::hint(column)) {
            cells.set(key, QString());
        }
    }
    if (cells.allEmpty()) {
        return false;
    }
    // An INN has 12 digits at most, with a few blanks grouping them: a longer text is none, whatever
    // else the row holds (a paragraph in the column is not read through again).
    constexpr qsizetype kLongestInn = 32;
    if (cells.text(u"inn").trimmed().size() > kLongestInn) {
        return false;
    }
    const ExcelRowValues normalized = normalize(type, ExcelRowValues(cells));
    // A record may fail on one column that a person can correct (a type written in other words, an INN a
    // digit off): the sheet is a list all the same, and the row says its error.
    constexpr qsizetype kLongestFixableValue = 40;
    int fixable = 0;
    for (const ExcelColumnDefinition& column : columns) {
        const QString key = column.keyText();
        const QString value = normalized.text(key);
        if (column.required && value.isEmpty()) {
            return false;
        }
        if (!value.isEmpty() && key != QLatin1String("severity") && !column.allows(value.toLower())) {
            if (value.size() > kLongestFixableValue) {
                return false;
            }
            ++fixable;
        }
    }
    if (const QString inn = normalized.text(u"inn"); !inn.isEmpty() && !plausibleInn(inn)) {
        const auto digits = std::count_if(inn.begin(), inn.end(), [](QChar c) { return c.isDigit(); });
        if (digits < 8 || digits > 14) {
            return false;
        }
        ++fixable;
    }
    if (fixable > 1) {
        return false;
    }
    if (type == ExcelDataType::clients) {
        const bool privatePerson = normalized.text(u"client_type") == kPrivatePerson;
        if (normalized.text(privatePerson ? u"full_name" : u"organization_name").trimmed().isEmpty()) {
            return false;
        }
    }
    return true;
}

bool ExcelValidationService::isRecord(ExcelDataType type, const ExcelRowValues& values) {
    if (!holdsRecord(type, values)) {
        return false;
    }
    // Last, as it reads every cell: a row that passes every check may still only describe the columns.
    const LegendCells cells = legendCells(values);
    return !(cells.shape() && cells.describing == cells.filled);
}

ExcelImportPreview ExcelValidationService::validate(DuplicateMode duplicateMode, const QString& fileName,
                                                    const QString& filePath, XlsxSheetRows sheet,
                                                    ExcelDataType type) const {
    ExcelImportPreview preview;
    preview.type = type;
    preview.filePath = filePath;
    preview.fileName = fileName;
    preview.headers = sheet.headers;
    preview.duplicateMode = duplicateMode;
    preview.sheetName = sheet.sheetName;
    preview.sheetChoice = sheet.sheetChoice;
    preview.headerRow = sheet.headerRow;
    preview.tiedHeaderRow = sheet.tiedHeaderRow;
    preview.headerLastRow = sheet.headerLastRow;
    for (const XlsxDataSheet& data : sheet.dataSheets) {
        preview.dataSheets.emplace_back(data.name, data.records);
    }
    preview.hiddenSheets = sheet.hiddenSheets;
    preview.passedOverSheet = sheet.passedOverSheet;
    // A sheet whose first rows hold no record is no list: the reading stopped there, and nothing of it
    // is shown as rows.
    if (sheet.notAList) {
        preview.fatalError =
            sheet.nonRecordsFrom > 0
                // Records first, then a mass of rows that hold none: the sheet is judged by its rows.
                ? QStringLiteral(
                      "The sheet «%1» is not a list to import: from row %2 on, %3 rows in a row hold "
                      "no record that can be imported")
                      .arg(sheet.sheetName)
                      .arg(sheet.nonRecordsFrom)
                      .arg(sheet.nonRecordRun)
                : QStringLiteral(
                      "The sheet «%1» is not a list to import: none of its first %2 rows holds a "
                      "record that can be imported")
                      .arg(sheet.sheetName)
                      .arg(sheet.rowsJudged);
        return preview;
    }

    const auto columns = ExcelSchema::columns(type);
    // The headers count only when the sheet has a data row.
    const QStringList headers = sheet.rows.empty() ? QStringList() : sheet.headers;
    QStringList missing;
    QStringList schemaKeys;
    for (const ExcelColumnDefinition& column : columns) {
        schemaKeys.append(column.keyText());
        if (column.required && !headers.contains(column.keyText())) {
            missing.append(column.keyText());
        }
    }
    if (!missing.isEmpty()) {
        preview.fatalError =
            QStringLiteral("Missing required columns: ") + missing.join(QStringLiteral(", "));
        return preview;
    }
    QStringList extra;
    for (const QString& header : headers) {
        if (!schemaKeys.contains(header)) {
            extra.append(header);
        }
    }
    std::sort(extra.begin(), extra.end());
    // A header that only looks like a column (a letter from another script typed in it) says which
    // letter differs: the column it names looks the same as the one it is not.
    QStringList lookAlikeMessages;
    for (const QString& header : std::as_const(extra)) {
        if (std::optional<LookAlikeHeader> found = lookAlike(type, header)) {
            lookAlikeMessages.append(lookAlikeMessage(*found));
            preview.lookAlikeHeaders.push_back(std::move(*found));
        }
    }
    // One text shared by every row; a sheet may declare thousands of columns, so the list is cut.
    QString extraMessage;
    if (!extra.isEmpty()) {
        extraMessage = QStringLiteral("Extra columns ignored: ") +
                       QStringList(extra.mid(0, kListedExtraColumns)).join(QStringLiteral(", "));
        if (extra.size() > kListedExtraColumns) {
            extraMessage += QStringLiteral(" and %1 more").arg(extra.size() - kListedExtraColumns);
        }
    }
    std::vector<QString> hints;
    for (const ExcelColumnDefinition& column : columns) {
        hints.push_back(ExcelSchema::hint(column));
    }

    preview.rows.reserve(sheet.rows.size());
    constexpr qsizetype kLegendRows = 3;
    bool atTop = true;
    // A row that names the columns again (a second table stacked under the first): the rows under it are
    // read by its names. `slotFrom` says, for each key, the key whose cell now holds its value (-1: none).
    std::vector<int> slotFrom;
    // Whether every row fails on one column alone, which then.
    bool oneColumn = true;
    QString failingColumn;
    // Each row is taken from the front of the sheet's, which gives its memory back as it goes.
    for (; !sheet.rows.empty(); sheet.rows.pop_front()) {
        XlsxDataRow& source = sheet.rows.front();
        // A cell that still holds its column's hint (the template's second row, typed over in part) is
        // empty; a row left with nothing is no row.
        ExcelRowValues cells = std::move(source.values);
        bool hinted = false;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const QString key = columns[c].keyText();
            if (const std::optional<QString> value = cells.value(key)) {
                if (value->trimmed() == hints[c]) {
                    cells.set(key, QString());
                    hinted = true;
                }
            }
        }
        if (hinted && cells.allEmpty()) {
            continue;
        }
        if (std::optional<std::vector<int>> named = columnsNamedAgain(cells, schemaKeys)) {
            slotFrom = std::move(*named);
            preview.repeatedHeaderRows.append(source.rowNumber);
            continue;
        }
        if (!slotFrom.empty()) {
            std::vector<QString> moved(slotFrom.size());
            for (std::size_t k = 0; k < slotFrom.size(); ++k) {
                if (slotFrom[k] >= 0) {
                    moved[k] = cells.values()[static_cast<std::size_t>(slotFrom[k])];
                }
            }
            cells = ExcelRowValues(cells.keys(), std::move(moved));
        }
        // Rows at the top that describe the columns (a legend under the keys) are no records.
        if (atTop) {
            if (preview.legendRows.size() < kLegendRows && isLegend(type, cells)) {
                preview.legendRows.append(source.rowNumber);
                continue;
            }
            atTop = false;
        }
        const QString typedVin = cells.text(u"vin").trimmed();
        ExcelImportRow row;
        row.rowNumber = source.rowNumber;
        QStringList leftEmpty;
        for (const char* key : {"client_type", "category", "severity", "is_active"}) {
            const QString k = QString::fromLatin1(key);
            if (cells.text(k).trimmed().isEmpty()) {
                leftEmpty.append(k);
            }
        }
        const QString typedInn = cells.text(u"inn").trimmed();
        row.values = normalize(type, std::move(cells));
        for (const QString& k : std::as_const(leftEmpty)) {
            if (!row.values.text(k).isEmpty()) {
                row.filledByDefault.append(k);
            }
        }
        bool error = false;
        QStringList errorColumns;  // the columns of the errors found
        if (!extraMessage.isEmpty()) {
            row.messages.append(extraMessage);
        }
        row.messages.append(lookAlikeMessages);
        for (const ExcelColumnDefinition& column : columns) {
            const QString key = column.keyText();
            const QString value = row.values.text(key);
            if (column.required && value.isEmpty()) {
                row.messages.append(QStringLiteral("Required value is empty: ") + key);
                error = true;
                errorColumns.append(key);
            }
            if (!value.isEmpty() && !column.allows(value.toLower())) {
                if (key == QLatin1String("severity")) {
                    row.messages.append(QStringLiteral("Unknown severity, medium will be used"));
                    row.values.set(key, QStringLiteral("medium"));
                } else {
                    row.messages.append(QStringLiteral("Invalid value for ") + key + QStringLiteral(": ") +
                                        value);
                    error = true;
                    errorColumns.append(key);
                }
            }
        }
        // An identifier typed as a long number that the file keeps with an exponent: its last digits
        // are zeros no one typed, so the row is not stored with them.
        for (const QString& key : std::as_const(source.lostDigits)) {
            if (kIdentifierKeys.contains(key) && !row.values.text(key).isEmpty()) {
                row.messages.append(
                    QStringLiteral("Number stored in exponent notation: check the digits (%1)").arg(key));
                error = true;
                errorColumns.append(key);
            }
        }
        // A formula the file keeps without the value it gives: the cell shows a value in a spreadsheet
        // program but holds none here, so the row is not stored as if it were empty.
        for (const QString& key : std::as_const(source.noResult)) {
            row.messages.append(
                QStringLiteral(
                    "Formula without a saved result in %1: open the file in a spreadsheet program, "
                    "save it and choose it again")
                    .arg(key));
            error = true;
            errorColumns.append(key);
        }
        // An error value (#N/A, #REF!...) is what a formula failed to give, not the data: the row is not
        // stored with it as a phone, an address or a comment.
        for (const auto& [key, cell] : source.errorCells) {
            row.messages.append(
                QStringLiteral("Error value %1 in cell %2 (%3): correct it in the file and choose "
                               "it again")
                    .arg(row.values.text(key), cell, key));
            error = true;
            errorColumns.append(key);
        }
        // An INN is 10 digits (an organisation) or 12 (a person); blanks grouping the digits do not count.
        if (const QString inn = row.values.text(u"inn"); !inn.isEmpty() && !plausibleInn(inn)) {
            row.messages.append(
                QStringLiteral("Invalid value for inn: %1 (an INN has 10 or 12 digits)").arg(typedInn));
            error = true;
            errorColumns.append(QStringLiteral("inn"));
        } else if (const QString typed = normalizedInn(typedInn); !inn.isEmpty() && inn != typed) {
            // Read otherwise than typed: the row says how.
            row.messages.append(
                inn == QLatin1Char('0') + typed
                    ? QStringLiteral(
                          "INN %1 lost its leading zero in the spreadsheet: read as %2, whose check "
                          "digits agree")
                          .arg(typed, inn)
                    : QStringLiteral("INN «%1» is read as %2").arg(typedInn, inn));
        }
        // A VIN written with a "VIN" before it or with hyphens is stored without them; one a character
        // short of 17 or over is stored as typed (a number of another length is no VIN to check), and the
        // row says so.
        if (const QString vin = row.values.text(u"vin"); type == ExcelDataType::equipment && !vin.isEmpty()) {
            if (withoutBlanks(typedVin) != vin) {
                row.messages.append(QStringLiteral("VIN «%1» is stored as %2").arg(typedVin, vin));
            }
            if (vin.size() == kVinLength - 1 || vin.size() == kVinLength + 1) {
                row.messages.append(
                    QStringLiteral("VIN %1 has %2 characters, a VIN has 17: check it").arg(vin).arg(vin.size()));
            }
        }
        softChecks(type, row.values, row.messages);
        // The INN of a private person is not stored: the row says so rather than dropping it unsaid.
        if (type == ExcelDataType::clients && !typedInn.isEmpty() &&
            row.values.text(u"client_type") == kPrivatePerson) {
            row.messages.append(QStringLiteral("INN %1 of a private person is not stored").arg(typedInn));
        }
        if (type == ExcelDataType::clients) {
            const bool privatePerson = row.values.text(u"client_type") == kPrivatePerson;
            const QString name =
                row.values.text(privatePerson ? u"full_name" : u"organization_name").trimmed();
            if (name.isEmpty()) {
                row.messages.append(
                    privatePerson
                        ? QStringLiteral("Required value is empty: full_name or legacy name")
                        : QStringLiteral("Required value is empty: organization_name or legacy name"));
                error = true;
                errorColumns.append(privatePerson ? QStringLiteral("full_name")
                                                  : QStringLiteral("organization_name"));
            }
        }
        row.status = error                     ? ImportRowStatus::error
                     : !row.messages.isEmpty() ? ImportRowStatus::warning
                                               : ImportRowStatus::valid;
        errorColumns.removeDuplicates();
        if (oneColumn && errorColumns.size() == 1 &&
            (failingColumn.isEmpty() || failingColumn == errorColumns[0])) {
            if (failingColumn.isEmpty()) {
                failingColumn = errorColumns[0];
                // The first message of that column is the example the note gives.
                for (const QString& message : std::as_const(row.messages)) {
                    if (message.contains(failingColumn)) {
                        preview.failingColumnExample = message;
                        break;
                    }
                }
                preview.failingColumnRow = row.rowNumber;
            }
        } else {
            oneColumn = false;
        }
        preview.rows.push_back(std::move(row));
    }
    // Every row fails on one column of the sheet alone: the sheet is a list with that column to correct.
    if (oneColumn && preview.rows.size() > 1 && headers.contains(failingColumn)) {
        preview.failingColumn = failingColumn;
    } else {
        preview.failingColumnExample.clear();
        preview.failingColumnRow = 0;
    }
    return preview;
}

}  // namespace tobrin
