#pragma once

#include <QString>
#include <QStringView>

namespace tobrin {

// How automatic synchronisation runs.
enum class SyncMode { smartAuto, wifiOnly, interval, manual };

// "smart_auto", "wifi_only", "interval", "manual".
QString syncModeStorageValue(SyncMode mode);
// The mode whose stored value equals `text` exactly; `smartAuto` for anything else.
SyncMode syncModeFromStorage(QStringView text);
// "SyncMode." followed by the value's name.
QString syncModeText(SyncMode mode);

}  // namespace tobrin
