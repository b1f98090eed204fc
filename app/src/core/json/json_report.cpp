/*
 * Names and writes indented JSON reports, creating the target folder before the file goes into it.
 */
#include "core/json/json_report.h"

#include "core/storage/app_paths.h"

namespace tobrin {

QString fileTimeStamp(const LocalDateTime& time) {
    // Zero-padded fields from year to minute make names with the same prefix sort by time; a colon
    // would be invalid in Windows file names.
    return QString::asprintf("%04d-%02d-%02d_%02d-%02d", time.year(), time.month(), time.day(), time.hour(),
                             time.minute());
}

QString writeJsonReport(const AppPaths& paths, const QString& folder, const QString& prefix,
                        const LocalDateTime& time, const Json& report) {
    const QString directory = paths.pathIn({folder});
    paths.ensureDirectory(directory);
    const QString path =
        directory + QLatin1Char('/') + prefix + fileTimeStamp(time) + QStringLiteral(".json");
    paths.writeFile(path, QByteArray::fromStdString(toJsonText(report, 2)));
    return path;
}

}  // namespace tobrin
