// Setting work aside reads the rows in slices, each under a lease of its own, and writes the set outside
// the lease: what it sets aside is what one transaction would, whatever is written between the slices.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/app_error.h"
#include "core/database/database_connection.h"
#include "core/json/json_text.h"
#include "features/sync/application/set_aside_work.h"
#include "support/test_database.h"

namespace tobrin {
namespace {

const QString kOwner = QStringLiteral("x@example.org");

// Waiting work over a database of its own: 1,200 clients (more than a slice reads) and a report with a
// defect that waits, whose other rows (`defects` - 1 more defects, a photo with its file) did not change.
struct Device {
    explicit Device(int defects = 2) : defects(defects) {
        auto db = t.connection();
        db->transaction([&](Transaction& transaction) {
            for (int i = 0; i < kClients; ++i) {
                const QString id = QStringLiteral("c%1").arg(i, 5, 10, QLatin1Char('0'));
                transaction.execute(QStringLiteral("INSERT INTO clients (id, name, created_at, updated_at, rev) "
                                                   "VALUES (?, ?, 'T', 'T', 1)"),
                                    {id, QStringLiteral("Клиент %1").arg(i)});
                wait(transaction, QStringLiteral("clients"), id);
            }
            transaction.execute(QStringLiteral(
                "INSERT INTO documents (id, document_type, document_number, status, language, created_at, "
                "updated_at) VALUES ('d1', 'defect_report', 'DV-1', 'draft', 'ru', 'T', 'T')"));
            for (int n = 1; n <= defects; ++n) {
                transaction.execute(
                    QStringLiteral("INSERT INTO defects (id, document_id, number, description, created_at, "
                                   "updated_at) VALUES (?, 'd1', ?, 'Течь', 'T', 'T')"),
                    {QStringLiteral("f%1").arg(n), n});
            }
            wait(transaction, QStringLiteral("defects"), QStringLiteral("f1"));
            transaction.execute(
                QStringLiteral("INSERT INTO document_photos (id, document_id, original_path, created_at, "
                               "updated_at) VALUES ('p1', 'd1', 'documents/d1/photos/p1.jpg', 'T', 'T')"));
        });
        t.paths.writeFile(t.paths.pathIn({QStringLiteral("documents"), QStringLiteral("d1"), QStringLiteral("photos"),
                                           QStringLiteral("p1.jpg")}),
                          "jpeg");
    }
    static void wait(SqlSession& transaction, const QString& table, const QString& id) {
        transaction.execute(QStringLiteral("INSERT INTO sync_outbox (id, entity_table, entity_id, operation, "
                                           "created_at) VALUES (?, ?, ?, 'upsert', 'T')"),
                            {table + QLatin1Char(':') + id, table, id});
    }
    qint64 count(const QString& sql) { return t.connection()->queryValue(sql).toInt64(); }

