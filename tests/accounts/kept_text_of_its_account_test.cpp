// A text kept from a collision is the work of the account that typed it. On a device shared by two
// accounts the next one to sign in neither sees it nor dismisses it; it comes back with its own account,
// Copy and Put back still there.

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QWidget>

#include "accounts_fixture.h"
#include "core/l10n/app_localizations.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/domain/document_type.h"
#include "features/sync/data/sync_lost_field_log.h"
#include "features/sync/presentation/unseen_losses_card.h"
#include "support/test_database.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::AccountDevice;
using test::await;
using test::LocalSyncServer;

const QString kTyped = QStringLiteral("Заключение инженера X, набранное на общем ноутбуке");

// The painted card of the device's unseen losses, in Russian.
struct Card {
    QWidget parent;
    UnseenLossesCard* card = nullptr;

    explicit Card(AccountDevice& device) {
        AppLocalizations::installOn(&parent,
                                    std::make_shared<const AppLocalizations>(QLocale(QLocale::Russian)));
        card = new UnseenLossesCard(device.repos(), 5, &parent);
        parent.show();
        EXPECT_TRUE(test::waitUntil([&] { return card->isLoaded(); }));
    }
    // Its rows, then each kept text with the buttons it offers.
    QStringList read() const {
        QStringList lines = card->rowTexts();
        for (int row = 0; row < card->rowTexts().size(); ++row) {
            const QStringList kept = card->lostTextLines(row);
            for (int text = 0; text < kept.size(); ++text) {
                lines << kept[text] + (card->copyButton(row, text) != nullptr ? " [Copy]" : "") +
                             (card->putBackButton(row, text) != nullptr ? " [Put back]" : "");
            }
        }
        return lines;
    }
};

// The kept texts stored on the device, whoever's they are, as "seen lost_value".
QStringList stored(const AccountDevice& device) {
    QStringList rows;
    for (const SqlRow& row : device.db()->query(
             QStringLiteral("SELECT seen, lost_value FROM sync_lost_fields WHERE column_name = 'conclusion' "
                            "ORDER BY id"))) {
        rows << row.textOr("seen", QString()) + " " + row.textOr("lost_value", QStringLiteral("<none>"));
    }
    return rows;
}

TEST(KeptTextOfItsAccount, OnlyItsTypistSeesOrDismissesItAndItComesBackWithTheAccount) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    AccountDevice laptop{server};
    AccountDevice other{server};
    for (AccountDevice* device : {&laptop, &other}) {
        await(device->controller().signIn(server.baseUrl(), x.email, x.password));
        ASSERT_TRUE(device->settled());
    }
    laptop.addProfile(QStringLiteral("ООО Север"));
    const QString report = laptop.repos().documentCreation().create(DocumentType::defectReport);
    test::editDocument(laptop, report, QStringLiteral("conclusion"), QStringLiteral("Исходное заключение"));
    for (AccountDevice* device : {&laptop, &other}) {
        await(device->controller().syncNow());
    }

    // X types on the laptop; the other device's later text wins the report.
    test::editDocument(laptop, report, QStringLiteral("conclusion"), kTyped);
    test::editDocument(other, report, QStringLiteral("conclusion"), QStringLiteral("Заключение с планшета"));
    await(other.controller().syncNow());
    await(laptop.controller().syncNow());
    ASSERT_EQ(stored(laptop), QStringList{"0 " + kTyped});
    {
        Card mine(laptop);
        const QStringList lines = mine.read();
        ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
        EXPECT_TRUE(lines[1].contains(kTyped) && lines[1].endsWith("[Copy] [Put back]")) << lines[1].toStdString();
    }

    // Y signs in on the same laptop: X's text is not Y's to see or to dismiss.
    await(laptop.controller().signOut());
    await(laptop.controller().signIn(server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(laptop.settled());
    {
        Card theirs(laptop);
        EXPECT_EQ(theirs.read(), QStringList());
        EXPECT_TRUE(theirs.card->isHidden());
        EXPECT_TRUE(theirs.card->dismissAllButton()->isHidden());
    }
    // Not even by the entry's own number: marking it seen under Y changes nothing.
    const qint64 entry = laptop.db()->queryValue(QStringLiteral("SELECT id FROM sync_lost_fields")).toInt64();
    laptop.db()->transaction([&](Transaction& transaction) { SyncLostFieldLog::markSeen(transaction, {entry}); });
    laptop.db()->transaction([&](Transaction& transaction) { SyncLostFieldLog::markDocumentSeen(transaction, report); });
    EXPECT_EQ(stored(laptop), QStringList{"0 " + kTyped});

    // X comes back: the text is there again, and Put back writes it into the report.
    await(laptop.controller().signOut());
    await(laptop.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(laptop.settled());
    Card again(laptop);
    const QStringList lines = again.read();
    ASSERT_EQ(lines.size(), 2) << lines.join(" | ").toStdString();
    EXPECT_TRUE(lines[1].contains(kTyped) && lines[1].endsWith("[Copy] [Put back]")) << lines[1].toStdString();
    QApplication::clipboard()->clear();
    again.card->copyButton(0, 0)->click();
    EXPECT_EQ(QApplication::clipboard()->text(), kTyped);
    again.card->putBackButton(0, 0)->click();
    ASSERT_TRUE(test::waitUntil([&] { return test::documentField(laptop, report, "conclusion") == kTyped; }));
}

// X's text stays X's while Y dismisses Y's own losses on the same laptop with «Скрыть все».
TEST(KeptTextOfItsAccount, AnotherAccountsDismissAllLeavesItUntouched) {
    test::TestDatabase database;
    auto db = database.connection();
    const auto owner = [&](const QString& account) {
        db->execute(QStringLiteral("INSERT INTO app_settings (key, value, updated_at) VALUES "
                                   "('device_owner_account', ?, '2026-01-01T00:00:00Z') ON CONFLICT(key) DO "
                                   "UPDATE SET value = excluded.value"),
                    {account});
    };
    const auto lose = [&](const QString& row, const QString& text) {
        SyncLostField field;
        field.table = QStringLiteral("documents");
        field.id = row;
        field.column = QStringLiteral("conclusion");
        field.documentId = row;
        field.lostValue = SqlValue(text);
        db->transaction([&](Transaction& transaction) {
            SyncLostFieldLog::record(transaction, {field}, QStringLiteral("2026-01-01T00:00:00Z"));
        });
    };
    owner(QStringLiteral("x@example.org"));
    lose(QStringLiteral("doc-x"), kTyped);
    owner(QStringLiteral("y@example.org"));
    lose(QStringLiteral("doc-y"), QStringLiteral("Текст Y"));
    // The same text lost by Y on X's row is Y's own loss, not taken for X's.
    lose(QStringLiteral("doc-x"), kTyped);

    std::vector<qint64> seenByY;
    db->withLease([&](SqlSession& session) {
        for (const SyncLostFieldLog::Entry& entry : SyncLostFieldLog::unseen(session)) {
            seenByY.push_back(entry.id);
        }
    });
    EXPECT_EQ(seenByY.size(), 2u);
    db->transaction([&](Transaction& transaction) { SyncLostFieldLog::markSeen(transaction, {1, 2, 3}); });

    owner(QStringLiteral("x@example.org"));
    db->withLease([&](SqlSession& session) {
        const std::vector<SyncLostFieldLog::Entry> entries = SyncLostFieldLog::unseen(session);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].field.lostValue.toText(), kTyped);
        EXPECT_EQ(SyncLostFieldLog::unseenColumns(session, "documents", "doc-x", {"conclusion"}),
                  QStringList{"conclusion"});
    });
}

