#include "core/l10n/text_tables.h"

namespace tobrin::l10n {

namespace {

constexpr TextRow kShellText[] = {
    // The page of a section whose screen is not part of this build yet.
    {"sectionInProgress", "This section is being built", "Раздел в разработке"},
};

}  // namespace

std::span<const TextRow> shellTextRows() {
    return kShellText;
}

}  // namespace tobrin::l10n
