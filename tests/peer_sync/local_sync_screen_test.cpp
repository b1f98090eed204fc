/*
 * Drives the local sync screen through simulated clicks and checks what follows: the texts shown,
 * the rows in the database and the controllers' states. The tests that need the screen start an
 * application of their own and put a second device beside it, whose host they dial or whose rows
 * and files they send to this application's host. An exchange or an opening host goes on after the
 * click that began it, so the tests wait for a state or a widget before they read the outcome.
 * Data, host options and scripted dialog answers have to be in place before the click that uses
 * them.
 */
#include "peer_sync_fixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QtConcurrent/QtConcurrentRun>

#include "../startup/running_app.h"
#include "app/tobrin_app.h"
#include "core/settings/locale_controller.h"
#include "features/pilot/maintenance_gate.h"
#include "features/sync/application/local_data_revision.h"
#include "features/sync/peer/application/peer_host_controller.h"
#include "features/sync/peer/application/peer_link_controller.h"
#include "features/sync/peer/presentation/local_sync_screen.h"
#include "platform/widgets/form_text_field.h"
#include "support/screenshot.h"
#include "support/scripted_dialogs.h"
#include "hostile_file_host.h"

namespace tobrin {
namespace {

// Shared by two causes that read the same to the user: a port the host could not bind and an
// exchange that timed out.
const QString kConnectionText =
    QStringLiteral("Не удалось соединиться. Проверьте адрес и что оба устройства в одной сети.");

// The application on the local sync screen, its host bound to 127.0.0.1 and a free port.
// A draft report of the paired organisation that was synced (nothing of it waits).
void insertSyncedDraft(DatabaseConnection& db, const char* id) {
    // The organisation is the one LocalSyncApp stores in the sync settings. Tests use the row as
    // the parent of their photos, which name it in document_id, so it goes in before them.
    test::insertRow(db, "documents",
                    {{"id", id},
                     {"document_type", "defect_report"},
                     {"document_number", "1"},
                     {"status", "draft"},
                     {"language", "ru"},
                     {"org_id", test::kPeerOrg},
                     {"created_at", "2026-03-01T10:00:00.000"},
                     {"updated_at", "2026-03-01T10:00:00.000"},
                     {"dirty", 0}});
}

// A signed-in application that is fully set up before the screen is pushed: organisation, user,
// administrator flag, host options and timeouts are stored first, so the screen opens on a device
// that can already pair. A test that needs other host options replaces them after construction and
// before it clicks to open access.
struct LocalSyncApp : test::RunningApp {
    LocalSyncApp() {
        test::signIn(*this);
        waitFor(QStringLiteral("/dashboard"));
        repos().syncConfigStore().setOrgId(test::kPeerOrg);
        // The server told this device its user administers the company.
        repos().syncConfigStore().setUserId(QStringLiteral("u-admin"));
        repos().syncConfigStore().setIsAdmin(true);
        // Port 0 lets the system choose a free port, so a run does not depend on a fixed one being
        // unused. Whoever connects has to ask the host for its port or be given the host itself.
        repos().peerHostController().setOptions(PeerHost::Options{QStringLiteral("127.0.0.1"), 0, {}});
        repos().peerLinkController().setTimeouts(test::shortTimeouts());
        app->resize(1000, 1200);
        app->router().push(QStringLiteral("/settings/local-sync"));
    }
    AppRepositories& repos() const { return core->repositories(); }
    // Null when the current page is of another type, which the first test checks before it goes
    // on.
    LocalSyncScreen* screen() const { return qobject_cast<LocalSyncScreen*>(page()); }
    template <typename T>
    T* find(const char* name) const {
        // Searches the current page anew at each call and gives null when no child has both this
        // name and this type. Tests rely on the null to show that a part of a card is absent, and
        // search again after a change instead of keeping an old pointer.
        return page()->findChild<T*>(QLatin1String(name));
    }
    // Saves the page twice, as name_ru and name_en, and goes back to Russian because the texts
    // expected after it are Russian. Events are processed between the switch and the picture so
    // that updates queued by the new language are drawn.
    void shoot(const QString& name) {
        for (const char* language : {"ru", "en"}) {
            app->localeController().setLanguageCode(QLatin1String(language));
            QCoreApplication::processEvents();
            test::saveScreenshot(app.get(), name + QStringLiteral("_") + QLatin1String(language));
        }
        app->localeController().setLanguageCode(QStringLiteral("ru"));
    }
};

// Follows one opening of access from the click to the close: the code and addresses, a pairing
// that uses up the code, three rows written by a peer, and the card after closing.
TEST(LocalSyncScreen, OpeningAccessShowsTheCodeAndTheAddresses) {
    LocalSyncApp running;
    ASSERT_NE(running.screen(), nullptr);
    QPushButton* open = running.find<QPushButton>("peerOpenAccess");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), QStringLiteral("Открыть доступ"));
    QTest::mouseClick(open, Qt::LeftButton);
    // The host starts after the click has returned, so its code and addresses are read only once
    // it reports that it runs.
    ASSERT_TRUE(test::waitUntil([&] { return running.repos().peerHostController().state().running; }));
    const PeerHostState& state = running.repos().peerHostController().state();
    QLabel* code = running.find<QLabel>("peerHostCode");
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->text().size(), 6);
    EXPECT_EQ(code->text(), running.repos().peerHostController().host()->code());
    const QList<QLabel*> rows = running.page()->findChildren<QLabel*>(QStringLiteral("copyRowText"));
    // The addresses depend on the machine the test runs on, so both outcomes are accepted: a
    // notice when there are none, otherwise one copy row for each address.
    if (state.addresses.empty()) {
        EXPECT_NE(running.find<QLabel>("peerNoNetwork"), nullptr);
    } else {
        ASSERT_EQ(rows.size(), static_cast<qsizetype>(state.addresses.size()));
        // The first button belongs to the first row, so the clipboard has to hold that row's text
        // exactly.
        QTest::mouseClick(running.page()->findChildren<QToolButton*>(QStringLiteral("copyRowButton")).first(),
                          Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), rows.first()->text());
    }
    running.shoot(QStringLiteral("local_sync_open"));

    // Rows a peer writes are counted on the card and bump the revision.
    const int revision = running.repos().localDataRevision().value();
    test::PeerDevice peer;
    peer.clients(3, QStringLiteral("p"));
    // Read before the pairing below, since afterwards the label can no longer tell which code was
    // used up.
    const QString spent = running.find<QLabel>("peerHostCode")->text();
    auto client = test::pairedClient(*running.repos().peerHostController().host());
    // The pairing spent the code: the card shows the new one for the next device.
    ASSERT_TRUE(test::waitUntil([&] {
        // Looked up again in each round and allowed to be null, so the wait holds even if the card
        // is rebuilt while the code changes.
        QLabel* shown = running.find<QLabel>("peerHostCode");
        return shown != nullptr && shown->text() != spent;
    }));
    EXPECT_EQ(running.find<QLabel>("peerHostCode")->text(),
              running.repos().peerHostController().host()->code());
    // The three rows go in one call. That is why the card counts 3 while the revision checked
    // below rises by 1 and not by 3.
    client->apply(peer.peer().rowsFor({PeerKey{QStringLiteral("clients"), QStringLiteral("p-00000")},
                                       PeerKey{QStringLiteral("clients"), QStringLiteral("p-00001")},
                                       PeerKey{QStringLiteral("clients"), QStringLiteral("p-00002")}}));
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostApplied") != nullptr; }));
    EXPECT_EQ(running.find<QLabel>("peerHostAppliedText")->text(),
              QStringLiteral("Принято записей: 3. Документы уже здесь — откройте журнал."));
    EXPECT_EQ(running.repos().localDataRevision().value(), revision + 1);

    // Closing takes effect within the click: the state is checked straight after it, with no wait,
    // unlike opening.
    QTest::mouseClick(running.find<QPushButton>("peerCloseAccess"), Qt::LeftButton);
    EXPECT_FALSE(running.repos().peerHostController().state().running);
    EXPECT_NE(running.find<QPushButton>("peerOpenAccess"), nullptr);
}

