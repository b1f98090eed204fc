#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tobrin {

// One editable field of a directory: its column, its caption (a localisation key or a Russian
// caption), whether the editor requires it and how many text lines its editor has.
struct DirectoryField {
    QString column;
    QString label;
    bool required = false;
    int lines = 1;

    friend bool operator==(const DirectoryField&, const DirectoryField&) = default;
};

// How one reference directory is shown and edited. `table` is also the directory's key.
struct DirectoryDefinition {
    QString table;
    QString titleColumn;
    std::optional<QString> subtitleColumn;
    QList<DirectoryField> fields;

    // The columns of the editable fields, in form order.
    QStringList fieldColumns() const;
};

class DirectoryDefinitions {
public:
    // The nine supported directories, in a fixed order.
    static const QList<DirectoryDefinition>& all();
    // The definition of `table`, or none when it is not one of the nine.
    static const DirectoryDefinition* find(const QString& table);
    // The definition of `table`; throws ArgumentError "Unsupported directory" (naming the table) otherwise.
    static const DirectoryDefinition& get(const QString& table);
};

}  // namespace tobrin
