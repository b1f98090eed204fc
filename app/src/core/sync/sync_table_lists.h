#pragma once

#include <QStringList>

#include <string_view>

#include <tobrin/shared/sync_tables.h>

namespace tobrin {

inline QString toQString(std::string_view name) {
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// One of the shared table lists (tobrin/shared/sync_tables.h) as Qt text, in its order.
template <typename List>
QStringList toQStringList(const List& names) {
    QStringList list;
    list.reserve(static_cast<qsizetype>(names.size()));
    for (const std::string_view name : names) {
        list.append(toQString(name));
    }
    return list;
}

}  // namespace tobrin
