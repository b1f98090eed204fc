// Bringing set-aside work back puts its rows back a few hundred a transaction: what it stores is what one
// transaction stores, a stop between two transactions is finished at the next start, and what the window
// writes between them stays.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_engine_support.h"
#include "features/sync/application/sync_row_base.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

const QString kOwner = QStringLiteral("x@example.org");
const QString kMark = QStringLiteral("set_aside_bringing_back");

// What happened to the set's rows elsewhere while the work was set aside (undone: the set deleted the report
// with its defects, and a newer version of the report that lets it live was pulled).
enum class Meanwhile { nothing, deleted, edited, undone };

// A device whose waiting work (450 clients and a report with 300 defects and a photo, 752 rows: four
// transactions of 200) was set aside; then `meanwhile` brought newer versions of some of its rows here,
// as a pull would. Client c00001 and the report were sent before (revision 1, each with its base) and
// changed here since; the other rows were never sent.
struct Device {
    explicit Device(Meanwhile meanwhile) {
        auto db = t.connection();
        db->transaction([&](Transaction& transaction) {
            for (int i = 0; i < kClients; ++i) {
                const QString id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
                transaction.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, rev) "
                                                   "VALUES (?, ?, 'T', 'T1', 1)"),
                                    {id, QStringLiteral("Клиент %1").arg(i)});
                wait(transaction, QStringLiteral("clients"), id);
            }
            transaction.execute(QStringLiteral(
                "UPDATE clients SET name = 'Клиент 1 изменён', server_rev = 1 WHERE id = 'c00001'"));
            transaction.execute(QStringLiteral(
                "INSERT INTO documents (id, document_type, document_number, status, language, conclusion, "
                "server_rev, created_at, updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', 'ru', "
                "'C-A', 1, 'T', 'T1')"));
            wait(transaction, QStringLiteral("documents"), QStringLiteral("d1"));
            for (int n = 1; n <= kDefects; ++n) {
                transaction.execute(
                    QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                   "updated_at) VALUES (?, 'd1', ?, 'Течь', 'T', 'T1')"),
                    {QStringLiteral("f%1").arg(n, 3, 10, QLatin1Char('0')), n});
            }
            wait(transaction, QStringLiteral("defects"), QStringLiteral("f001"));
            transaction.execute(
                QStringLiteral("INSERT INTO document_photos (id, document_id, original_path, created_at, "
                               "updated_at) VALUES ('p1', 'd1', 'documents/d1/photos/p1.jpg', 'T', 'T1')"));
            StatementCache statements(transaction);
            SyncRowBase::store(statements, QStringLiteral("clients"), QStringLiteral("c00001"), 1,
                               {{QStringLiteral("id"), QStringLiteral("c00001")},
                                {QStringLiteral("name"), QStringLiteral("Клиент 1")}});
            SyncRowBase::store(statements, QStringLiteral("documents"), QStringLiteral("d1"), 1,
                               {{QStringLiteral("id"), QStringLiteral("d1")},
                                {QStringLiteral("document_type"), QStringLiteral("defect_report")},
                                {QStringLiteral("status"), QStringLiteral("draft")},
                                {QStringLiteral("conclusion"), QStringLiteral("C0")}});
        });
        t.paths.writeFile(photo(), "jpeg");
        if (meanwhile == Meanwhile::undone) {
            const QString deletedAt = t.clock.now().toIsoString();
            db->execute(QStringLiteral("UPDATE documents SET deleted_at = ?1, updated_at = ?1 WHERE id = 'd1'"),
                        {deletedAt});
            db->execute(QStringLiteral("UPDATE defects SET deleted_at = ?1, updated_at = ?1"), {deletedAt});
        }
        set = SetAsideWork(*t.database, t.paths, t.clock).setAside(kOwner, std::nullopt, QStringLiteral("stamp"));
        EXPECT_TRUE(set.has_value());
        EXPECT_EQ(count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);

        switch (meanwhile) {
            case Meanwhile::nothing:
                break;
            case Meanwhile::deleted:
                // The report and a client were deleted elsewhere: their deletions were pulled.
                db->execute(QStringLiteral(
                    "INSERT INTO documents (id, document_type, document_number, status, language, conclusion, "
                    "server_rev, dirty, created_at, updated_at, deleted_at) VALUES ('d1', 'defect_report', "
                    "'DV-1', 'draft', 'ru', 'C0', 2, 0, 'T', 'T2', 'T2')"));
                db->execute(QStringLiteral(
                    "INSERT INTO clients (id, name, server_rev, dirty, created_at, updated_at, deleted_at) "
                    "VALUES ('c00001', 'Клиент 1', 2, 0, 'T', 'T2', 'T2')"));
                break;
            case Meanwhile::undone:
                db->execute(QStringLiteral(
                    "INSERT INTO documents (id, document_type, document_number, status, language, conclusion, "
                    "server_rev, dirty, created_at, updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', "
                    "'ru', 'C-B', 2, 0, 'T', 'T2')"));
                break;
            case Meanwhile::edited:
                // Newer versions of the report and a client were pulled: each changed what the set changed.
                db->execute(QStringLiteral(
                    "INSERT INTO documents (id, document_type, document_number, status, language, conclusion, "
                    "inspection_location, server_rev, dirty, created_at, updated_at) VALUES ('d1', "
                    "'defect_report', 'DV-1', 'draft', 'ru', 'C-B', 'Цех 2', 2, 0, 'T', 'T2')"));
                db->execute(QStringLiteral(
                    "INSERT INTO clients (id, name, phone, server_rev, dirty, created_at, updated_at) VALUES "
                    "('c00001', 'Клиент 1 с сервера', '+7 900', 2, 0, 'T', 'T2')"));
                break;
        }
    }

    static void wait(SqlSession& transaction, const QString& table, const QString& id) {
        transaction.execute(QStringLiteral("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, "
                                           "created_at) VALUES (?, ?, ?, 'upsert', 'T')"),
                            {table + QLatin1Char(':') + id, table, id});
    }
    qint64 count(const QString& sql) { return t.connection()->queryValue(sql).toInt64(); }
    QString photo() const {
        return t.paths.pathIn(
            {QStringLiteral("documents"), QStringLiteral("d1"), QStringLiteral("photos"), QStringLiteral("p1.jpg")});
    }
    bool marked() { return !t.connection()->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kMark}).isNull(); }
    // What the set-aside folder holds.
    QStringList setAsideEntries() {
        return QDir(SetAsideWork(*t.database, t.paths, t.clock).folder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Everything the database holds, table by table, each row a line, in order (the waiting entries
    // without their random ids).
    QStringList dump() {
        QStringList lines;
        auto db = t.connection();
        for (const SqlRow& table : db->query(QStringLiteral(
                 "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))) {
            const QString name = table.text(QStringLiteral("name"));
            QStringList rows;
            for (const SqlRow& row : db->query(QStringLiteral("SELECT * FROM \"%1\"").arg(name))) {
                QStringList values;
                for (const QString& column : row.columnNames()) {
                    if (name == QLatin1String("sync_outbox") && column == QLatin1String("id")) {
                        continue;
                    }
                    values.append(column + QLatin1Char('=') + QString::fromStdString(toJsonText(jsonOfSqlValue(row.value(column)))));
                }
                rows.append(name + QLatin1Char(' ') + values.join(QLatin1Char(' ')));
            }
            std::sort(rows.begin(), rows.end());
            lines.append(rows);
        }
        return lines;
    }

    static constexpr int kClients = 450;
    static constexpr int kDefects = 300;
    test::TestDatabase t;
    std::optional<QString> set;
};

// A set brought back in transactions of at most 200 rows (interrupted by a stop after the n-th, then
// finished as the next start does, which may stop again, or by bringing it back again) stores what the
// same set stores brought back in one transaction: rows, waiting entries, bases, the fields named, the
// deletions undone with the rows deleted with them; its photo in place and its files gone. While
// interrupted the set stays offered, with its files.
TEST(SetAsideBringBackInSlices, WhatComesBackIsWhatOneTransactionBringsBackWhereverItStops) {
    struct Case {
        const char* name;
        int stopAfter;        // the transaction after which the program stops; 0: it does not
        int stopAgainAfter;   // the same at the next start
        bool broughtBackAgain;  // finished by bringing the set back again (a list shown before), not by a start
    };
    const Case cases[] = {
        {"in slices", 0, 0, false},
        {"stopped after the first transaction", 1, 0, false},
        {"stopped after the third transaction", 3, 0, false},
        {"stopped, then stopped again at the next start", 1, 1, false},
        {"stopped, then brought back again", 2, 0, true},
    };
    struct Set {
        const char* name;
        Meanwhile meanwhile;
    };
    const Set sets[] = {{"a plain set", Meanwhile::nothing},
                        {"rows deleted meanwhile", Meanwhile::deleted},
                        {"rows edited meanwhile", Meanwhile::edited},
                        {"its deletion of the report undone meanwhile", Meanwhile::undone}};
    struct Stopped {};
    for (const Set& s : sets) {
        SCOPED_TRACE(s.name);
        Device reference(s.meanwhile);
        const int all = SetAsideWork(*reference.t.database, reference.t.paths, reference.t.clock, {}, 0)
                            .bringBack(*reference.set, kOwner, std::nullopt);
        const QStringList expected = reference.dump();
        // The cases below differ from the set aside.
        ASSERT_NE(expected, Device(s.meanwhile).dump());
        EXPECT_GT(all, 700);
        if (s.meanwhile != Meanwhile::nothing) {
            EXPECT_GT(reference.count(QStringLiteral("SELECT COUNT(*) FROM sync_lost_fields")), 0);
        }
        if (s.meanwhile == Meanwhile::undone) {
            EXPECT_EQ(reference.count(QStringLiteral("SELECT COUNT(*) FROM defects WHERE deleted_at IS NULL")),
                      Device::kDefects)
                << "the defects live again with their report";
        }

        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            Device device(s.meanwhile);
            int transactions = 0;
            const auto stopAfter = [&](int n) {
                return [&transactions, n] {
                    if (++transactions == n) {
                        throw Stopped{};
                    }
                };
            };
            const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock, stopAfter(c.stopAfter));
            if (c.stopAfter == 0) {
                EXPECT_EQ(work.bringBack(*device.set, kOwner, std::nullopt), all);
                EXPECT_GE(transactions, 4) << "at most 200 rows a transaction";
            } else {
                EXPECT_THROW(work.bringBack(*device.set, kOwner, std::nullopt), Stopped);
                EXPECT_TRUE(device.marked());
                EXPECT_TRUE(QFile::exists(*device.set));
                const qint64 in = device.count(QStringLiteral(
                    "SELECT (SELECT COUNT(*) FROM clients) + (SELECT COUNT(*) FROM defects) + (SELECT COUNT(*) FROM "
                    "document_photos)"));
                EXPECT_GT(in, 0);
                EXPECT_LT(in, Device::kClients + Device::kDefects + 1) << "some rows came back, others not";
                const std::vector<SetAsideSet> offered = work.setsOf(kOwner, std::nullopt);
                ASSERT_EQ(offered.size(), 1u) << "half back, the set is still offered";
                EXPECT_TRUE(offered.front().problem.isEmpty());
                if (c.stopAgainAfter > 0) {
                    transactions = 0;
                    EXPECT_THROW(SetAsideWork(*device.t.database, device.t.paths, device.t.clock,
                                              stopAfter(c.stopAgainAfter))
                                     .finishBringingBack(),
                                 Stopped);
                    EXPECT_TRUE(device.marked());
                    EXPECT_LT(device.count(QStringLiteral("SELECT COUNT(*) FROM defects")), Device::kDefects);
                }
                const SetAsideWork next(*device.t.database, device.t.paths, device.t.clock);
                if (c.broughtBackAgain) {
                    EXPECT_EQ(next.bringBack(*device.set, kOwner, std::nullopt), all) << "every row counted once";
                } else {
                    // The next start.
                    next.finishTakingOut();
                    next.finishBringingBack();
                    next.finishBroughtBack();
                }
            }
            EXPECT_FALSE(device.marked());
            EXPECT_EQ(device.dump(), expected);
            EXPECT_TRUE(device.setAsideEntries().isEmpty()) << "the set's file and folder are gone";
            QFile placed(device.photo());
            EXPECT_TRUE(placed.open(QIODevice::ReadOnly) && placed.readAll() == "jpeg");
            EXPECT_TRUE(work.setsOf(kOwner, std::nullopt).empty());
        }
    }
}

// What the window writes between two transactions of a bring-back stays as written: an edit of a row
// already back and a new defect of the report.
TEST(SetAsideBringBackInSlices, WhatTheWindowWritesBetweenTransactionsStays) {
    Device device(Meanwhile::nothing);
    auto db = device.t.connection();
    int transactions = 0;
    bool edited = false;
    bool added = false;
    const auto here = [&](const QString& sql) { return db->queryValue(sql).toInt64() > 0; };
    const auto afterSlice = [&] {
        ++transactions;
        if (!edited && here(QStringLiteral("SELECT COUNT(*) FROM clients WHERE id = 'c00000'"))) {
            edited = true;
            db->execute(
                QStringLiteral("UPDATE clients SET name = 'Изменено в окне', updated_at = 'T9' WHERE id = 'c00000'"));
        }
        // While the report's defects are still coming back.
        if (!added && here(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = 'd1'")) &&
            !here(QStringLiteral("SELECT COUNT(*) FROM defects WHERE id = 'f300'"))) {
            added = true;
            db->execute(QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                       "updated_at) VALUES ('new', 'd1', 301, 'Новый', 'T', 'T9')"));
        }
    };
    const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock, afterSlice);
    EXPECT_GT(work.bringBack(*device.set, kOwner, std::nullopt), 700);
    EXPECT_GT(transactions, 1);
    EXPECT_TRUE(edited);
    EXPECT_TRUE(added);
    EXPECT_EQ(db->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = 'c00000'")).toText(),
              QStringLiteral("Изменено в окне"));
    EXPECT_EQ(db->queryValue(QStringLiteral("SELECT name FROM clients WHERE id = 'c00449'")).toText(),
              QStringLiteral("Клиент 449"));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), Device::kClients);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM defects")), Device::kDefects + 1);
    EXPECT_EQ(db->queryValue(QStringLiteral("SELECT description FROM defects WHERE id = 'new'")).toText(),
              QStringLiteral("Новый"));
    EXPECT_FALSE(device.marked());
    EXPECT_TRUE(device.setAsideEntries().isEmpty());
}

