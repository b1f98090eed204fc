// Exports read their records a page at a time: every record once, in the export's order, however the
// pages fall, and the connection is free while the rows are written.
#include <gtest/gtest.h>

#include <QStringList>

#include <algorithm>
#include <chrono>
#include <future>
#include <numeric>
#include <optional>

#include "excel_env.h"
#include "features/excel/data/excel_schema.h"

using namespace tobrin;

namespace {

constexpr int kPage = ExcelExportService::kRowsPerRead;

// The values of one column of an export's records (the header row left out).
QStringList column(const std::vector<QStringList>& rows, ExcelDataType type, const QString& key) {
    const qsizetype index = ExcelSchema::keys(type).indexOf(key);
    QStringList values;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        values.append(rows[r].value(index));
    }
    return values;
}

// The records are stored in a scattered order so that the storage order differs from the names.
int scattered(int i, int count) { return static_cast<int>((static_cast<qint64>(i) * 7919) % count); }

}  // namespace

TEST(ExcelExportPages, ClientsWithTiesAndMissingDatesComeOnceInOrder) {
    test::ExcelEnv env;
    auto db = env.connection();
    // A table as a file without the NOT NULL of updated_at has it: records without a date sort after the rest.
    db->withLease([](SqlSession& session) {
        session.executeScript(QStringLiteral("CREATE TABLE clients_loose AS SELECT * FROM clients WHERE 0; "
                                             "DROP TABLE clients; ALTER TABLE clients_loose RENAME TO clients;"));
    });
    const int count = 2 * kPage + 137;
    struct Stored {
        QString name;
        std::optional<QString> updatedAt;
        int storedAs;
        bool deleted;
    };
    std::vector<Stored> stored;
    db->transaction([&](Transaction& tx) {
        SqlStatement insert = tx.prepare(QStringLiteral(
            "INSERT INTO clients (id, name, created_at, updated_at, deleted_at, is_demo) VALUES (?, ?, 'x', ?, ?, 0)"));
        for (int n = 0; n < count; ++n) {
            const int i = scattered(n, count);
            // Five moments shared by hundreds of records each, and one record in 23 without a date.
            const std::optional<QString> updatedAt =
                i % 23 == 0 ? std::nullopt
                            : std::optional<QString>(QStringLiteral("2026-03-0%1T10:00:00.000").arg(i % 5 + 1));
            const bool deleted = i % 101 == 0;
            stored.push_back({QStringLiteral("Client %1").arg(i), updatedAt, n, deleted});
            insert.reset();
            insert.bindAll({QStringLiteral("c%1").arg(i), stored.back().name, SqlValue(updatedAt),
                            deleted ? SqlValue(QStringLiteral("2026-04-01")) : SqlValue()});
            insert.run();
        }
    });
    std::erase_if(stored, [](const Stored& s) { return s.deleted; });
    std::stable_sort(stored.begin(), stored.end(), [](const Stored& a, const Stored& b) {
        if (a.updatedAt.has_value() != b.updatedAt.has_value()) {
            return a.updatedAt.has_value();
        }
        if (a.updatedAt != b.updatedAt) {
            return *a.updatedAt > *b.updatedAt;
        }
        return a.storedAs < b.storedAs;
    });
    QStringList expected;
    for (const Stored& s : stored) {
        expected.append(s.name);
    }

    // While the rows are handed over, another thread's statement runs at once (the wait is a bound: a
    // held lease lets it run only after the export).
    std::vector<QStringList> rows;
    std::future<qint64> other;
    bool otherThreadRan = false;
    env.services.exportService().forEachRow(ExcelDataType::clients, [&](const QStringList& cells) {
        rows.push_back(cells);
        if (rows.size() == 2 + kPage) {
            other = std::async(std::launch::async, [db] { return db->queryValue("SELECT 1").toInt64(); });
            otherThreadRan = other.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        }
    });
    EXPECT_TRUE(otherThreadRan);
    ASSERT_GT(expected.size(), 2 * kPage);
    EXPECT_EQ(rows.front(), ExcelSchema::keys(ExcelDataType::clients));
    EXPECT_EQ(column(rows, ExcelDataType::clients, QStringLiteral("name")), expected);
}

