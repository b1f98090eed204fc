/*
 * Splits a location string into path and query, and encodes text for use in one. Separators are
 * searched for in the text as given and each piece is decoded afterwards, so an encoded "/" or "&"
 * stays inside its segment or value. The query is an ordered list of pairs, from which both
 * lookups take the first match.
 */
#include "platform/router/route_location.h"

#include <QUrl>

namespace tobrin {
namespace {

QString decodeComponent(QString text, bool plusIsSpace) {
    // Must run before percent-decoding: "a+b%2Bc" becomes "a b+c", whereas the reverse order would
    // turn the encoded plus into a space too.
    if (plusIsSpace) {
        text.replace(QLatin1Char('+'), QLatin1Char(' '));
    }
    return QUrl::fromPercentEncoding(text.toUtf8());
}

}  // namespace

RouteLocation RouteLocation::parse(const QString& location) {
    RouteLocation result;
    result.text_ = location;
    const qsizetype mark = location.indexOf(QLatin1Char('?'));
    QString path = mark < 0 ? location : location.left(mark);
    const QString query = mark < 0 ? QString() : location.mid(mark + 1);
    if (const qsizetype hash = path.indexOf(QLatin1Char('#')); hash >= 0) {
        path.truncate(hash);
    }
    if (path.isEmpty()) {
        path = QStringLiteral("/");
    }
    if (!path.startsWith(QLatin1Char('/'))) {
        path.prepend(QLatin1Char('/'));
    }
    // Trailing slashes all go, so "/a//" reads as "/a" with no empty segment; the size check keeps
    // "/" itself.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    result.path_ = path;
    if (path != QLatin1String("/")) {
        const QStringList raw = path.mid(1).split(QLatin1Char('/'));
        for (const QString& segment : raw) {
            if (segment.isEmpty()) {
                result.emptySegment_ = true;
            }
            result.segments_.append(decodeComponent(segment, false));
        }
    }
    QString queryText = query;
    if (const qsizetype hash = queryText.indexOf(QLatin1Char('#')); hash >= 0) {
        queryText.truncate(hash);
    }
    // "a=1&&b" gives a = "1" and b = "": the empty pair is skipped, and a key without "=" still
    // counts as present.
    for (const QString& pair : queryText.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = decodeComponent(eq < 0 ? pair : pair.left(eq), true);
        const QString value = eq < 0 ? QString() : decodeComponent(pair.mid(eq + 1), true);
        result.query_.append({key, value});
    }
    return result;
}

std::optional<QString> RouteLocation::queryParameter(const QString& key) const {
    for (const auto& [k, v] : query_) {
        if (k == key) {
            return v;
        }
    }
    return std::nullopt;
}

QMap<QString, QString> RouteLocation::queryParameters() const {
    QMap<QString, QString> map;
    for (const auto& [k, v] : query_) {
        if (!map.contains(k)) {
            map.insert(k, v);
        }
    }
    return map;
}

QString encodedLocationPart(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

}  // namespace tobrin
