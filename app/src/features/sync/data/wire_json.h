#pragma once

#include <QByteArray>

#include "core/json/json_text.h"

namespace tobrin {

// Parses a body from the sync server. Like parseJsonText, but an integer that does not fit in 64 signed
// bits fails instead of turning into a rounded real, so no identifier or revision is silently changed.
// Throws FormatError.
Json parseWireJson(const QByteArray& body);

}  // namespace tobrin