    // The rows of the set `file` (its own file and its further files of rows), as written.
    Json rowsOf(const QString& file) {
        Json rows = Json::array();
        const auto read = [&](const QString& path) {
            QFile in(path);
            EXPECT_TRUE(in.open(QIODevice::ReadOnly)) << path.toStdString();
            return parseJsonText(in.readAll().toStdString());
        };
        const Json root = read(file);
        for (const Json& row : root["rows"]) {
            rows.push_back(row);
        }
        const QString folder = QFileInfo(file).absolutePath() + QLatin1Char('/') + QFileInfo(file).completeBaseName();
        for (int n = 1; n <= root["parts"].get<int>(); ++n) {
            for (const Json& row : read(folder + QStringLiteral("/rows_%1.json").arg(n))["rows"]) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    // What the set-aside folder holds: one set's file and its folder, nothing of a try given up.
    QStringList setAsideEntries() {
        return QDir(SetAsideWork(*t.database, t.paths, t.clock).folder())
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The rows of the set: the clients, the report, its defects and its photo.
    size_t setRows() const { return static_cast<size_t>(kClients + 2 + defects); }

    static constexpr int kClients = 1200;
    int defects;
    test::TestDatabase t;
};

TEST(SetAsideInSlices, WhatIsSetAsideIsWhatOneTransactionSetsAsideWhateverIsWrittenBetweenTheSlices) {
    enum class Write { nothing, onceAfterTheFirstSlice, afterEverySlice, anEditOnceTheFilesAreWritten };
    struct Case {
        const char* name;
        Write write;
        const char* name0;  // the first client's name in the set
    };
    const Case cases[] = {
        {"nothing written in between", Write::nothing, "Клиент 0"},
        {"a write after the first slice: read again", Write::onceAfterTheFirstSlice, "Клиент 0"},
        {"a write after every slice: one transaction", Write::afterEverySlice, "Клиент 0"},
        {"the window edits a waiting row once the set is written", Write::anEditOnceTheFilesAreWritten,
         "Изменено"},
    };
    // What an undisturbed set holds, to compare the others with.
    Json reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Device device;
        int slices = 0;
        bool edited = false;
        const auto afterSlice = [&] {
            ++slices;
            auto db = device.t.connection();
            const bool setWritten = !device.setAsideEntries().isEmpty();
            if (c.write == Write::afterEverySlice || (c.write == Write::onceAfterTheFirstSlice && slices == 1)) {
                db->execute(QStringLiteral("INSERT OR REPLACE INTO app_settings (key, value, updated_at) "
                                           "VALUES ('elsewhere', ?, 'T')"),
                            {QString::number(slices)});
            } else if (c.write == Write::anEditOnceTheFilesAreWritten && setWritten && !edited) {
                edited = true;
                db->execute(QStringLiteral("UPDATE clients SET name = 'Изменено', rev = rev + 1 WHERE id = 'c00000'"));
            }
        };
        const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock, afterSlice);
        const std::optional<QString> file = work.setAside(kOwner, std::nullopt, QStringLiteral("stamp"));
        ASSERT_TRUE(file.has_value());
        if (c.write == Write::afterEverySlice) {
            EXPECT_EQ(slices, 3) << "three tries, each broken at its second slice";
        } else {
            EXPECT_GT(slices, 3) << "read in slices";
        }

        // Nothing of the work stays: no client, no row of the report, nothing waiting; the photo's file moved.
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
        EXPECT_EQ(device.count(QStringLiteral("SELECT (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM "
                                              "defects) + (SELECT COUNT(*) FROM document_photos)")),
                  0);
        EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
        EXPECT_FALSE(QFile::exists(device.t.paths.pathIn(
            {QStringLiteral("documents"), QStringLiteral("d1"), QStringLiteral("photos"), QStringLiteral("p1.jpg")})));
        // One set, nothing left of the tries given up.
        EXPECT_EQ(device.setAsideEntries(),
                  (QStringList{QStringLiteral("Tobrin_unsent_x_example.org_stamp"),
                               QStringLiteral("Tobrin_unsent_x_example.org_stamp.json")}));

        Json rows = device.rowsOf(*file);
        ASSERT_EQ(rows.size(), device.setRows());
        Json* first = nullptr;
        for (Json& row : rows) {
            if (row["id"] == "c00000") {
                first = &row;
            }
        }
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(QString::fromStdString((*first)["row"]["name"].get<std::string>()), QString::fromUtf8(c.name0));
        if (c.write == Write::nothing) {
            reference = rows;
        } else if (c.write != Write::anEditOnceTheFilesAreWritten) {
            EXPECT_EQ(toJsonText(rows), toJsonText(reference)) << "the same set as one undisturbed";
        }
    }
}

// While the rows leave, a transaction at a time: a stop between two leaves the set and the rest of its rows
// here, and the next start takes them out; a row the window changes in between stays, waiting, with the
// document it hangs on, and the set's copy of it comes back merged with it.
TEST(SetAsideInSlices, RowsLeaveInSlicesAStopBetweenThemIsFinishedAndARowChangedMeanwhileStays) {
    enum class Between { aStop, anEditOfAClient, aNewDefect };
    struct Case {
        const char* name;
        Between between;
    };
    const Case cases[] = {
        {"the program stops", Between::aStop},
        {"the window edits a client not yet out", Between::anEditOfAClient},
        {"the window adds a defect to the report", Between::aNewDefect},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // More defects than leave in one transaction: the report is still here after the first.
        Device device(600);
        auto db = device.t.connection();
        const auto takingOut = [&] {
            return !db->queryValue(QStringLiteral("SELECT value FROM app_settings WHERE key = 'set_aside_taking_out'"))
                        .isNull();
        };
        struct Stopped {};
        bool done = false;
        QString edited;
        const auto afterSlice = [&] {
            if (done || !takingOut()) {
                return;
            }
            done = true;
            switch (c.between) {
                case Between::aStop:
                    throw Stopped{};
                case Between::anEditOfAClient:
                    edited = db->queryValue(QStringLiteral("SELECT id FROM clients ORDER BY id LIMIT 1")).toText();
                    db->execute(QStringLiteral("UPDATE clients SET name = 'Изменено', rev = rev + 1 WHERE id = ?"),
                                {edited});
                    break;
                case Between::aNewDefect:
                    db->execute(QStringLiteral(
                        "INSERT INTO defects (id, document_id, number, description, created_at, updated_at) "
                        "VALUES ('new', 'd1', 601, 'Новый', 'T', 'T')"));
                    db->withLease([](SqlSession& session) {
                        Device::wait(session, QStringLiteral("defects"), QStringLiteral("new"));
                    });
                    break;
            }
        };
        const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock, afterSlice);
        std::optional<QString> file;
        if (c.between == Between::aStop) {
            EXPECT_THROW(work.setAside(kOwner, std::nullopt, QStringLiteral("stamp")), Stopped);
            ASSERT_TRUE(takingOut());
            const qint64 left = device.count(QStringLiteral(
                "SELECT (SELECT COUNT(*) FROM clients) + (SELECT COUNT(*) FROM documents) + (SELECT COUNT(*) FROM "
                "defects) + (SELECT COUNT(*) FROM document_photos)"));
            EXPECT_GT(left, 0);
            EXPECT_LT(left, static_cast<qint64>(device.setRows())) << "some rows left, others not";
            // The next start.
            SetAsideWork(*device.t.database, device.t.paths, device.t.clock).finishTakingOut();
            file = SetAsideWork(*device.t.database, device.t.paths, device.t.clock).folder() +
                   QStringLiteral("/Tobrin_unsent_x_example.org_stamp.json");
        } else {
            file = work.setAside(kOwner, std::nullopt, QStringLiteral("stamp"));
        }
        ASSERT_TRUE(file.has_value());
        EXPECT_FALSE(takingOut());
        ASSERT_EQ(device.rowsOf(*file).size(), device.setRows()) << "the whole set";

        switch (c.between) {
            case Between::aStop:
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents")), 0);
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 0);
                break;
            case Between::anEditOfAClient:
                ASSERT_FALSE(edited.isEmpty());
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 1);
                EXPECT_EQ(db->queryValue(QStringLiteral("SELECT name FROM clients")).toText(), QStringLiteral("Изменено"));
                EXPECT_EQ(db->queryValue(QStringLiteral("SELECT entity_id FROM sync_outbox")).toText(), edited);
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 1);
                break;
            case Between::aNewDefect:
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
                EXPECT_EQ(db->queryValue(QStringLiteral("SELECT description FROM defects")).toText(),
                          QStringLiteral("Новый"));
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM documents WHERE id = 'd1'")), 1)
                    << "the report the new defect hangs on stays";
                EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), 1);
                break;
        }
    }
}

