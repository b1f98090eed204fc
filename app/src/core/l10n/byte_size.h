#pragma once

#include <QString>

namespace tobrin {

class AppLocalizations;

// A byte count as the interface shows it, in its language: below 1024 the number of bytes ("1023 B",
// "1023 Б"); below 1024 × 1024 the kilobytes with one decimal ("27.2 KB", "27,2 КБ"); else the megabytes
// with one decimal ("5.5 MB", "5,5 МБ"). The decimal mark is the language's, digits are not grouped. The
// one formatter of every size a screen shows; safe on any thread.
QString formatByteSize(const AppLocalizations& l10n, qint64 bytes);

}  // namespace tobrin
