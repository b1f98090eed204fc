#include "core/l10n/text_tables.h"

namespace tobrin::l10n {

namespace {

constexpr TextRow kShellText[] = {
    // The page of a section whose screen is not part of this build yet.
    {"sectionInProgress", "This section is being built", "Раздел в разработке"},
    // What an exchange with another device changed under the user's hands.
    {"syncLostFields", "Changed on both devices, the server's version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена версия сервера: {fields}"},
    {"peerConflicts", "Changed on both devices, the newer version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена более новая версия: {fields}"},
    {"syncLostDocument", "document", "документ"},
    {"documentNumberProvisional", "provisional", "предварительный"},
};

}  // namespace

std::span<const TextRow> shellTextRows() {
    return kShellText;
}

}  // namespace tobrin::l10n