// Entering maintenance has to take down a host that is already open, and the card has to offer
// opening again afterwards.
TEST(LocalSyncScreen, MaintenanceClosesAnOpenAccess) {
    LocalSyncApp running;
    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    PeerHostController& host = running.repos().peerHostController();
    ASSERT_TRUE(test::waitUntil([&] { return host.state().running; }));

    // The gate is entered off the UI thread (as a restore does) while the UI thread keeps its loop.
    const MaintenanceGate& gate = running.repos().maintenanceGate();
    // The hold is moved into a shared_ptr because result() returns a copy of what the future
    // stores, which a sole owner could not give.
    QFuture<std::shared_ptr<MaintenanceGate::Hold>> entering = QtConcurrent::run(
        [&gate] { return std::shared_ptr<MaintenanceGate::Hold>(gate.enter().release()); });
    // Polled instead of blocking on the future, since a blocked UI thread could not run its loop
    // while the gate is being entered.
    ASSERT_TRUE(test::waitUntil([&] { return entering.isFinished(); }));
    std::shared_ptr<MaintenanceGate::Hold> hold = entering.result();
    // Checked as soon as enter() has returned: whoever holds the gate may count on the host being
    // down already, not merely about to close.
    EXPECT_FALSE(host.state().running);
    hold.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(host.state().running);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QPushButton>("peerOpenAccess") != nullptr; }));
}

