#pragma once

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin {

// A location: a path of segments and an optional query ("/documents/7/defects?from=preview").
// Query values are percent-decoded ("+" reads as a space); the first value of a repeated key wins.
class RouteLocation {
  public:
    RouteLocation() = default;
    static RouteLocation parse(const QString& location);

    // The path as given, without the query; an empty path reads as "/" and a trailing slash is dropped.
    const QString& path() const { return path_; }
    // The path's segments without the empty leading one ("/a/b" -> ["a", "b"]; "/" -> []).
    const QStringList& segments() const { return segments_; }
    // True when the path had an empty segment ("/a//b"): such a path matches no route.
    bool hasEmptySegment() const { return emptySegment_; }

    std::optional<QString> queryParameter(const QString& key) const;
    // Every query key with its (first) value.
    QMap<QString, QString> queryParameters() const;
    const QString& text() const { return text_; }

  private:
    QString text_;
    QString path_;
    QStringList segments_;
    bool emptySegment_ = false;
    QList<QPair<QString, QString>> query_;
};

// `text` as one path segment or query value of a location: every character but the unreserved ones
// percent-encoded, so "/", "&", "?" and "+" (which the query reads as a space) come back unchanged.
QString encodedLocationPart(const QString& text);

}  // namespace tobrin