TEST(ExcelExportPages, DocumentsAndDefectsReportKeepTheirOrderAcrossPages) {
    test::ExcelEnv env;
    auto db = env.connection();
    const int documents = kPage + 61;
    struct Document {
        QString number;
        QString createdAt;
        QString updatedAt;
        int storedAs;
    };
    struct Defect {
        QString description;
        QString createdAt;
        int number;
        QString id;
    };
    std::vector<Document> docs;
    std::vector<Defect> defects;
    db->transaction([&](Transaction& tx) {
        SqlStatement document = tx.prepare(QStringLiteral(
            "INSERT INTO documents (id, document_type, document_number, status, language, created_at, updated_at) "
            "VALUES (?, 'defectReport', ?, 'draft', 'ru', ?, ?)"));
        SqlStatement defect = tx.prepare(QStringLiteral(
            "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
            "VALUES (?, ?, ?, ?, 'x', 'x')"));
        for (int n = 0; n < documents; ++n) {
            const int i = scattered(n, documents);
            const QString id = QStringLiteral("doc-%1").arg(i);
            docs.push_back({QStringLiteral("DR-%1").arg(i), QStringLiteral("2026-02-0%1").arg(i % 3 + 1),
                            QStringLiteral("2026-05-0%1").arg(i % 4 + 1), n});
            document.reset();
            document.bindAll({id, docs.back().number, docs.back().createdAt, docs.back().updatedAt});
            document.run();
            // Two defects share each number: equal date and number, told apart by their ids.
            for (int k = 0; k < 3; ++k) {
                const int number = 2 - k / 2;
                const QString defectId = QStringLiteral("f-%1-%2").arg((i * 31 + k * 17) % 1000, 4, 10, QLatin1Char('0')).arg(i);
                defects.push_back({QStringLiteral("Defect %1.%2").arg(i).arg(k), docs.back().createdAt, number, defectId});
                defect.reset();
                defect.bindAll({defectId, id, number, defects.back().description});
                defect.run();
            }
        }
    });
    std::stable_sort(docs.begin(), docs.end(), [](const Document& a, const Document& b) {
        return a.updatedAt != b.updatedAt ? a.updatedAt > b.updatedAt : a.storedAs < b.storedAs;
    });
    QStringList expectedDocuments;
    for (const Document& d : docs) {
        expectedDocuments.append(d.number);
    }
    std::sort(defects.begin(), defects.end(), [](const Defect& a, const Defect& b) {
        if (a.createdAt != b.createdAt) {
            return a.createdAt > b.createdAt;
        }
        return a.number != b.number ? a.number < b.number : a.id < b.id;
    });
    QStringList expectedDefects;
    for (const Defect& d : defects) {
        expectedDefects.append(d.description);
    }

    const ExcelExportService& exports = env.services.exportService();
    EXPECT_EQ(column(exports.rows(ExcelDataType::documents), ExcelDataType::documents,
                     QStringLiteral("document_number")),
              expectedDocuments);
    ASSERT_GT(expectedDefects.size(), kPage);
    EXPECT_EQ(column(exports.rows(ExcelDataType::defectsReport), ExcelDataType::defectsReport,
                     QStringLiteral("description")),
              expectedDefects);
}

TEST(ExcelExportPages, RecordsChangedOrDeletedBetweenPagesComeOnceOrNotAtAll) {
    test::ExcelEnv env;
    auto db = env.connection();
    const int count = 3 * kPage + 10;
    db->transaction([&](Transaction& tx) {
        SqlStatement insert = tx.prepare(QStringLiteral(
            "INSERT INTO clients (id, name, created_at, updated_at, is_demo) VALUES (?, ?, 'x', ?, 0)"));
        for (int i = 0; i < count; ++i) {
            insert.reset();
            // Oldest last: client i is the export's i-th record.
            insert.bindAll({QStringLiteral("c%1").arg(i), QStringLiteral("Client %1").arg(i),
                            QStringLiteral("2026-03-01T10:00:00.%1").arg(count - i, 4, 10, QLatin1Char('0'))});
            insert.run();
        }
    });
    // While the first page is handed over: two records of later pages are changed to the newest moment
    // (one renamed), one is marked deleted and one removed outright, and a new record is stored.
    const int renamed = 2 * kPage + 5;
    const int touched = kPage + 1;
    const int markedDeleted = 2 * kPage + 6;
    const int removed = 3 * kPage + 1;
    std::vector<QStringList> rows;
    env.services.exportService().forEachRow(ExcelDataType::clients, [&](const QStringList& cells) {
        rows.push_back(cells);
        if (rows.size() == 2) {
            db->execute(QStringLiteral("UPDATE clients SET name = 'Renamed', updated_at = '2026-04-01' WHERE id = ?"),
                        {QStringLiteral("c%1").arg(renamed)});
            db->execute(QStringLiteral("UPDATE clients SET updated_at = '2026-04-02' WHERE id = ?"),
                        {QStringLiteral("c%1").arg(touched)});
            db->execute(QStringLiteral("UPDATE clients SET deleted_at = '2026-04-01' WHERE id = ?"),
                        {QStringLiteral("c%1").arg(markedDeleted)});
            db->execute(QStringLiteral("DELETE FROM clients WHERE id = ?"), {QStringLiteral("c%1").arg(removed)});
            db->execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, is_demo) "
                                       "VALUES ('late', 'Late', 'x', '2026-05-01', 0)"));
        }
    });
    QStringList expected;
    for (int i = 0; i < count; ++i) {
        if (i == renamed) {
            expected.append(QStringLiteral("Renamed"));
        } else if (i != markedDeleted && i != removed) {
            expected.append(QStringLiteral("Client %1").arg(i));
        }
    }
    const QStringList names = column(rows, ExcelDataType::clients, QStringLiteral("name"));
    EXPECT_EQ(names.count(QStringLiteral("Renamed")), 1);
    EXPECT_EQ(names.count(QStringLiteral("Client %1").arg(touched)), 1);
    EXPECT_EQ(names, expected);
}
