#include "core/l10n/text_tables.h"

namespace tobrin::l10n {

namespace {

constexpr TextRow kShellText[] = {
    // The page of a section whose screen is not part of this build yet.
    {"sectionInProgress", "This section is being built", "Раздел в разработке"},
    // The editors' checks of what was typed.
    {"act_number", "Act number", "Номер акта"},
    {"amount_not_a_number", "Enter a number, for example 1 234,50", "Введите число, например 1 234,50"},
    {"end_time_before_start", "End time is before the start time", "Время окончания раньше времени начала"},
    {"end_date_before_start", "The end is before the start", "Окончание раньше начала"},
    {"fix_marked_fields", "Fix the marked fields: the line is not saved yet",
     "Исправьте отмеченные поля: строка ещё не сохранена"},
    // What an exchange with another device changed under the user's hands.
    {"syncLostFields", "Changed on both devices, the server's version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена версия сервера: {fields}"},
    {"peerConflicts", "Changed on both devices, the newer version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена более новая версия: {fields}"},
    {"syncLostDocument", "document", "документ"},
    {"syncDeletedElsewhere", "Deleted on another device: {number} — your changes were not kept",
     "Удалён на другом устройстве: {number} — ваши изменения не сохранены"},
    {"syncDeleteCancelled", "Your deletion was undone: the document was changed on another device",
     "Ваше удаление отменено: документ изменён на другом устройстве"},
    {"documentNumberProvisional", "provisional", "предварительный"},
};

}  // namespace

std::span<const TextRow> shellTextRows() {
    return kShellText;
}

}  // namespace tobrin::l10n