// A set that cannot be written leaves every row and waiting entry where it was, and no file behind.
TEST(SetAsideInSlices, ASetThatCannotBeWrittenLeavesEverythingHere) {
    Device device;
    const qint64 before = device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox"));
    // The set-aside folder cannot be made: a file stands in its place.
    const QString folder = SetAsideWork(*device.t.database, device.t.paths, device.t.clock).folder();
    device.t.paths.writeFile(folder, "in the way");
    const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock);
    EXPECT_ANY_THROW(work.setAside(kOwner, std::nullopt, QStringLiteral("stamp")));
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM sync_outbox")), before);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), Device::kClients);
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM defects")), device.defects);
    EXPECT_TRUE(QFile::exists(device.t.paths.pathIn(
        {QStringLiteral("documents"), QStringLiteral("d1"), QStringLiteral("photos"), QStringLiteral("p1.jpg")})));
    EXPECT_TRUE(QFileInfo(folder).isFile());
}

// The set's files are written outside the lease: while they are written (the report's photo copied into
// the set, its files of rows not yet), a read on another thread finishes.
TEST(SetAsideInSlices, AReadOnAnotherThreadFinishesWhileTheSetsFilesAreWritten) {
    Device device;
    const QString folder = SetAsideWork(*device.t.database, device.t.paths, device.t.clock).folder();
    const auto whileWriting = [&] {
        const QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        return !entries.isEmpty() && entries.filter(QStringLiteral(".json")).isEmpty();
    };
    int checked = 0;
    bool readFinished = false;
    std::promise<qint64> done;
    std::future<qint64> counted = done.get_future();
    std::thread reader;
    const auto afterSlice = [&] {
        if (checked > 0 || !whileWriting()) {
            return;
        }
        ++checked;
        reader = std::thread([&device, &done] {
            try {
                done.set_value(device.t.connection()->queryValue(QStringLiteral("SELECT COUNT(*) FROM clients")).toInt64());
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        // Held here, the write goes on only once the read finished, or after a bounded wait without it
        // (the read then finishes once the lease is let go).
        readFinished = counted.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    const SetAsideWork work(*device.t.database, device.t.paths, device.t.clock, afterSlice);
    const std::optional<QString> file = work.setAside(kOwner, std::nullopt, QStringLiteral("stamp"));
    if (reader.joinable()) {
        reader.join();
    }
    ASSERT_TRUE(file.has_value());
    if (readFinished) {
        EXPECT_EQ(counted.get(), Device::kClients);
    }
    EXPECT_EQ(checked, 1) << "the set's files were never seen being written";
    EXPECT_TRUE(readFinished) << "the read waited for the set's files";
    EXPECT_EQ(device.count(QStringLiteral("SELECT COUNT(*) FROM clients")), 0);
    EXPECT_EQ(device.rowsOf(*file).size(), device.setRows());
}

}  // namespace
}  // namespace tobrin
