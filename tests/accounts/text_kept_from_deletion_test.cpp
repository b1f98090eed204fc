// A value typed into a report that a deletion then takes stays on the device where it was typed, with Copy:
// typed into a report restored from a backup older than the deletion, or brought back with work set aside
// while the report was deleted. A deletion made on this device itself is told as this device's, never as
// another device's.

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

void restoreOn(AccountDevice& device, const QString& archive) {
    QFuture<void> restored =
        QtConcurrent::run([&device, archive] { device.repos().restoreService().restore(archive); });
    ASSERT_TRUE(test::waitUntil([&] { return restored.isFinished(); }, 30000));
    restored.waitForFinished();
    device.repos().forgetStateAfterRestore();
}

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

// The card shows the deletion's line, then the text kept under it with Copy alone (its row is gone).
void expectCard(AccountDevice& device, QLocale::Language language, const QString& deletion,
                const QString& text) {
    const QStringList read = cardOn(device, language);
    ASSERT_EQ(read.size(), 2) << read.join(" | ").toStdString();
    EXPECT_EQ(read[0].toStdString(), deletion.toStdString());
    EXPECT_TRUE(read[1].endsWith(": " + text + " [Copy]")) << read[1].toStdString();
}

QString deletionLine(QLocale::Language language, bool here, const QString& number) {
    if (language == QLocale::English) {
        return here ? "Deleted on this device: " + number +
                          " — the changes made after the deletion were not kept"
                    : "Deleted on another device: " + number + " — your changes were not kept";
    }
    return here ? "Удалён на этом устройстве: " + number +
                      " — изменения, внесённые после удаления, не сохранены"
                : "Удалён на другом устройстве: " + number + " — ваши изменения не сохранены";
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

// A restores a backup made before the report was deleted (by B, or by A itself) and types into the report
// it shows again; the merging sync meets the deletion, which stands. The text stays on A with Copy, told
// as a deletion on another device or on this one, as it was; B and C are told nothing.
TEST(TextKeptFromDeletion, ATextTypedIntoARestoredReportThatADeletionTakesIsKept) {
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

        restoreOn(a, archive);
        ASSERT_FALSE(devices.reportDeleted(a)) << "the backup is older than the deletion";
        test::editDocument(a, devices.report, QStringLiteral("conclusion"), kTyped);
        (void)failureOf(a.controller().syncNow());
        ASSERT_TRUE(a.settled());
        devices.settle();

        for (const AccountDevice* device : {&devices.a, &devices.b, &devices.c}) {
            EXPECT_TRUE(devices.reportDeleted(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(toldOn(a), QStringLiteral("%1 documents conclusion=%2")
                                 .arg(deletedHere ? "deleted_here" : "deleted_elsewhere", kTyped)
                                 .toStdString());
        EXPECT_EQ(toldOn(devices.b), std::string());
        EXPECT_EQ(toldOn(devices.c), std::string());
        for (const QLocale::Language language : {QLocale::English, QLocale::Russian}) {
            expectCard(a, language, deletionLine(language, deletedHere, devices.number), kTyped);
        }
    }
}

// X's conclusion typed on A is set aside when Y signs in there; meanwhile B deletes the report. X comes
// back to A and brings the work back (after the first pull, or before it when the pull fails): the deletion
// stands and X's text stays on A with Copy; B and C are told nothing.
TEST(TextKeptFromDeletion, ATextBroughtBackOntoAReportDeletedMeanwhileIsKept) {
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

        for (const AccountDevice* device : {&devices.a, &devices.b, &devices.c}) {
            EXPECT_TRUE(devices.reportDeleted(*device));
            EXPECT_EQ(device->outboxCount(), 0);
        }
        EXPECT_EQ(toldOn(a), ("deleted_elsewhere documents conclusion=" + setAside).toStdString());
        EXPECT_EQ(toldOn(devices.b), std::string());
        EXPECT_EQ(toldOn(devices.c), std::string());
        expectCard(a, QLocale::English, deletionLine(QLocale::English, false, devices.number), setAside);
    }
}

}  // namespace
}  // namespace tobrin
