#pragma once

#include <QString>

#include "core/json/json_text.h"

namespace tobrin {

class AppPaths;
class LocalDateTime;

// The JSON reports the user takes away (diagnostics, error log, feedback, test results): UTF-8, two-space
// indent, keys in insertion order, named "<prefix><yyyy-MM-dd_HH-mm>.json" in a folder of the documents
// directory, so a second report of one kind within a minute replaces the first.
namespace json_report {

// The platform word of reports and wire bodies.
inline constexpr const char* kPlatform = "linux";
// The key of the runtime's version text and its value (the Qt version the application runs on).
inline constexpr const char* kRuntimeVersionKey = "qt_version";
QString runtimeVersion();
// The operating system's own version text.
QString osVersion();

// "2026-03-01_10-15": the stamp of file names.
QString fileStamp(const LocalDateTime& time);

// Writes `report` to `folder`/`prefix` + fileStamp(time) + ".json" below the documents directory (the
// folder is created; the file is written under a temporary name and renamed) and returns its path.
QString write(const AppPaths& paths, const QString& folder, const QString& prefix, const LocalDateTime& time,
              const Json& report);

}  // namespace json_report

}  // namespace tobrin