// A bring-back that fails before any row is in leaves nothing: no row, no mark, no copy of its files; the
// set stays offered and comes back whole afterwards.
TEST(SetAsideBringBackInSlices, AFailureBeforeTheFirstTransactionLeavesTheSetWhole) {
    Device device(Meanwhile::nothing);
    auto db = device.t.connection();
    // A trigger refuses the first row: the first transaction fails.
    db->execute(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON clients BEGIN SELECT RAISE(ABORT, 'no'); END"));
    const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock);
    EXPECT_ANY_THROW(work.bringBack(*device.set, kOwner, std::nullopt));
    EXPECT_FALSE(device.marked());
    EXPECT_EQ(device.count(QStringLiteral("SELECT (SELECT COUNT(*) FROM clients) + (SELECT COUNT(*) FROM documents) + "
                                          "(SELECT COUNT(*) FROM sync_outbox)")),
              0);
    EXPECT_FALSE(QFile::exists(device.photo())) << "the copy of the photo goes";
    EXPECT_EQ(work.setsOf(kOwner, std::nullopt).size(), 1u);

    db->execute(QStringLiteral("DROP TRIGGER refuse"));
    EXPECT_GT(work.bringBack(*device.set, kOwner, std::nullopt), 700);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), Device::kClients);
    EXPECT_TRUE(QFile::exists(device.photo()));
}

}  // namespace
}  // namespace tobrin
