// Messages made away from any screen (the sync and peer services' failures, the sync screen's lines, the
// question about another account's unsent work) speak the interface language, Russian by default.

#include <gtest/gtest.h>

#include <QLocale>

#include <functional>
#include <memory>

#include "core/l10n/app_localizations.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_cycle.h"
#include "features/sync/application/sync_error_text.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "features/sync/peer/application/peer_sync_service.h"
#include "features/sync/peer/domain/peer_protocol.h"
#include "features/sync/presentation/account_screen_parts.h"
#include "features/sync/presentation/sync_settings_panel.h"
#include "platform/http/http_client.h"
#include "support/scripted_dialogs.h"

namespace tobrin {
namespace {

// The application's language for the length of a test; the one before comes back after it.
class InterfaceLanguage {
  public:
    // Holds on to the instance that was current, so it stays alive while set() puts others in its
    // place.
    InterfaceLanguage() : before_(AppLocalizations::current()) {}
    // Runs on every way out of the enclosing scope, an early return included, so the language does
    // not leak into the next test.
    ~InterfaceLanguage() { AppLocalizations::setCurrent(before_); }
    // Builds a new instance on each call and leaves before_ alone, so a test may switch as often
    // as it likes and still end where it started.
    void set(QLocale::Language language) {
        AppLocalizations::setCurrent(std::make_shared<const AppLocalizations>(QLocale(language)));
    }