// Covers two separate limits on wrong codes. Many from one address get that address refused, while
// many spread over different addresses replace the code and refuse nobody.
TEST(LocalSyncScreen, PairingLockedAfterWrongCodesShowsHowToReopen) {
    LocalSyncApp running;
    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    PeerHostController& controller = running.repos().peerHostController();
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().running; }));
    PeerHost* host = controller.host();
    ASSERT_NE(host, nullptr);
    // Picks a code that is certain to differ from the host's: 000000, or 111111 if the host
    // happens to show 000000.
    const QString wrong = host->code() == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
    const auto tryCode = [&](const QString& code) { return test::pairRaw(*host, code).has_value(); };
    // Stops one short of the limit. The text expected below speaks of 5 wrong codes, so these are
    // 4 and the next one brings the refusal.
    for (int i = 0; i < PeerHost::kMaxFailedAttempts - 1; ++i) {
        tryCode(wrong);
    }
    // Lets notices queued by the failed tries reach the screen, so that finding no lock means none
    // was reported and not that it was still on its way.
    QCoreApplication::processEvents();
    EXPECT_FALSE(running.screen()->showsPairingLocked());
    EXPECT_EQ(running.find<QWidget>("peerHostLocked"), nullptr);

    tryCode(wrong);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QLabel>("peerHostLockedText") != nullptr; }));
    // The two numbers differ in meaning: 5 is how many wrong codes lead to a refusal, 1 is how
    // many devices are refused so far.
    EXPECT_EQ(running.find<QLabel>("peerHostLockedText")->text(),
              QStringLiteral("Отказано в подключении устройствам, которые ввели неверный код 5 раз: 1. Другие "
                             "устройства подключаются с кодом, показанным здесь. Чтобы снять отказ, нажмите "
                             "«Закрыть доступ», затем «Открыть доступ» — появится новый код."));
    running.shoot(QStringLiteral("local_sync_locked"));

    // Closing and opening again gives a new code and no lock.
    QTest::mouseClick(running.find<QPushButton>("peerCloseAccess"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QPushButton>("peerOpenAccess") != nullptr; }));
    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QLabel>("peerHostCode") != nullptr; }));
    EXPECT_FALSE(running.screen()->showsPairingLocked());
    EXPECT_EQ(running.find<QWidget>("peerHostLocked"), nullptr);

    // One wrong code from each of many addresses: nobody is refused, the screen shows the code that
    // replaced the one they guessed at, and says so.
    host = controller.host();
    // The host is asked for again because access was closed and reopened since the pointer was
    // first taken.
    ASSERT_NE(host, nullptr);
    const QString guessed = host->code();
    for (int source = 20; source < 20 + PeerHostPairing::kMaxFailedAttemptsInAll; ++source) {
        const std::string address = "127.0.0." + std::to_string(source);
        test::pairRawFrom(*host, wrong, address.c_str());
    }
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QLabel>("peerHostCodeReplacedText") != nullptr; }));
    EXPECT_EQ(running.find<QLabel>("peerHostCodeReplacedText")->text(),
              QStringLiteral("Код заменён после многих неверных попыток с других устройств — вводите код, "
                             "показанный сейчас."));
    // The label may follow the host with a delay, so the test waits until the two agree before it
    // compares the code with the one guessed at.
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QLabel>("peerHostCode")->text() == host->code(); }));
    EXPECT_NE(host->code(), guessed);
    EXPECT_FALSE(running.screen()->showsPairingLocked());
    EXPECT_EQ(running.find<QWidget>("peerHostLocked"), nullptr);
}

TEST(LocalSyncScreen, APortAlreadyTakenShowsTheConnectionText) {
    // Declared before the application, so it keeps the port for the whole test and is destroyed
    // after the application is gone.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    LocalSyncApp running;
    // Replaces the free port set by the constructor with the one already held. It has to come
    // before the click, which starts the host with these options.
    running.repos().peerHostController().setOptions(
        PeerHost::Options{QStringLiteral("127.0.0.1"), taken.serverPort(), {}});
    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostError") != nullptr; }));
    EXPECT_EQ(running.find<QLabel>("peerHostErrorText")->text(), kConnectionText);
    // In this state the card has no button of this name, so a test that waited for the button
    // would not see the error.
    EXPECT_EQ(running.find<QPushButton>("peerOpenAccess"), nullptr);
    running.shoot(QStringLiteral("local_sync_port_taken"));
}

