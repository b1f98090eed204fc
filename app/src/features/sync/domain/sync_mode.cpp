/*
 * Maps each sync mode to its texts through one table, so the spelling written to storage is the
 * same one matched when it is read back.
 */
#include "features/sync/domain/sync_mode.h"

#include <array>

namespace tobrin {
namespace {

struct ModeNames {
    SyncMode mode;
    const char* stored;
    const char* name;
};

constexpr std::array<ModeNames, 4> kModes{{
    {SyncMode::smartAuto, "smart_auto", "smartAuto"},
    {SyncMode::wifiOnly, "wifi_only", "wifiOnly"},
    {SyncMode::interval, "interval", "interval"},
    {SyncMode::manual, "manual", "manual"},
}};

const ModeNames& namesOf(SyncMode mode) {
    for (const ModeNames& names : kModes) {
        if (names.mode == mode) {
            return names;
        }
    }
    // Reached only by a value that is none of the listed modes, such as a cast integer; it gets
    // the names of smartAuto, the fallback syncModeFromStorage uses too.
    return kModes[0];
}

}  // namespace

QString syncModeStorageValue(SyncMode mode) { return QString::fromLatin1(namesOf(mode).stored); }

SyncMode syncModeFromStorage(QStringView text) {
    for (const ModeNames& names : kModes) {
        if (text == QLatin1String(names.stored)) {
            return names.mode;
        }
    }
    return SyncMode::smartAuto;
}

QString syncModeText(SyncMode mode) { return QStringLiteral("SyncMode.") + QString::fromLatin1(namesOf(mode).name); }

}  // namespace tobrin