  private:
    // Null when no language was set before; the destructor then puts that null back.
    std::shared_ptr<const AppLocalizations> before_;
};

// The message is held as a function, not as a ready string, because its words are chosen when it
// is made. The test calls it twice, once under each language.
struct MessageCase {
    const char* name;
    std::function<QString()> make;
    QString english;
    QString russian;
};

// The title, the text and the buttons of the one dialog `ask` opens.
QString askedDialog(const std::function<void()>& ask) {
    // Has to exist before ask() runs, so that the dialog opened there is found in requests()
    // afterwards.
    test::ScriptedDialogs dialogs;
    ask();
    // No dialog, or more than one, turns into a text such as "dialogs asked: 0". The comparison
    // then fails with the count in view, and front() is not called on an empty list.
    if (dialogs.requests().size() != 1) {
        return QStringLiteral("dialogs asked: %1").arg(dialogs.requests().size());
    }
    // Points into dialogs, so the answer is joined into a string of its own before dialogs goes
    // out of scope.
    const DialogRequest& asked = dialogs.requests().front();
    return asked.title + QStringLiteral(" | ") + asked.message + QStringLiteral(" | ") +
           asked.actions.join(QStringLiteral(" / "));
}

// Each case is made in English and then in Russian within one process, so a message that kept the
// words of its first call would fail on the second.
TEST(MessagesLanguage, ServiceMessagesAndTheUnsentWorkQuestionFollowTheInterfaceLanguage) {
    // Only three counters are set. The summary line still prints the others, as "conflicts 0" and
    // "↓0", unlike the stopped-exchange text below, which leaves zero counters out.
    SyncSummary summary;
    summary.pushed = 2;
    summary.pulled = 5;
    summary.uploaded = 1;
    // No server or peer device is contacted: the cases build the failure or the counters by hand
    // and pass them to the function that words them. Counts are matched to their places in the
    // sentence, so PeerDeletionsRefused(3, 13) must print 3 entries and 13 documents here, not the
    // reverse.
    const MessageCase cases[] = {
        {"a server that does not answer",
         [] { return *syncNetworkErrorMessage(std::make_exception_ptr(TimeoutError("timed out")), "sync.example"); },
         "sync.example did not answer in time. Check the internet connection and the server address in the "
         "“Sync” section.",
         "sync.example не ответил вовремя. Проверьте интернет и адрес сервера в разделе «Синхронизация»."},
        {"a server that cannot be reached",
         [] {
             return *syncNetworkErrorMessage(std::make_exception_ptr(TransportError("refused")),
                                             syncServerLabel(QStringLiteral("https://sync.example:8443/api")));
         },
         "Could not reach sync.example. Check the internet connection and the server address in the “Sync” "
         "section.",
         "Не удалось связаться с sync.example. Проверьте интернет и адрес сервера в разделе «Синхронизация»."},
        {"the server's name when none is stored", [] { return syncServerLabel(std::nullopt); }, "Server", "Сервер"},
        {"an expired session",
         [] { return syncApiErrorMessage(SyncApiException(401, QStringLiteral("{}"))); },
         "The session has expired. Sign out of the account and sign in again.",
         "Сессия истекла. Выйдите из аккаунта и войдите снова."},
        {"changes the server does not take", [] { return stuckChangesText(3, 0); },
         "The server does not accept 3 changes. Everything else was sent. Open these entries and save them "
         "again: the attempts will start over.",
         "Сервер не принимает изменений: 3. Остальное отправлено. Откройте эти записи и сохраните заново — "
         "попытки начнутся сначала."},
        {"the sync summary", [summary] { return summaryLine(summary); },
         "Sent 2, received 5, conflicts 0, files ↑1 ↓0", "Отправлено 2, получено 5, конфликтов 0, файлы ↑1 ↓0"},
        {"an exchange stopped for deletions", [] { return PeerDeletionsRefused(3, 13).message(); },
         "The exchange was stopped: the other device would have deleted or cleared 3 entries and fields here "
         "(documents here: 13).",
         "Обмен остановлен: другое устройство удалило или очистило бы здесь 3 записи и поля (документов "
         "здесь: 13)."},
        {"the question about changed documents",
         [] {
             // The 25 appears as the changed documents and the 30 as the documents here. With 0 in
             // first place the question speaks of changes alone.
             const PeerLossesQuestion question = peerLossesQuestion(PeerLosses{0, 25, 30});
             // Title, text and button label are joined into one string, so a single comparison
             // covers the whole question.
             return question.title + " | " + question.text + " | " + question.goOn;
         },
         "Change documents here? | The other device has changed 25 documents here (their typed text, files, "
         "references, statuses or numbers, or brought them back after deletion) since the last confirmation "
         "(documents here: 30). Go on only if this was done on the other device on purpose. | Change",
         "Изменить документы здесь? | Другое устройство изменило здесь 25 документов (набранный текст, файлы, "
         "ссылки, статусы или номера либо вернуло удалённое) с последнего подтверждения (документов здесь: 30). "
         "Продолжайте, только если это сделали на другом устройстве намеренно. | Изменить"},
        {"what a stopped exchange had done",
         [] {
             // One counter and one replaced field are set, which gives two lines: "received 100"
             // and the list of replaced texts. Nothing is said about files, because their counters
             // are zero.
             PeerSyncSummary done;
             done.rowsIn = 100;
             // Of these values the user sees the last one, Д-1, and the field name turned into its
             // label in the interface language, "Conclusion" or "Заключение". The table name and
             // the ids stay out of the message.
             done.replaced.push_back(SyncLostField{QStringLiteral("documents"), QStringLiteral("d1"),
                                                   QStringLiteral("conclusion"), QStringLiteral("d1"),
                                                   QStringLiteral("Д-1")});
             return peerDoneBeforeStop(done);
         },
         "Already done before the stop: received 100.\nTyped text already replaced here: Д-1 — Conclusion",
         "До остановки уже сделано: принято 100.\nЗдесь уже заменён набранный текст: Д-1 — Заключение"},
        {"what a stopped exchange had done, files refused among it",
         [] {
             // The opposite mix to the case above: with no rows and no replaced fields, the text
             // has neither a "received 0" nor a second line, only the two file counts.
             PeerSyncSummary done;
             done.filesIn = 1;
             done.filesRefusedBeyondAnnounced = 4;
             return peerDoneBeforeStop(done);
         },
         "Already done before the stop: files received 1, files refused 4 (larger than the other device "
         "announced).",
         "До остановки уже сделано: файлов принято 1, файлов отклонено 4 (больше, чем объявило другое "
         "устройство)."},
        {"a wrong pairing code",
         [] { return peerReadableError(std::make_exception_ptr(PeerException(401, QString()))); },
         "Wrong connection code.", "Неверный код подключения."},
        {"work set aside", [] { return unsentWorkSetAsideText("/data/set_aside/a.json"); },
         "Someone else's unsent work was saved to the file /data/set_aside/a.json. It comes back when its owner "
         "signs in on this device.",
         "Чужая неотправленная работа сохранена в файл /data/set_aside/a.json. Она вернётся, когда владелец "
         "войдёт на этом устройстве."},
        {"the question about another user's unsent work",
         [] {
             // The inner function opens the dialog and drops the choice made in it; only the words
             // are compared. askedDialog sets up fresh scripted dialogs on each call, so the
             // Russian round starts counting from zero again.
             return askedDialog([] { chooseUnsentWorkWayOut(nullptr, DeviceHasUnsentWork("master@example.ru", 3)); });
         },
         "Someone else's unsent documents on this device | Work of the user master@example.ru is left here: 3 — "
         "the server has not accepted it yet.\n\nWhat you can do:\n• ask them to sign in on this device and "
         "sync; after that you can sign in;\n• if this work came here with someone else's backup, set it aside "
         "in a file: it leaves your data with its photos for the “set_aside” folder of the application data, "
         "and you sign in at once. To bring it back, its owner signs in on this device: Tobrin then offers to "
         "return it (also under Sync in the settings). | Got it / Set aside in a file and sign in",
         "На устройстве чужие несохранённые документы | Здесь осталась работа пользователя master@example.ru: "
         "3 — их ещё не приняли на сервере.\n\nЧто можно сделать:\n• попросить его войти на этом устройстве и "
         "синхронизироваться — после этого сможете войти вы;\n• если эта работа попала сюда с чужой резервной "
         "копией, отложить её в файл: она уйдёт из ваших данных вместе с фотографиями в папку «set_aside» "
         "данных приложения, а вы войдёте сразу. Чтобы вернуть её, владелец входит на этом устройстве: Tobrin "
         "предложит вернуть работу (это есть и в разделе «Синхронизация» настроек). | Понятно / Отложить в "
         "файл и войти"},
    };
    // Declared outside the loop, so the earlier language comes back once, after the last case, and
    // not between cases.
    InterfaceLanguage language;
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The language must be set before make() is called, as the text is put together inside
        // that call.
        language.set(QLocale::English);
        // Compared as std::string, which gtest prints as text when the two differ.
        EXPECT_EQ(c.make().toStdString(), c.english.toStdString());
        language.set(QLocale::Russian);
        EXPECT_EQ(c.make().toStdString(), c.russian.toStdString());
    }
}

}  // namespace
}  // namespace tobrin
