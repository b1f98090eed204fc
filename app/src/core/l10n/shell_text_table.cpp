/*
 * Supplies the texts of the welcome screen, the sync settings and messages, the dashboard's sync
 * state, size units and editor checks. AppLocalizations indexes the rows by key and searches this
 * table last, so a key that also exists in the release, main or PDF table never reaches its row
 * here. Only the language code "en" selects the English column; other codes read Russian. Many
 * rows are patterns: `text` returns them with their placeholders in braces still in place, and the
 * caller fills them in afterwards, as formatByteSize does with "{size}".
 */
#include "core/l10n/text_tables.h"

namespace tobrin::l10n {

namespace {

// Columns are key, English, Russian. A placeholder must be spelled the same in both languages,
// since it is replaced by exact match: "{count} min ago" and "{count} мин назад" with 5 give "5
// min ago" and "5 мин назад", while a misspelt one would stay on screen with its braces. One and
// several fields have separate rows, because the whole sentence changes with the number. Quotation
// marks differ by language, so they are part of the quotedName pattern. The temporary password
// text quotes the label of the sign-in tab, «Sign in» or «Вход»; rename the two together.
constexpr TextRow kShellText[] = {
    // The page of a section whose screen is not part of this build yet.
    {"sectionInProgress", "This section is being built", "Раздел в разработке"},
    // Sizes of files and folders, in the interface's units.
    {"size_bytes", "{size} B", "{size} Б"},
    {"size_kilobytes", "{size} KB", "{size} КБ"},
    {"size_megabytes", "{size} MB", "{size} МБ"},
    // The editors' checks of what was typed.
    {"act_number", "Act number", "Номер акта"},
    {"amount_not_a_number", "Enter a number, for example 1 234,50", "Введите число, например 1 234,50"},
    {"amount_too_many_decimals", "At most two digits after the comma, for example 12,35",
     "Не больше двух знаков после запятой, например 12,35"},
    {"end_time_before_start", "End time is before the start time", "Время окончания раньше времени начала"},
    {"end_date_before_start", "The end is before the start", "Окончание раньше начала"},
    {"fix_marked_fields", "Fix the marked fields: the line is not saved yet",
     "Исправьте отмеченные поля: строка ещё не сохранена"},
    // A chosen customer's contact person, offered where a responsible person was already typed.
    {"customer_contact_offer", "The customer's contact: {contact}", "Контакт заказчика: {contact}"},
    {"use_customer_contact", "Use", "Подставить"},
    // What an exchange with another device changed under the user's hands.
    {"syncLostFields", "Changed on both devices, the server's version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена версия сервера: {fields}"},
    {"peerConflicts", "Changed on both devices, the newer version was kept: {fields}",
     "Изменено на обоих устройствах, оставлена более новая версия: {fields}"},
    {"syncLostDocument", "document", "документ"},
    // A row outside any document, named by its kind and its name; a field no screen shows.
    {"syncLossKind_companies", "Company", "Компания"},
    {"syncLossKind_clients", "Client", "Клиент"},
    {"syncLossKind_equipment", "Equipment", "Техника"},
    {"syncLossKind_employees", "Employee", "Сотрудник"},
    {"syncLossKind_responsibles", "Responsible person", "Ответственное лицо"},
    {"syncLossKind_defect_templates", "Defect template", "Типовой дефект"},
    {"syncLossKind_defect_categories", "Defect category", "Категория дефектов"},
    {"syncLossKind_repair_object_types", "Object type", "Тип объекта"},
    {"syncLossKind_parts", "Part", "Запчасть"},
    {"syncLossUntitled", "untitled", "без названия"},
    {"syncLossOtherField", "other data", "другие данные"},
    {"syncDeletedElsewhere", "Deleted on another device: {number} — your changes were not kept",
     "Удалён на другом устройстве: {number} — ваши изменения не сохранены"},
    {"syncDeletedHere",
     "Deleted on this device: {number} — the changes made after the deletion were not kept",
     "Удалён на этом устройстве: {number} — изменения, внесённые после удаления, не сохранены"},
    {"syncDeleteCancelled", "Your deletion was undone: the document was changed on another device",
     "Ваше удаление отменено: документ изменён на другом устройстве"},
    {"documentNumberProvisional", "provisional", "предварительный"},
    // The welcome screen of a signed-out device.
    {"welcomeWebsite", "Tobrin — open the website", "Tobrin — открыть сайт"},
    {"welcomeSubtitle", "An account to sync your documents", "Учётная запись для синхронизации документов"},
    {"welcomeEmail", "Email", "Email"},
    {"welcomeServerAddress", "Server address", "Адрес сервера"},
    {"welcomeSignInTab", "Sign in", "Вход"},
    {"welcomeSignUpTab", "Sign up", "Регистрация"},
    {"welcomePassword", "Password", "Пароль"},
    {"welcomeSignIn", "Sign in", "Войти"},
    {"welcomeSignUp", "Sign up", "Зарегистрироваться"},
    {"welcomeSignUpHint", "A temporary password comes by email. Change it right after you sign in.",
     "На email придёт временный пароль. После входа его нужно сразу сменить."},
    {"welcomeTemporaryPassword", "Temporary password: {password}\n\nSave it and sign in on the «Sign in» tab.",
     "Временный пароль: {password}\n\nСохраните его и войдите на вкладке «Вход»."},
    {"welcomePasswordMailed", "If the address is free, an email with a temporary password was sent to {email}.",
     "Если адрес свободен, на {email} отправлено письмо с временным паролем."},
    {"welcomeSignInFailed", "Sign-in failed: {error}", "Ошибка входа: {error}"},
    {"welcomeSignUpRefused", "Sign-up failed ({number})", "Ошибка регистрации ({number})"},
    {"welcomeSignUpFailed", "Error: {error}", "Ошибка: {error}"},
    {"welcomeSetAsideFailed", "Could not set the work aside: {error}", "Не удалось отложить работу: {error}"},
    // Addresses and states of sync in messages.
    {"syncInvalidServerAddress", "Not a valid server address: {address}", "Неверный адрес сервера: {address}"},
    {"syncInsecureServerAddress",
     "Only https addresses, or http on this computer, are allowed: {address}",
     "Допустимы только адреса https или http на этом компьютере: {address}"},
    {"syncChooseActiveCompany", "Choose the active company in «Companies».",
     "Выберите активную компанию в разделе «Компании»."},
    {"syncSignInFirst", "Sign in to your account in «Sync».", "Войдите в аккаунт в разделе «Синхронизация»."},
    // The sync section of the settings.
    {"settingsSyncSection", "Sync", "Синхронизация"},
    {"settingsServerSync", "Sync with server", "Синхронизация с сервером"},
    {"settingsLocalSync", "Local sync", "Локальная синхронизация"},
    {"settingsLocalSyncSubtitle", "Exchange with a computer directly, without the internet",
     "Обмен с компьютером напрямую, без интернета"},
    {"settingsSyncing", "Syncing…", "Синхронизация…"},
    {"settingsSyncFailed", "Sync failed", "Ошибка синхронизации"},
    {"settingsNeverSynced", "Not synced yet", "Ещё не синхронизировано"},
    {"settingsSyncedAgo", "Updated {ago}", "Обновлено {ago}"},
    {"settingsJustNow", "just now", "только что"},
    {"settingsMinutesAgo", "{count} min ago", "{count} мин назад"},
    {"settingsHoursAgo", "{count} h ago", "{count} ч назад"},
    {"settingsDaysAgo", "{count} d ago", "{count} дн назад"},
    // Work of this device that gave way to another device's, kept in view until the user has seen it.
    {"lostChangesTitle", "Changes from other devices replaced yours",
     "Изменения с других устройств заменили ваши"},
    {"lostChangesOpen", "Open", "Открыть"},
    {"lostChangesDismiss", "Dismiss", "Скрыть"},
    {"lostChangesDismissAll", "Dismiss all", "Скрыть все"},
    {"lostChangesMore", "And {count} more", "И ещё {count}"},
    // The text of this device that gave way, kept with its loss until dismissed.
    {"lostTextLine", "Your text in {field}: {text}", "Ваш текст в поле {field}: {text}"},
    {"lostTextCopy", "Copy", "Копировать"},
    {"lostTextPutBack", "Put back", "Вернуть"},
    {"lostTextCopied", "Your text is copied", "Ваш текст скопирован"},
    {"lostTextPutBackDone", "Your text is back in {field}", "Ваш текст возвращён в поле {field}"},
    // An open editor whose fields another device changed.
    {"quotedName", "“{name}”", "«{name}»"},
    {"fieldChangedElsewhere", "Field {field} was changed on another device; it shows the new text.",
     "Поле {field} изменено на другом устройстве; в нём новый текст."},
    {"fieldsChangedElsewhere", "Fields {fields} were changed on another device; they show the new text.",
     "Поля {fields} изменены на другом устройстве; в них новый текст."},
    {"fieldChangedElsewhereKept",
     "Field {field} was changed on another device; your typed text is kept and will be saved over it.",
     "Поле {field} изменено на другом устройстве; набранный вами текст сохранён и будет записан поверх."},
    {"fieldsChangedElsewhereKept",
     "Fields {fields} were changed on another device; your typed text is kept and will be saved over it.",
     "Поля {fields} изменены на другом устройстве; набранный вами текст сохранён и будет записан поверх."},
    // The dashboard's sync state.
    {"dashboardSyncing", "Syncing…", "Синхронизация…"},
    {"dashboardHeldForAnotherAuthor", "Not sent — kept for another author: {count}",
     "Не отправлено — закреплено за другим автором: {count}"},
};

}  // namespace

// The array's length is deduced and travels in the span, so a new row needs no count updated. Row
// order matters only for a repeated key, where the later row wins in the index. The rows are
// handed out by reference to static storage, and the index relies on their addresses staying
// valid.
std::span<const TextRow> shellTextRows() {
    return kShellText;
}

}  // namespace tobrin::l10n