// The data is laid out so that each direction carries one kind of thing: five clients come in, two
// files go out, and no other row differs. The summary and the progress labels then have exact
// numbers.
TEST(LocalSyncScreen, AnExchangeShowsItsStagesAndTheSummary) {
    LocalSyncApp running;
    test::PeerDevice other;
    auto db = running.repos().database().instance();
    // The same document and photo rows on both sides, the files only here; five clients only there.
    other.document(QStringLiteral("d1"));
    insertSyncedDraft(*db, "d1");
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = test::bytesOf(i);
        const QString relative = QStringLiteral("documents/d1/p%1.jpg").arg(i);
        running.core->paths().writeFile(running.core->paths().root() + "/" + relative, bytes);
        // The row is the same on both sides except for original_path, which is empty on the other
        // device. With equal hashes and times no photo row has to travel, yet the other device
        // lacks both files, which gives the two files sent.
        for (auto* target : {db.get(), other.db().get()}) {
            test::insertRow(*target, "document_photos",
                            {{"id", QStringLiteral("p%1").arg(i)},
                             {"document_id", "d1"},
                             {"original_path", target == db.get() ? SqlValue(relative) : SqlValue()},
                             {"content_hash", sha256OfBytes(bytes)},
                             {"created_at", "2026-03-01T10:00:00.000"},
                             {"updated_at", "2026-03-01T10:00:00.000"},
                             {"dirty", 0}});
        }
    }
    other.clients(5, QStringLiteral("c"));
    // Both databases go through the same step, because the expected counts hold only while the
    // five clients are the sole rows that differ.
    test::alignBuiltInRows(*db);
    test::alignBuiltInRows(*other.db());
    auto host = other.host();

    PeerLinkController& link = running.repos().peerLinkController();
    const int revision = running.repos().localDataRevision().value();
    std::vector<QString> labels;
    // Collects the label of each state reported while the exchange is busy. Without that condition
    // the idle state at the end would add a label without its counts.
    QObject::connect(&link, &PeerLinkController::stateChanged, running.screen(), [&] {
        if (link.state().busy) {
            labels.push_back(LocalSyncScreen::stageLabel(link.state()));
        }
    });
    running.find<FormTextField>("peerAddress")->setText(QStringLiteral("127.0.0.1:%1").arg(host->port()));
    running.find<FormTextField>("peerCode")->setText(host->code());
    QPushButton* sync = running.find<QPushButton>("peerSyncButton");
    QTest::mouseClick(sync, Qt::LeftButton);
    // Checked with no wait in between: the button is disabled within the click itself, before a
    // second press could arrive.
    EXPECT_FALSE(sync->isEnabled());
    link.connectAndSync(QStringLiteral("ignored"), QStringLiteral("000000"));  // a second press does nothing
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    ASSERT_TRUE(link.state().summary.has_value()) << (link.state().error ? link.state().error->text() : QString()).toStdString();
    // Kinds with a count of zero are left out of the line, so records sent and files received do
    // not appear.
    EXPECT_EQ(running.find<QLabel>("peerLinkSummaryText")->text(),
              QStringLiteral("Обмен завершён: принято 5, файлов отправлено 2."));
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_EQ(running.repos().localDataRevision().value(), revision + 1);  // received rows reach the lists
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(labels.front(), QStringLiteral("Сравниваем данные…"));
    // Searched for anywhere in the list, because how many steps are reported on the way to 5 of 5
    // is not part of what is checked.
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("Принимаем записи (5 из 5)")),
              labels.end());
    EXPECT_NE(std::find(labels.begin(), labels.end(), QStringLiteral("Отправляем файлы (2 из 2)")),
              labels.end());
    // Only labels of busy states are collected, so the finished stage has to be reported before
    // busy is cleared.
    EXPECT_EQ(labels.back(), QStringLiteral("Готово"));
    running.shoot(QStringLiteral("local_sync_summary"));

    // A wrong code reads as the wrong-code text.
    running.find<FormTextField>("peerCode")->setText(host->code() == "000000" ? "111111" : "000000");
    QTest::mouseClick(sync, Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    EXPECT_EQ(running.find<QLabel>("peerLinkErrorText")->text(), QStringLiteral("Неверный код подключения."));
    running.shoot(QStringLiteral("local_sync_wrong_code"));
}