// A file of a build whose kept texts knew no account: what it kept is the work of the account that owns the
// device, and stays that account's after the upgrade.
TEST(KeptTextOfItsAccount, TextsKeptBeforeAnUpgradeBelongToTheDevicesOwner) {
    test::TestDatabase database;
    database.connection();
    database.database->close();
    {
        auto raw = DatabaseConnection::open(database.databasePath());
        raw->withLease([&](SqlSession& session) {
            session.executeScript(QStringLiteral(
                "ALTER TABLE sync_lost_fields DROP COLUMN account; DROP TABLE schema_check_mark; "
                "INSERT INTO app_settings (key, value, updated_at) VALUES ('device_owner_account', "
                "'x@example.org', ''); "
                "INSERT INTO sync_lost_fields (kind, table_name, row_id, column_name, document_id, recorded_at, "
                "lost_value) VALUES ('field', 'documents', 'doc-x', 'conclusion', 'doc-x', '', 'Текст X');"));
        });
        raw->close();
    }
    auto db = database.connection();
    EXPECT_EQ(db->queryValue(QStringLiteral("SELECT account FROM sync_lost_fields")).toText(), "x@example.org");
    db->withLease([&](SqlSession& session) { EXPECT_EQ(SyncLostFieldLog::unseen(session).size(), 1u); });
    db->execute(QStringLiteral("UPDATE app_settings SET value = 'y@example.org' WHERE key = 'device_owner_account'"));
    db->withLease([&](SqlSession& session) { EXPECT_TRUE(SyncLostFieldLog::unseen(session).empty()); });
}

// A text kept while the device had no owner (used signed out) is the work of the first account that
// signs in there, and of no account after it.
TEST(KeptTextOfItsAccount, TextsKeptWithoutAnOwnerGoToTheFirstAccountThatSignsIn) {
    LocalSyncServer server;
    const auto x = server.registerOrganisation("ООО Север", "x@example.org", "x-password");
    const auto y = server.registerOrganisation("ООО Юг", "y@example.org", "y-password");
    AccountDevice laptop{server};
    SyncLostField field;
    field.table = QStringLiteral("documents");
    field.id = QStringLiteral("doc-signed-out");
    field.column = QStringLiteral("conclusion");
    field.documentId = field.id;
    field.lostValue = SqlValue(kTyped);
    laptop.db()->transaction([&](Transaction& transaction) {
        SyncLostFieldLog::record(transaction, {field}, QStringLiteral("2026-01-01T00:00:00Z"));
    });
    const auto unseen = [&] {
        return laptop.db()->withLease([](SqlSession& session) { return SyncLostFieldLog::unseen(session).size(); });
    };
    EXPECT_EQ(unseen(), 1u);

    await(laptop.controller().signIn(server.baseUrl(), x.email, x.password));
    ASSERT_TRUE(laptop.settled());
    EXPECT_EQ(laptop.db()->queryValue(QStringLiteral("SELECT account FROM sync_lost_fields")).toText(), x.email);
    EXPECT_EQ(unseen(), 1u);
    await(laptop.controller().signOut());
    await(laptop.controller().signIn(server.baseUrl(), y.email, y.password));
    ASSERT_TRUE(laptop.settled());
    EXPECT_EQ(unseen(), 0u);
}

}  // namespace
}  // namespace tobrin
