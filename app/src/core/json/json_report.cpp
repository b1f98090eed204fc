#include "core/json/json_report.h"

#include <QSysInfo>
#include <QtGlobal>

#include "core/storage/app_paths.h"
#include "core/time/local_date_time.h"

namespace tobrin::json_report {

QString runtimeVersion() {
    return QString::fromLatin1(qVersion());
}

QString osVersion() {
    return QSysInfo::prettyProductName();
}

QString fileStamp(const LocalDateTime& time) {
    return QString::asprintf("%04d-%02d-%02d_%02d-%02d", time.year(), time.month(), time.day(), time.hour(),
                             time.minute());
}

QString write(const AppPaths& paths, const QString& folder, const QString& prefix, const LocalDateTime& time,
              const Json& report) {
    const QString directory = paths.pathIn({folder});
    paths.ensureDirectory(directory);
    const QString path = directory + QLatin1Char('/') + prefix + fileStamp(time) + QStringLiteral(".json");
    paths.writeFile(path, QByteArray::fromStdString(toJsonText(report, 2)));
    return path;
}

}  // namespace tobrin::json_report