// The same documents on this device and on the host's, each with its number, a conclusion and a defect.
void sameDocuments(LocalSyncApp& running, test::PeerDevice& other, int count) {
    // Fills both databases with identical rows, with equal times and dirty 0, so that an exchange
    // finds nothing to carry until a test changes one side. Each database gets its rows in one
    // transaction.
    auto db = running.repos().database().instance();
    for (auto* target : {db.get(), other.db().get()}) {
        target->transaction([&](Transaction& tx) {
            for (int i = 0; i < count; ++i) {
                // Padded to three digits so that comparing ids as text follows the numbers: 7
                // gives d007, and id < 'd020' selects exactly d000 to d019. This holds for fewer
                // than 1001 documents.
                const QString id = QStringLiteral("d%1").arg(i, 3, 10, QLatin1Char('0'));
                tx.execute(
                    QStringLiteral(
                        "INSERT INTO documents (id, document_type, document_number, status, language, "
                        "org_id, conclusion, created_at, updated_at, dirty) VALUES (?, 'defect_report', "
                        "?, 'draft', 'ru', ?, 'Исправен', '2026-03-01T10:00:00.000', "
                        "'2026-03-01T10:00:00.000', 0)"),
                    {id, QStringLiteral("Д-%1").arg(i), test::kPeerOrg});
                // The defect shares its document's number, f007 belonging to d007, so a test can
                // pick defects whose documents it has or has not changed already.
                tx.execute(QStringLiteral(
                               "INSERT INTO defects (id, document_id, number, description, created_at, "
                               "updated_at, dirty) VALUES (?, ?, 1, 'Трещина', '2026-03-01T10:00:00.000', "
                               "'2026-03-01T10:00:00.000', 0)"),
                           {QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')), id});
            }
        });
        test::alignBuiltInRows(*target);
    }
}

// Reads the code from the host at each call, since a pairing uses it up, and returns when the
// exchange is no longer busy. A question comes up during that wait, so its answer has to be
// scripted beforehand. A failed assertion here ends this helper only, not the test that called it.
void pressSync(LocalSyncApp& running, const PeerHost& host) {
    running.find<FormTextField>("peerAddress")->setText(QStringLiteral("127.0.0.1:%1").arg(host.port()));
    running.find<FormTextField>("peerCode")->setText(host.code());
    QTest::mouseClick(running.find<QPushButton>("peerSyncButton"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return !running.repos().peerLinkController().state().busy; }, 60000));
}

// Typed text replaced on the other device in more documents than the bound is asked about before anything
// is written: twenty conclusions and five defects' descriptions, thirty documents here.
TEST(LocalSyncScreen, TypedTextReplacedInManyDocumentsIsAskedAboutFirst) {
    LocalSyncApp running;
    test::PeerDevice other;
    sameDocuments(running, other, 30);
    // Changes d000 to d019, twenty documents, and dates them a month after the rows here so that
    // they count as the newer version.
    other.db()->execute(
        QStringLiteral("UPDATE documents SET conclusion = 'x', updated_at = '2026-04-01T10:00:00.000' "
                       "WHERE id < 'd020'"));
    // Changes f020 to f024, five defects. Their documents d020 to d024 are not among the twenty
    // above, so 20 + 5 gives 25 different documents in the question.
    other.db()->execute(
        QStringLiteral("UPDATE defects SET description = 'x', updated_at = '2026-04-01T10:00:00.000' "
                       "WHERE id >= 'f020' AND id < 'f025'"));
    auto host = other.host();
    test::ScriptedDialogs dialogs;
    dialogs.cancelNext();
    pressSync(running, *host);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(dialogs.requests().front().title, QStringLiteral("Изменить документы здесь?"));
    EXPECT_EQ(
        dialogs.requests().front().message,
        QStringLiteral("Другое устройство изменило здесь 25 документов (набранный текст, файлы, ссылки, статусы "
                       "или номера либо вернуло удалённое) с последнего подтверждения (документов здесь: 30). "
                       "Продолжайте, только если это сделали на другом устройстве намеренно."));
    EXPECT_EQ(running.find<QLabel>("peerLinkErrorText")->text(),
              QStringLiteral("Обмен остановлен: другое устройство изменило бы здесь 25 документов (документов "
                             "здесь: 30)."));
    // The SQL is read as UTF-8 because some of the queries compare with Russian text.
    const auto count = [&](const char* sql) {
        return running.repos().database().instance()->queryValue(QString::fromUtf8(sql)).toInt64();
    };
    // After the refusal all 30 conclusions and all 30 descriptions are still the old ones, and
    // nothing has been queued for sending.
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'Исправен'"), 30);
    EXPECT_EQ(count("SELECT COUNT(*) FROM defects WHERE description = 'Трещина'"), 30);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    running.shoot(QStringLiteral("local_sync_replacements_refused"));

    // The same exchange is tried again and the question returns, since a refusal is not remembered
    // as an answer. The list of requests grows over both presses, hence 2.
    dialogs.confirmNext();
    pressSync(running, *host);
    ASSERT_EQ(dialogs.requests().size(), 2);
    EXPECT_TRUE(running.repos().peerLinkController().state().summary.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'x'"), 20);
    EXPECT_EQ(count("SELECT COUNT(*) FROM defects WHERE description = 'x'"), 5);
}

// Rows another device sends to this device's open host that change more than is usual for the pair wait
// for this device's user: the host card asks, nothing is written until the user allows it, and the device
// that sent them is told; after "Change" its next exchange goes through; "Do not allow" only closes the
// question.
TEST(LocalSyncScreen, TheHostCardAsksAboutRowsSentToIt) {
    // Here the roles are turned round: this application is the host, and the other device starts
    // the exchange and learns of the question through an exception.
    LocalSyncApp running;
    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.repos().peerHostController().state().running; }));
    test::PeerDevice other;
    sameDocuments(running, other, 30);
    const auto count = [&](const char* sql) {
        return running.repos().database().instance()->queryValue(QString::fromUtf8(sql)).toInt64();
    };
    // Changes all the documents on the other device, marks them as waiting to be sent and starts
    // an exchange under a new pairing with the code valid at that moment. The exception from
    // syncWith is let through so that the caller can check for it.
    const auto sendFromOther = [&](const char* conclusion, const char* at) {
        other.db()->execute(QStringLiteral("UPDATE documents SET conclusion = ?, updated_at = ?, dirty = 1"),
                            {QString::fromUtf8(conclusion), QString::fromUtf8(at)});
        auto client = test::pairedClient(*running.repos().peerHostController().host());
        PeerSyncService(other.peer()).syncWith(*client, {});
    };
    EXPECT_THROW(sendFromOther("x", "2026-04-01T10:00:00.000"), PeerAskedThere);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostQuestion") != nullptr; }));
    EXPECT_EQ(running.find<QLabel>("peerHostQuestionText")->text(),
              QStringLiteral("Изменить документы здесь?\nДругое устройство изменило здесь 30 документов (набранный "
                             "текст, файлы, ссылки, статусы или номера либо вернуло удалённое) с последнего "
                             "подтверждения (документов здесь: 30). Продолжайте, только если это сделали на другом "
                             "устройстве намеренно."));
    EXPECT_EQ(running.find<QPushButton>("peerHostAllow")->text(), QStringLiteral("Изменить"));
    EXPECT_EQ(running.find<QPushButton>("peerHostRefuse")->text(), QStringLiteral("Не разрешать"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'x'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    running.shoot(QStringLiteral("local_sync_host_asks"));

    QTest::mouseClick(running.find<QPushButton>("peerHostAllow"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostAllowed") != nullptr; }));
    EXPECT_EQ(running.find<QWidget>("peerHostQuestion"), nullptr);
    EXPECT_EQ(running.find<QLabel>("peerHostAllowedText")->text(),
              QStringLiteral("Разрешено: на другом устройстве можно повторить обмен."));
    // Sends the same text and time as the attempt that was stopped, so what goes through now is
    // exactly what the user was asked about.
    ASSERT_NO_THROW(sendFromOther("x", "2026-04-01T10:00:00.000"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'x'"), 30);

    // The permission given before does not cover this later change: a new text with a newer time
    // brings the question up again.
    EXPECT_THROW(sendFromOther("y", "2026-04-02T10:00:00.000"), PeerAskedThere);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostQuestion") != nullptr; }));
    QTest::mouseClick(running.find<QPushButton>("peerHostRefuse"), Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QWidget>("peerHostQuestion") == nullptr; }));
    EXPECT_EQ(running.find<QWidget>("peerHostAllowed"), nullptr);
    // Refusing removed the question from the card but decided nothing for the future, so sending
    // the same rows again asks once more and still writes none of them.
    EXPECT_THROW(sendFromOther("y", "2026-04-02T10:00:00.000"), PeerAskedThere);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'y'"), 0);
}

// An exchange that stops at the question has written nothing: every row was counted before any was
// written (ten replaced conclusions and ninety new documents in the first hundred rows, thirty deleted
// defects after them), and the refusal names no work done before the stop.
TEST(LocalSyncScreen, AnExchangeStoppedAtTheQuestionHasWrittenNothing) {
    LocalSyncApp running;
    test::PeerDevice other;
    sameDocuments(running, other, 200);
    // Changes d000 to d009, which are the 10 documents named in the refusal.
    other.db()->execute(
        QStringLiteral("UPDATE documents SET conclusion = 'x', updated_at = '2026-04-01T10:00:00.000' "
                       "WHERE id < 'd010'"));
    // Adds 90 documents that exist only on the other device. New rows replace nothing here, so
    // they appear in neither number of the refusal, but they would raise the document count from
    // 200 if anything had been written.
    for (int i = 0; i < 90; ++i) {
        other.document(QStringLiteral("n%1").arg(i, 3, 10, QLatin1Char('0')),
                       QStringLiteral("2026-04-01T10:00:00.000"));
    }
    // Deletes f000 to f029. The first ten belong to documents that were also changed above, yet
    // deletions are counted on their own: 30 entries beside 10 documents.
    other.db()->execute(
        QStringLiteral("UPDATE defects SET deleted_at = '2026-04-01T10:00:00.000', updated_at = "
                       "'2026-04-01T10:00:00.000' WHERE id < 'f030'"));
    auto host = other.host();
    test::ScriptedDialogs dialogs;
    dialogs.cancelNext();
    pressSync(running, *host);
    ASSERT_EQ(dialogs.requests().size(), 1);
    EXPECT_EQ(running.find<QLabel>("peerLinkErrorText")->text(),
              QStringLiteral("Обмен остановлен: другое устройство удалило или очистило бы здесь 30 записей и полей и "
                             "изменило бы 10 документов (документов здесь: 200)."));
    const auto count = [&](const char* sql) {
        return running.repos().database().instance()->queryValue(QString::fromUtf8(sql)).toInt64();
    };
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE conclusion = 'x'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM defects WHERE deleted_at IS NULL"), 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
    running.shoot(QStringLiteral("local_sync_stopped_at_question"));

    // The refusal shown is told again in the language chosen after it.
    running.app->localeController().setLanguageCode(QStringLiteral("en"));
    QCoreApplication::processEvents();
    // No exchange is run again for this: the refusal already on the screen is worded anew from the
    // same numbers, 30, 10 and 200.
    EXPECT_EQ(running.find<QLabel>("peerLinkErrorText")->text(),
              QStringLiteral("The exchange was stopped: the other device would have deleted or cleared 30 entries and "
                             "fields and changed 10 documents here (documents here: 200)."));
    running.app->localeController().setLanguageCode(QStringLiteral("ru"));
}

// Checks the wording alone, without starting the application: failures turned into texts, the
// summary line, and the stage label with and without its counts.
TEST(LocalSyncScreen, ReadableTextsAndLines) {
    // Takes the failure by value with its own type, because make_exception_ptr stores the static
    // type. Passed as a base class, it would lose the type that the choice of text depends on.
    const auto text = [](auto failure) { return peerReadableError(std::make_exception_ptr(failure)); };
    EXPECT_EQ(text(PeerException(401, "x")), QStringLiteral("Неверный код подключения."));
    EXPECT_EQ(text(PeerException(403, "x")), QStringLiteral("Неверный код подключения."));
    EXPECT_EQ(text(PeerException(500, "x")), QStringLiteral("Устройство ответило ошибкой (500)."));
    EXPECT_EQ(text(PeerIncompatible()),
              QStringLiteral("На другом устройстве другая версия приложения — обновите обе."));
    // This failure supplies its own wording, so the test compares with its message instead of
    // repeating a text.
    EXPECT_EQ(text(PeerNoCompanyHere()), PeerNoCompanyHere().message());
    EXPECT_EQ(text(TimeoutError("t")), kConnectionText);
    // A link that stopped after the other device had answered is named as such, and so is a body the
    // other device stopped receiving.
    const QString stalled = QStringLiteral("Обмен прерван: данные между устройствами слишком долго не "
                                           "передавались. Проверьте, что оба устройства остаются в одной сети, "
                                           "и повторите — уже полученное сохранено.");
    EXPECT_EQ(text(PeerLinkStalled("t")), stalled);
    // Status 408 is set apart from other error statuses: it gets the text of a stalled link, while
    // 500 above gets the general text with its number.
    EXPECT_EQ(text(PeerException(408, "x")), stalled);
    // An answer this device cannot read is named as such.
    EXPECT_EQ(text(FormatError("f")), QStringLiteral("Ответ другого устройства повреждён и не принят."));

    EXPECT_EQ(LocalSyncScreen::summaryLine({}), QStringLiteral("Всё уже совпадает — переносить нечего."));
    // The values are given by position: rows received, rows sent, files received, files sent.
    EXPECT_EQ(
        LocalSyncScreen::summaryLine({1, 2, 3, 4}),
        QStringLiteral("Обмен завершён: принято 1, отправлено 2, файлов принято 3, файлов отправлено 4."));
    PeerLinkState state;
    state.busy = true;
    state.stage = PeerSyncStage::sending;
    state.done = 100;
    state.total = 250;
    EXPECT_EQ(LocalSyncScreen::stageLabel(state), QStringLiteral("Отправляем записи (100 из 250)"));
    // The counts 100 and 250 stay in the state, but they are shown only while it is busy.
    state.busy = false;
    EXPECT_EQ(LocalSyncScreen::stageLabel(state), QStringLiteral("Отправляем записи"));
}

// Files refused are counted where the exchange's outcome is shown: those the other device sent longer than
// it named on the exchange's line, those this device's open access refused, by reason, on its card.
TEST(LocalSyncScreen, FilesRefusedAreCountedWhereTheExchangeIsShown) {
    // Refusals are counted in two separate places, so the test makes both happen: first as the
    // device that fetches files, then as the host that files are sent to.
    LocalSyncApp running;
    auto db = running.repos().database().instance();
    insertSyncedDraft(*db, "d1");
    // Its manifest and rows stay empty, so only files are left to exchange. Declared after the
    // application, it is stopped first when the test ends.
    test::HostileFileHost other;
    for (int i = 0; i < 2; ++i) {
        const QByteArray bytes = test::bytesOf(i);
        const QString hash = sha256OfBytes(bytes);
        test::insertRow(*db, "document_photos",
                        {{"id", QStringLiteral("p%1").arg(i)},
                         {"document_id", "d1"},
                         {"content_hash", hash},
                         {"created_at", "2026-03-01T10:00:00.000"},
                         {"updated_at", "2026-03-01T10:00:00.000"},
                         {"dirty", 0}});
        (*other.named)[hash.toStdString()] = bytes.size();
        // The two flags leave out the length and let more bytes follow the real ones. The size
        // named for the file is its true size, so the body is bound to exceed it. The entries are
        // filled in before connecting, as the host reads them while it answers.
        other.files[hash.toStdString()] = test::HostileFileHost::Served{bytes, true, true};  // without end
    }
    PeerLinkController& link = running.repos().peerLinkController();
    link.connectAndSync(other.address(), other.code);
    ASSERT_TRUE(test::waitUntil([&] { return !link.state().busy; }, 30000));
    ASSERT_TRUE(link.state().summary.has_value()) << (link.state().error ? link.state().error->text() : QString()).toStdString();
    EXPECT_EQ(running.find<QLabel>("peerLinkSummaryText")->text(),
              QStringLiteral("Обмен завершён: файлов отклонено 2 (больше, чем объявило другое устройство)."));

    QTest::mouseClick(running.find<QPushButton>("peerOpenAccess"), Qt::LeftButton);
    PeerHostController& controller = running.repos().peerHostController();
    ASSERT_TRUE(test::waitUntil([&] { return controller.state().running; }));
    // The two files refused by the exchange above must not show up here: this card counts only
    // what its own host turned away.
    EXPECT_EQ(running.find<QWidget>("peerHostRefused"), nullptr);
    PeerHost* host = controller.host();
    std::optional<test::RawSession> raw = test::pairRaw(*host, host->code());
    ASSERT_TRUE(raw.has_value());
    httplib::Client http = test::rawClient(*host);
    // Puts a file under the hash of one set of bytes while sending another, so that content and
    // name can be made to disagree. Without an announced size the announcement is skipped. Returns
    // the HTTP status, or 0 if no answer came.
    const auto put = [&](const QByteArray& file, const QByteArray& sent, std::optional<qint64> announced) {
        const QString hash = sha256OfBytes(file);
        if (announced) {
            EXPECT_EQ(raw->announce(http, hash.toStdString(), *announced), 200);
        }
        const std::string path = "/peer/blobs/" + hash.toStdString();
        const httplib::Result answer = http.Put(path, raw->sign("PUT", path, std::string(), hash.toLatin1()),
                                                sent.toStdString(), "application/octet-stream");
        return answer ? answer->status : 0;
    };
    const QByteArray file = test::bytesOf(5);
    // Not announced at all, hence 409, even though the bytes match their hash.
    EXPECT_EQ(put(file, file, std::nullopt), 409);
    // Announced one byte shorter than it is, so the correct content is refused with 413 for its
    // size alone.
    EXPECT_EQ(put(test::bytesOf(6), test::bytesOf(6), test::bytesOf(6).size() - 1), 413);
    // Keeps the length and changes only the first byte, so the announced size fits and the
    // comparison with the hash is what refuses it with 400.
    QByteArray other7 = test::bytesOf(7);
    other7[0] = 'X';
    EXPECT_EQ(put(test::bytesOf(7), other7, other7.size()), 400);
    ASSERT_TRUE(test::waitUntil([&] { return running.find<QLabel>("peerHostRefusedText") != nullptr; }));
    // The label may appear after the first refusal with a lower number, so its presence is not
    // enough: the test waits for the total of 3 before it compares the whole text.
    ASSERT_TRUE(test::waitUntil([&] {
        return running.find<QLabel>("peerHostRefusedText")->text().startsWith(QStringLiteral("Отклонено файлов: 3"));
    }));
    EXPECT_EQ(running.find<QLabel>("peerHostRefusedText")->text(),
              QStringLiteral("Отклонено файлов: 3 (не объявлены заранее: 1, больше объявленного: 1, содержимое не "
                             "совпало с файлом: 1). Ничего из них не сохранено."));
    running.shoot(QStringLiteral("local_sync_files_refused"));

    // Both lines are already on the screen and have to change language with their numbers kept, 2
    // on the exchange's line and 3 on the card.
    running.app->localeController().setLanguageCode(QStringLiteral("en"));
    QCoreApplication::processEvents();
    EXPECT_EQ(running.find<QLabel>("peerLinkSummaryText")->text(),
              QStringLiteral("Exchange finished: files refused 2 (larger than the other device announced)."));
    EXPECT_EQ(running.find<QLabel>("peerHostRefusedText")->text(),
              QStringLiteral("Files refused: 3 (not announced beforehand: 1, larger than announced: 1, bytes did "
                             "not match the file: 1). Nothing of them was kept."));
    running.app->localeController().setLanguageCode(QStringLiteral("ru"));
}

}  // namespace
}  // namespace tobrin
