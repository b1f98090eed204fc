// A value typed into a report that a deletion elsewhere had never received undoes that deletion, whichever
// road brought the value back: a backup older than the deletion restored and typed into, or work set aside
// while the report was deleted and brought back. The report comes back with the text on every device, and
// the deleting device is told once that its deletion was undone.

#include <QtConcurrent/QtConcurrentRun>

#include <QWidget>

#include "accounts_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/domain/document_type.h"
#include "features/pilot/backup_service.h"
#include "features/pilot/restore_service.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "support/test_database.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::failureOf;
using test::LocalSyncServer;

const QString kTyped = QStringLiteral("Заключение, набранное после восстановления");

// The unseen losses of a device, joined by " | ".
std::string toldOn(const AccountDevice& device) {
    return test::lossesTold(*device.db()).join(" | ").toStdString();
}

// The card of unseen losses in `language`: its rows, then each kept text with the buttons it offers.
QStringList cardOn(AccountDevice& device, QLocale::Language language) {
    QWidget parent;
    AppLocalizations::installOn(&parent, std::make_shared<const AppLocalizations>(QLocale(language)));
    auto* card = new UnseenLossesCard(device.repos(), 5, &parent);
    EXPECT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
    QStringList read = card->rowTexts();
    for (int row = 0; row < card->rowTexts().size(); ++row) {
        const QStringList lines = card->lostTextLines(row);
        for (int text = 0; text < lines.size(); ++text) {
            read << lines[text] + (card->copyButton(row, text) != nullptr ? " [Copy]" : "") +
                        (card->putBackButton(row, text) != nullptr ? " [Put back]" : "");
        }
    }
    return read;
}

struct Devices {
    LocalSyncServer server;
    LocalSyncServer::Account x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    AccountDevice a{server};
    AccountDevice b{server};
    AccountDevice c{server};
    QString report;
    QString number;

    Devices() {
        for (AccountDevice* device : {&a, &b, &c}) {
            await(device->controller().signIn(server.baseUrl(), x.email, x.password));
            EXPECT_TRUE(device->settled());
        }
        a.addProfile(QStringLiteral("ООО Север"));
        report = a.repos().documentCreation().create(DocumentType::defectReport);
        test::editDocument(a, report, QStringLiteral("conclusion"), QStringLiteral("Исходное заключение"));
        for (AccountDevice* device : {&a, &b, &c}) {
            await(device->controller().syncNow());
        }
        number = test::documentField(a, report, "document_number");
    }
    bool reportDeleted(const AccountDevice& device) const {
        return device.count(
                   QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = ? AND deleted_at IS NOT NULL"),
                   {report}) == 1;
    }
    void settle() {
        for (int round = 0; round < 2; ++round) {
            for (AccountDevice* device : {&a, &b, &c}) {
                await(device->controller().syncNow());
            }
        }
    }
};

// The report is back on every device with `text`, nothing waits, and only the deleting device (when another
// than A) is told, once, that its deletion was undone.
void expectBackWithText(Devices& devices, const QString& text, AccountDevice* deleting) {
    for (AccountDevice* device : {&devices.a, &devices.b, &devices.c}) {
        EXPECT_FALSE(devices.reportDeleted(*device));
        EXPECT_EQ(test::documentField(*device, devices.report, "conclusion"), text);
        EXPECT_EQ(device->outboxCount(), 0);
        const std::string told = toldOn(*device);
        EXPECT_EQ(told.find("conclusion="), std::string::npos) << told;
        if (device == deleting && device != &devices.a) {
            EXPECT_EQ(told, "delete_cancelled documents");
            const QStringList en = cardOn(*device, QLocale::English);
            const QStringList ru = cardOn(*device, QLocale::Russian);
            ASSERT_EQ(en.size(), 1) << en.join(" | ").toStdString();
            ASSERT_EQ(ru.size(), 1) << ru.join(" | ").toStdString();
            EXPECT_TRUE(en[0].contains("Your deletion was undone")) << en[0].toStdString();
            EXPECT_TRUE(ru[0].contains("Ваше удаление отменено")) << ru[0].toStdString();
        } else if (device != &devices.a) {
            EXPECT_EQ(told, std::string());
        }
    }
}

// A restores a backup made before the report was deleted (by B, or by A itself) and types into the report
// it shows again: the deletion had not received that text, so the text undoes it.
TEST(TextKeptFromDeletion, ATextTypedIntoARestoredReportUndoesTheDeletionThatNeverReceivedIt) {
    for (const bool deletedHere : {false, true}) {
        SCOPED_TRACE(deletedHere ? "A deleted the report" : "B deleted the report");
        Devices devices;
        AccountDevice& a = devices.a;
        const QString archive = a.repos().backupService().createBackup().path;
        AccountDevice& deleting = deletedHere ? a : devices.b;
        deleting.repos().documents().remove(devices.report);
        await(deleting.controller().syncNow());
        await(a.controller().syncNow());
        ASSERT_TRUE(devices.reportDeleted(a));

        a.restore(archive);
        ASSERT_FALSE(devices.reportDeleted(a)) << "the backup is older than the deletion";
        test::editDocument(a, devices.report, QStringLiteral("conclusion"), kTyped);
        (void)failureOf(a.controller().syncNow());
        ASSERT_TRUE(a.settled());
        devices.settle();

        expectBackWithText(devices, kTyped, &deleting);
    }
}

// X's conclusion typed on A is set aside when Y signs in there; meanwhile B deletes the report without
// having received it. X comes back to A and brings the work back (after the first pull, or before it when
// the pull fails): the text undoes the deletion, and B is told once.
TEST(TextKeptFromDeletion, ATextBroughtBackOntoAReportDeletedMeanwhileUndoesTheDeletion) {
    for (const bool pullFirst : {true, false}) {
        SCOPED_TRACE(pullFirst ? "after the first pull" : "before the first pull");
        Devices devices;
        AccountDevice& a = devices.a;
        const auto y = devices.server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
        const QString setAside = QStringLiteral("Заключение, отложенное на A");
        test::editDocument(a, devices.report, QStringLiteral("conclusion"), setAside);
        const std::optional<QString> set = await(a.controller().setAsideUnsentWork());
        ASSERT_TRUE(set.has_value());
        await(a.controller().signIn(devices.server.baseUrl(), y.email, y.password));
        ASSERT_TRUE(a.settled());

        devices.b.repos().documents().remove(devices.report);
        await(devices.b.controller().syncNow());

        await(a.controller().signOut());
        if (!pullFirst) {
            devices.server.addFault(test::failWith("POST /sync/pull", 0, 500));
        }
        (void)failureOf(a.controller().signIn(devices.server.baseUrl(), devices.x.email, devices.x.password));
        ASSERT_TRUE(a.settled());
        EXPECT_GT(await(a.controller().bringBackSetAsideWork(*set)), 0);
        devices.server.clearFaults();
        devices.settle();

        expectBackWithText(devices, setAside, &devices.b);
    }
}

}  // namespace
}  // namespace tobrin
