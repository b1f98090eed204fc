#pragma once

#include <QString>

#include <functional>

namespace tobrin {

// Makes ids for new rows. The registry hands the same generator to every writer; tests pass a counter.
using UuidGenerator = std::function<QString()>;

// A random (version 4) UUID in its lowercase 36-character form, without braces.
QString randomUuidV4();

}  // namespace tobrin
