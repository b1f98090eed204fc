#pragma once

#include <QByteArray>

#include "core/json/json_text.h"

namespace tobrin {

// Parses a body from the sync server. Like parseJsonText, but an integer that does not fit in 64 signed
// bits fails instead of turning into a rounded real, so no identifier or revision is silently changed,
// and a body nested deeper than 32 levels or whose tree would take far more memory than its text is
// refused as it is read, before it is built. Throws FormatError.
Json parseWireJson(const QByteArray& body);

}  // namespace tobrin
