/*
 * Translates English import messages by recognising them. Each key's English text becomes an
 * anchored pattern whose captures are the message's values; the first pattern that fits names the
 * key, and that key's text in the wanted language is filled with the captures. Lists cut short and
 * status names are translated on the way, since they are English words inside a value. Recognition
 * rests on the wording: a message that differs from the English text of its key outside the
 * placeholders matches nothing and is returned untranslated.
 */
#include "features/excel/presentation/import_row_messages.h"

#include <QLocale>
#include <QRegularExpression>

#include <vector>

#include "core/l10n/app_localizations.h"

namespace tobrin {

namespace {

// The kinds of row message, the more particular before the general one they would also match.
const char* const kMessageKeys[] = {
    "importRowExtraColumns",
    "importRowLookAlikeCyrillic",
    "importRowLookAlikeGreek",
    "importRowLookAlikeLetters",
    "importRowRequiredPersonName",
    "importRowRequiredOrganizationName",
    "importRowRequired",
    "importRowUnknownSeverity",
    "importRowInvalidInn",
    "importRowInvalidValue",
    "importRowExponent",
    "importRowFormulaWithoutResult",
    "importRowErrorValue",
    "importRowEmailUnusual",
    "importRowPhoneUnusual",
    "importRowEquipmentUnidentified",
    "importRowPersonInnNotStored",
    "importRowVinLetters",
    "importRowVinStoredAs",
    "importRowVinLength",
    "importRowKeysDisagree",
    "importRowKeysDisagreeNotUpdated",
    "importRowInnLeadingZero",
    "importRowInnReadAs",
    "importNotAListFrom",
    "importNotAList",
    "importRowClientNotFound",
    "importRowDuplicateFound",
    "importRowSameKey",
    "importRowSameRecord",
    "importRowNothingToUpdate",
    "importRowWillChange",
    "importRowChangedSincePreview",
    "importMissingRequiredColumns",
};

// One recognisable kind of message. `order` is needed because a translation may place the same
// values in another order than the English text does.
struct MessageKind {
    QString key;
    QRegularExpression pattern;
    QList<int> order;  // the placeholder number of each capture
};

// The English text of a key as a pattern: its placeholders become captures.
std::vector<MessageKind> messageKinds() {
    const AppLocalizations english{QLocale(QLocale::English)};
    static const QRegularExpression placeholder(QStringLiteral("\\{(\\d)\\}"));
    std::vector<MessageKind> kinds;
    // The kinds keep the order of kMessageKeys, which localizedImportMessage relies on when it
    // stops at the first match.
    for (const char* key : kMessageKeys) {
        const QString text = english.text(QString::fromLatin1(key));
        MessageKind kind{QString::fromLatin1(key), {}, {}};
        QString pattern = QStringLiteral("^");
        qsizetype at = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // The text between placeholders is escaped, so that brackets and full stops in it
            // stand for themselves.
            pattern += QRegularExpression::escape(text.mid(at, match.capturedStart() - at));
            pattern += QStringLiteral("(.*?)");
            // For a text "{2} in {1}" the pattern is "^(.*?) in (.*?)$" and the order is [2, 1]:
            // the first capture holds value 2.
            kind.order.append(match.captured(1).toInt());
            at = match.capturedEnd();
        }
        pattern += QRegularExpression::escape(text.mid(at)) + QStringLiteral("$");
        // Without this option "." would stop at a line break, and a message whose value holds one
        // would not be recognised.
        kind.pattern = QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption);
        kinds.push_back(std::move(kind));
    }
    return kinds;
}

// A list cut short ("5, 6 and 3 more") in the language of `l10n`.
QString localizedList(const AppLocalizations& l10n, const QString& list) {
    // The first capture is greedy, so the split falls at the last " and N more": "5, 6 and 3 more"
    // gives "5, 6" and "3".
    static const QRegularExpression more(QStringLiteral("^(.*) and (\\d+) more$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = more.match(list);
    if (!match.hasMatch()) {
        return list;
    }
    return l10n.text(QStringLiteral("importRowListMore"))
        .replace(QStringLiteral("{1}"), match.captured(1))
        .replace(QStringLiteral("{2}"), match.captured(2));
}

// The switch has no default, so a compiler can warn when a new status is left out; the return
// after it answers for a value outside the enumeration.
const char* statusKey(ImportRowStatus status) {
    switch (status) {
        case ImportRowStatus::valid:
            return "importStatusValid";
        case ImportRowStatus::warning:
            return "importStatusWarning";
        case ImportRowStatus::error:
            return "importStatusError";
        case ImportRowStatus::duplicate:
            return "importStatusDuplicate";
        case ImportRowStatus::willUpdate:
            return "importStatusWillUpdate";
        case ImportRowStatus::willSkip:
            return "importStatusWillSkip";
    }
    return "importStatusValid";
}

// A status as its name stands in a message ("willSkip"), in the language of `l10n`; another text as it is.
QString localizedStatusName(const AppLocalizations& l10n, const QString& name) {
    // A status missing from this list would keep its English name in the message, so a new one has
    // to be added here as well as in statusKey.
    for (const ImportRowStatus status :
         {ImportRowStatus::valid, ImportRowStatus::warning, ImportRowStatus::error, ImportRowStatus::duplicate,
          ImportRowStatus::willUpdate, ImportRowStatus::willSkip}) {
        if (importRowStatusName(status) == name) {
            return importRowStatusText(l10n, status);
        }
    }
    return name;
}

}  // namespace

QString importRowStatusText(const AppLocalizations& l10n, ImportRowStatus status) {
    return l10n.text(QString::fromLatin1(statusKey(status)));
}

QString localizedImportMessage(const AppLocalizations& l10n, const QString& message) {
    // Built once, on the first call. The patterns come from the English texts alone, so one table
    // serves every `l10n`.
    static const std::vector<MessageKind> kinds = messageKinds();
    for (const MessageKind& kind : kinds) {
        const QRegularExpressionMatch match = kind.pattern.match(message);
        if (!match.hasMatch()) {
            continue;
        }
        // Kinds whose values may be lists cut short. The check is by key, so that in other
        // messages a value that happens to end in "and 3 more" stays as it was written.
        const bool listed = kind.key == QLatin1String("importRowExtraColumns") ||
                            kind.key == QLatin1String("importRowSameKey") ||
                            kind.key == QLatin1String("importRowSameRecord");
        const bool status = kind.key == QLatin1String("importRowChangedSincePreview");
        QString text = l10n.text(kind.key);
        // Every placeholder at once, so that a value holding "{2}" is not filled in again.
        QString out;
        static const QRegularExpression placeholder(QStringLiteral("\\{(\\d)\\}"));
        qsizetype at = 0;
        for (auto it = placeholder.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch found = it.next();
            out += text.mid(at, found.capturedStart() - at);
            // Finds which capture holds the value with this number: with order [2, 1], "{1}" is at
            // index 1 and so is capture 2, as capture 0 is the whole message. A number the English
            // text lacks is filled with nothing.
            const int index = kind.order.indexOf(found.captured(1).toInt());
            const QString value = index >= 0 ? match.captured(index + 1) : QString();
            out += listed   ? localizedList(l10n, value)
                   : status ? localizedStatusName(l10n, value)
                            : value;
            at = found.capturedEnd();
        }
        // Adds what follows the last placeholder, or the whole text when it has none.
        return out + text.mid(at);
    }
    return message;
}

}  // namespace tobrin
