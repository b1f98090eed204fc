/*
 * Picks a unit for a byte count, formats the number and puts it into the "{size}" slot of that
 * unit's translated pattern.
 */
#include "core/l10n/byte_size.h"

#include <QLocale>

#include "core/l10n/app_localizations.h"

namespace tobrin {

QString formatByteSize(const AppLocalizations& l10n, qint64 bytes) {
    const auto sized = [&](const char* key, const QString& number) {
        return l10n.text(QLatin1String(key)).replace(QStringLiteral("{size}"), number);
    };
    if (bytes < 1024) {
        return sized("size_bytes", QString::number(bytes));
    }
    // Built from the language code alone, so the country of the locale cannot change the decimal
    // mark.
    QLocale numbers(l10n.languageCode());
    numbers.setNumberOptions(QLocale::OmitGroupSeparator);
    const double kilobytes = static_cast<double>(bytes) / 1024.0;
    // The unit is chosen before rounding: 1048575 bytes are still kilobytes and read "1024.0 KB".
    if (bytes < 1024 * 1024) {
        return sized("size_kilobytes", numbers.toString(kilobytes, 'f', 1));
    }
    return sized("size_megabytes", numbers.toString(kilobytes / 1024.0, 'f', 1));
}

}  // namespace tobrin
