#pragma once

#include <QString>

#include "core/json/json_text.h"
#include "core/time/local_date_time.h"

namespace tobrin {

class AppPaths;

// The local time as it ends a report's or an archive's name: "yyyy-MM-dd_HH-mm". Two files of one kind
// made within the same minute get the same name, so the second replaces the first.
QString fileTimeStamp(const LocalDateTime& time);

// Writes a JSON report the user can take away: `report` with its keys in insertion order, indented by two
// spaces, UTF-8, as "<folder>/<prefix><fileTimeStamp(time)>.json" below the documents directory. The
// folder is made with its parents when missing; the file is written under a temporary name and renamed
// over one of the same name. Returns the absolute path. Throws the errors of AppPaths::writeFile
// (ArgumentError for a folder that is not a safe segment, StateError when the write fails).
QString writeJsonReport(const AppPaths& paths, const QString& folder, const QString& prefix,
                        const LocalDateTime& time, const Json& report);

}  // namespace tobrin
