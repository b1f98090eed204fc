// The spreadsheet subsystem: the import preview of client lists written by LibreOffice, beside openpyxl's
// read-only load of the same files in the same run; the documents export; the apply of many inserts.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <time.h>

#include "../tests/support/peak_memory.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/write_turns.h"
#include "core/storage/app_paths.h"
#include "core/time/clock.h"
#include "features/excel/data/duplicate_detection_service.h"
#include "features/excel/data/excel_export_service.h"
#include "features/excel/data/excel_import_service.h"
#include "features/excel/data/excel_services.h"
#include "features/excel/data/import_apply_service.h"
#include "features/excel/data/xlsx_workbook_service.h"
#include "platform/zip/zip_archive.h"
#include "tobrin/engine/messenger.h"
#include "ui_read_probe.h"

using namespace tobrin;

namespace {

// The macro has to be a string literal set by the build, since it is joined to the file name at
// compile time. The script is then looked up at that path when the benchmark runs.
const QString kScript = QStringLiteral(TOBRIN_BENCH_SOURCE_DIR "/excel_openpyxl_compare.py");

// Runs the comparison script and returns the JSON object it prints. A script that cannot start,
// exits with an error or takes longer than 900,000 ms (15 minutes) gives an empty object, so
// callers detect failure by a missing value: an empty "file" or "seconds" of 0.
QJsonObject runScript(const QStringList& arguments) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"), QStringList{kScript} + arguments);
    if (!python.waitForFinished(900'000) || python.exitCode() != 0) {
        python.kill();
        return {};
    }
    // Output that is not a JSON object also ends as an empty object, so callers need only the one
    // check for failure.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The CPU time of the whole process (every thread of it: the shared strings are read on one of their own),
// in milliseconds.
double processCpuMs() {
    // The clock covers this process alone, so a Python child adds nothing to it. With several
    // threads at work the result can exceed the wall time. Example: 2 s and 500,000,000 ns give
    // 2000 + 500 = 2500 ms.
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

using test::peakResidentMiB;
using test::resetPeakResident;

// A documents folder with its database, and the spreadsheet services over it.
struct Env {
    Env()
        : paths(dir.path()),
          database(paths, clock),
          services(database, paths, clock, messenger, randomUuidV4) {
        // Opens the database during construction, so no benchmark that builds its Env before the
        // timed part measures the opening.
        database.instance();
    }
    // The declaration order matters: services is built from the four members above it and from the
    // folder's paths, so it comes last. Destruction runs backwards: the services go first, then
    // the database, and the folder is deleted at the end.
    QTemporaryDir dir;
    AppPaths paths;
    SystemClock clock;
    AppDatabase database;
    engine::Messenger messenger;
    ExcelServices services;
};

// 10,000 stored clients; every fifth organisation of the files has a stored INN.
void storeClients(AppDatabase& database) {
    database.instance()->transaction([](Transaction& tx) {
        // The INN is "77" and the number padded to eight digits, for i = 1, 6, 11 and so on:
        // stored-6 gets 7700000006. That makes 2,000 stored INNs. The workbooks and exports below
        // build theirs by the same pattern, and this is what makes their rows duplicates; a change
        // here changes the expected counts there.
        for (int i = 1; i <= 10'000; ++i) {
            tx.execute(
                "INSERT INTO clients (id, client_type, name, inn, created_at, updated_at) VALUES (?, "
                "'organization', ?, ?, 'x', 'x')",
                {QStringLiteral("stored-%1").arg(i), QStringLiteral("Stored client %1").arg(i),
                 i % 5 == 1 ? QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')) : QString()});
        }
    });
}

// Previews one client file several times over a database that already holds 10,000 clients, then
// lets openpyxl read the same file. Creating the file and running the script lie outside the loop,
// so only the preview is timed.
void BM_PreviewBesideOpenpyxl(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    Env env;
    storeClients(env.database);
    // TOBRIN_EXCEL_BENCH_DIR keeps the files LibreOffice wrote for later runs.
    const QString kept = qEnvironmentVariable("TOBRIN_EXCEL_BENCH_DIR");
    const QString folder = kept.isEmpty() ? env.dir.path() : kept;
    QString file = folder + QStringLiteral("/clients_%1.xlsx").arg(rows);
    // A file already in the kept folder is used as it is, whatever wrote it; delete it to have it
    // made anew. Otherwise the script's answer replaces the path, and a failed script leaves it
    // empty for the check below.
    if (!QFileInfo::exists(file)) {
        QTemporaryDir profile;
        file = runScript({QStringLiteral("write"), QString::number(rows), folder, profile.path()})
                   .value(QStringLiteral("file"))
                   .toString();
    }
    if (file.isEmpty()) {
        state.SkipWithError("LibreOffice did not write the file (is libreoffice-calc-nogui installed?)");
        return;
    }
    // Zero stands for "no run yet" in the two minimums, so the first iteration sets them. Times
    // keep the lowest value, the one least disturbed by other work on the machine, while memory
    // keeps the highest.
    double best = 0;
    double bestCpu = 0;
    double peak = 0;
    for (auto _ : state) {
        // The peak is reset in each iteration; otherwise the filling of the database or an earlier
        // run could supply the figure.
        resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        const double cpuBefore = processCpuMs();
        const ExcelImportPreview preview =
            env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
        const double cpu = processCpuMs() - cpuBefore;
        bestCpu = bestCpu == 0 ? cpu : std::min(bestCpu, cpu);
        peak = std::max(peak, peakResidentMiB());
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        best = best == 0 ? seconds : std::min(best, seconds);
        benchmark::DoNotOptimize(preview.rowsTotal());
        // A preview that drops rows would look fast, so a wrong count ends the benchmark with an
        // error. The loop has to be left after SkipWithError, hence the return.
        if (preview.rowsTotal() != rows) {
            state.SkipWithError("the preview lost rows");
            return;
        }
    }
    const QJsonObject openpyxl = runScript({QStringLiteral("read"), file});
    const double theirs = openpyxl.value(QStringLiteral("seconds")).toDouble();
    // A failed script yields 0 seconds, so this check also protects the division by theirs below.
    // The row count makes sure both sides read the same amount.
    if (theirs <= 0 || openpyxl.value(QStringLiteral("rows")).toInt() != rows) {
        state.SkipWithError("openpyxl did not read the file");
        return;
    }
    state.counters["tobrin_best_ms"] = best * 1000;
    state.counters["tobrin_cpu_ms"] = bestCpu;
    state.counters["openpyxl_best_ms"] = theirs * 1000;
    // Below 1 the preview is faster than openpyxl: 0.5 s against 2 s gives 0.25.
    state.counters["tobrin_over_openpyxl"] = best / theirs;
    state.counters["tobrin_peak_mib"] = peak;
    state.counters["openpyxl_peak_mib"] = openpyxl.value(QStringLiteral("peak_mib")).toDouble();
}
// Three fixed iterations keep the run with 360,000 rows short and still give the minimum something
// to choose from.
BENCHMARK(BM_PreviewBesideOpenpyxl)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Arg(100'000)
    ->Arg(360'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The rows BM_ExportClientsBesideOpenpyxl stores: organisations with an INN, every fifth a private person.
void storeExportRows(AppDatabase& database, int rows) {
    // Fills every column that the export benchmarks need, in one transaction and with one prepared
    // statement. Three columns are literals in the SQL, so the eight bound values follow the
    // question marks and not the column list.
    database.instance()->transaction([rows](Transaction& tx) {
        SqlStatement insert = tx.prepare(QStringLiteral(
            "INSERT INTO clients (id, client_type, name, inn, phone, email, contact_person, comment, "
            "contact_position, address, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'Петров Пётр', "
            "'Постоянный клиент', 'Директор', ?, 'x', ?)"));
        for (int i = 1; i <= rows; ++i) {
            // For i = 5 the row is a private person without an INN; i = 6 is an organisation with
            // 7700000006. Rows 1, 6, 11 up to 9,996 therefore carry INNs that storeClients also
            // stores: 2,000 duplicates as soon as the file has 10,000 rows or more.
            const bool person = i % 5 == 0;
            insert.reset();
            insert.bindAll(
                {QStringLiteral("c%1").arg(i),
                 person ? QStringLiteral("private_person") : QStringLiteral("organization"),
                 person ? QStringLiteral("Иванов Иван %1").arg(i) : QStringLiteral("ООО «Клиент %1»").arg(i),
                 person ? SqlValue() : SqlValue(QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0'))),
                 QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0')),
                 QStringLiteral("client%1@example.ru").arg(i),
                 QStringLiteral("г. Москва, ул. Ленина, д. %1").arg(i % 200 + 1),
                 QStringLiteral("2026-01-01T00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
            insert.run();
        }
    });
}

// The program's own export of N clients (inline strings, all 13 columns) previewed on another device that
// holds 10,000 clients of its own, beside openpyxl's read-only load of the same file in the same run.
void BM_OwnExportPreviewBesideOpenpyxl(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const QString kept = qEnvironmentVariable("TOBRIN_EXCEL_BENCH_DIR");
    QTemporaryDir scratch;
    const QString folder = kept.isEmpty() ? scratch.path() : kept;
    const QString file = folder + QStringLiteral("/own_export_%1.xlsx").arg(rows);
    if (!QFileInfo::exists(file)) {
        // The export comes from a database of its own, so the device that previews the file does
        // not already hold these clients. The scope ends before the measurement and takes the
        // source database and its folder with it; the copy has to be made inside it.
        Env source;
        storeExportRows(source.database, rows);
        const QString written = source.services.exportService().exportType(ExcelDataType::clients);
        // QFile::copy does not overwrite, so the target name has to be free.
        QFile::remove(file);
        if (!QFile::copy(written, file)) {
            state.SkipWithError("the export could not be kept");
            return;
        }
    }
    // One device serves all iterations, and filling it stays outside the timed loop.
    Env env;
    storeClients(env.database);
    double best = 0;
    double peak = 0;
    for (auto _ : state) {
        resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        const ExcelImportPreview preview =
            env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
        peak = std::max(peak, peakResidentMiB());
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        best = best == 0 ? seconds : std::min(best, seconds);
        if (preview.rowsTotal() != rows) {
            state.SkipWithError("the preview lost rows");
            return;
        }
    }
    // The last argument is the number of openpyxl loads: one for 360,000 rows, where a load takes
    // long, and three for 100,000.
    const QJsonObject openpyxl =
        runScript({QStringLiteral("read"), file, rows > 100'000 ? QStringLiteral("1") : QStringLiteral("3")});
    const double theirs = openpyxl.value(QStringLiteral("seconds")).toDouble();
    if (theirs <= 0 || openpyxl.value(QStringLiteral("rows")).toInt() != rows) {
        state.SkipWithError("openpyxl did not read the file");
        return;
    }
    state.counters["file_mib"] = static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0);
    state.counters["tobrin_best_ms"] = best * 1000;
    state.counters["openpyxl_best_ms"] = theirs * 1000;
    state.counters["tobrin_over_openpyxl"] = best / theirs;
    state.counters["tobrin_peak_mib"] = peak;
    state.counters["openpyxl_peak_mib"] = openpyxl.value(QStringLiteral("peak_mib")).toDouble();
}
BENCHMARK(BM_OwnExportPreviewBesideOpenpyxl)
    ->Arg(100'000)
    ->Arg(360'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The program's own export of N clients imported whole on another device that holds 10,000 clients of its
// own (those whose INN the file names are skipped): the preview, then the apply, with the process's peak resident memory
// over both. A fresh device each iteration, so each import writes the same.
void BM_OwnExportImport(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    const QString kept = qEnvironmentVariable("TOBRIN_EXCEL_BENCH_DIR");
    QTemporaryDir scratch;
    const QString folder = kept.isEmpty() ? scratch.path() : kept;
    const QString file = folder + QStringLiteral("/own_export_%1.xlsx").arg(rows);
    if (!QFileInfo::exists(file)) {
        Env source;
        storeExportRows(source.database, rows);
        const QString written = source.services.exportService().exportType(ExcelDataType::clients);
        QFile::remove(file);
        if (!QFile::copy(written, file)) {
            state.SkipWithError("the export could not be kept");
            return;
        }
    }
    double peak = 0;
    double previewPeak = 0;
    for (auto _ : state) {
        // Building and filling the new device is not timed. Env is held by a pointer so that it
        // can also be destroyed within a paused stretch at the end of the iteration.
        state.PauseTiming();
        auto env = std::make_unique<Env>();
        storeClients(env->database);
        // Reset after the filling, so the peak belongs to the preview and the apply and not to the
        // insertion of the 10,000 clients.
        resetPeakResident();
        state.ResumeTiming();
        // Not const, because it is moved into the apply: the rows can then be handed over instead
        // of copied, and a second copy of 360,000 rows would distort the memory figure.
        ExcelImportPreview preview =
            env->services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients);
        previewPeak = std::max(previewPeak, peakResidentMiB());
        const ImportApplyResult result = env->services.importApply().apply(std::move(preview));
        // The peak is not reset between the two steps, so this value is the higher of preview and
        // apply and is never below preview_peak_mib of the same run.
        peak = std::max(peak, peakResidentMiB());
        state.PauseTiming();
        // Skipped rows count as handled. With 100,000 rows the 2,000 whose INN is stored are
        // skipped and the other 98,000 have to succeed; a failed row or a sum that falls short
        // marks the run as an error.
        if (result.total != rows || result.failed != 0 || result.success + result.skipped != rows) {
            state.SkipWithError("not every row was written");
        }
        env.reset();
        state.ResumeTiming();
    }
    state.counters["preview_peak_mib"] = previewPeak;
    state.counters["import_peak_mib"] = peak;
}
BENCHMARK(BM_OwnExportImport)->Arg(100'000)->Arg(360'000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Exports 10,000 documents that all refer to one client and one item of equipment, so every
// exported row has both references to resolve. The database is filled once, and each iteration
// exports the same rows.
void BM_ExportDocuments(benchmark::State& state) {
    Env env;
    env.database.instance()->transaction([](Transaction& tx) {
        tx.execute(
            "INSERT INTO clients (id, name, created_at, updated_at) VALUES ('c1', 'ООО «Ромашка»', 'x', "
            "'x')");
        tx.execute(
            "INSERT INTO equipment (id, brand, model, created_at, updated_at) VALUES ('e1', 'Volvo', 'FH', "
            "'x', 'x')");
        // The update times take only 60 different values (i % 60 in the minutes), so many
        // documents share one, and an ordering by that time meets long runs of ties.
        for (int i = 1; i <= 10'000; ++i) {
            tx.execute(
                "INSERT INTO documents (id, document_type, document_number, client_id, equipment_id, status, "
                "language, employee_name, inspection_location, created_at, updated_at) VALUES (?, "
                "'defectReport', "
                "?, 'c1', 'e1', 'draft', 'ru', 'Иванов И. И.', 'Москва', ?, ?)",
                {QStringLiteral("d%1").arg(i), QStringLiteral("ДВ-2026-%1").arg(i, 5, 10, QLatin1Char('0')),
                 QStringLiteral("2026-01-01T10:00:00.000"),
                 QStringLiteral("2026-02-01T10:%1").arg(i % 60, 2, 10, QLatin1Char('0'))});
        }
    });
    for (auto _ : state) {
        benchmark::DoNotOptimize(env.services.exportService().exportType(ExcelDataType::documents));
    }
}
BENCHMARK(BM_ExportDocuments)->Unit(benchmark::kMillisecond)->UseRealTime();

// The export of 100,000 clients (the rows the comparison script writes), beside openpyxl's write-only
// workbook of the same rows in the same run.
void BM_ExportClientsBesideOpenpyxl(benchmark::State& state) {
    // The row count goes both to storeExportRows and to the script, so the two programs write
    // equally many rows.
    const int rows = static_cast<int>(state.range(0));
    Env env;
    storeExportRows(env.database, rows);
    double best = 0;
    double peak = 0;
    double longestLease = 0;
    for (auto _ : state) {
        resetPeakResident();
        // The lease statistics hold a maximum since their last reset. Without this line the long
        // transaction that filled the table would be reported as the export's longest hold.
        env.database.instance()->resetLeaseStatistics();
        QElapsedTimer timer;
        timer.start();
        const QString file = env.services.exportService().exportType(ExcelDataType::clients);
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        peak = std::max(peak, peakResidentMiB());
        const auto lease = env.database.instance()->leaseStatistics();
        longestLease = std::max(longestLease, std::chrono::duration<double, std::milli>(lease.longestHold).count());
        best = best == 0 ? seconds : std::min(best, seconds);
        // Set inside the loop because the path is known only here; each iteration overwrites the
        // value, and the last one is reported.
        state.counters["file_mib"] = static_cast<double>(QFileInfo(file).size()) / (1024.0 * 1024.0);
    }
    const QJsonObject openpyxl =
        runScript({QStringLiteral("writeonly"), QString::number(rows), env.dir.filePath(QStringLiteral("openpyxl.xlsx"))});
    const double theirs = openpyxl.value(QStringLiteral("seconds")).toDouble();
    // There is no row count to compare here; a missing or zero time is the only sign of failure,
    // and it also must not reach the division below.
    if (theirs <= 0) {
        state.SkipWithError("openpyxl did not write the file");
        return;
    }
    state.counters["tobrin_best_ms"] = best * 1000;
    state.counters["tobrin_peak_mib"] = peak;
    state.counters["longest_lease_ms"] = longestLease;
    state.counters["openpyxl_best_ms"] = theirs * 1000;
    state.counters["openpyxl_peak_mib"] = openpyxl.value(QStringLiteral("peak_mib")).toDouble();
    state.counters["tobrin_over_openpyxl"] = best / theirs;
}
BENCHMARK(BM_ExportClientsBesideOpenpyxl)->Arg(100'000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The hostile workbooks, written here at run time (nothing is stored): 0 = 16,384 header columns over
// 4,000 rows (read, keeping the schema's columns), 1 = nesting 100,000 deep, 2 = one element with 160,000
// attributes, 3 = 3,000 rows of 1,000 attributes each (each row under the per-element refusal), 4 = 50
// million empty shared strings of which the sheet uses two, 5 = dense text: 8,000 rows whose 13 kept
// columns each hold 3,000 characters, 6 = the dense text of the tests: 4,000 rows of 7 columns of 2,000
// characters, 7 = a dense sheet under the budgets: 20,000 rows of the same 7 columns, each cell about 200
// characters of words drawn at random (no row a record: its INN is words). Each is read by the import
// preview and by openpyxl's read-only load in the same run.
void writeHostile(int shape, const QString& file, const QString& folder) {
    // Builds the sheet's XML by hand for the chosen shape, then puts it into an otherwise ordinary
    // workbook package in place of the first sheet. The whole sheet is held in memory while it is
    // built; callers reset the peak afterwards. An unlisted shape number gets the dense text of
    // shape 5.
    const QByteArray start =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    QByteArray sheet = start;
    QString sharedFile;
    if (shape == 0) {
        sheet += "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c>";
        for (int j = 2; j <= 16'384; ++j) {
            sheet += "<c t=\"inlineStr\"><is><t>h" + QByteArray::number(j) + "</t></is></c>";
        }
        sheet += "</row>";
        // The single cell of each data row stands in the last column a sheet can have: XFD is 24 *
        // 676 + 6 * 26 + 4 = 16,384. The only header with a known name is in column A, so these
        // rows have no value under it.
        for (int r = 2; r <= 4001; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"XFD" + QByteArray::number(r) +
                     "\"><v>1</v></c></row>";
        }
    } else if (shape == 1) {
        // Every opened element is closed again, so the XML is well formed and its depth is the
        // only unusual thing about it.
        sheet += "<row><c t=\"inlineStr\"><is>" + QByteArray("<r>").repeated(100'000) +
                 QByteArray("</r>").repeated(100'000) + "</is></c></row>";
    } else if (shape == 2) {
        sheet += "<row r=\"1\"";
        // XML forbids two attributes of the same name in one element, so each gets its number: a0
        // to a159999.
        for (int i = 0; i < 160'000; ++i) {
            sheet += " a" + QByteArray::number(i) + "=\"1\"";
        }
        sheet += "/>";
    } else if (shape == 3) {
        // The same 1,000 attributes are reused in every row, which XML allows since names need to
        // differ only within one element. Each row alone is moderate; together they make 3,000,000
        // attributes.
        QByteArray attributes;
        for (int i = 0; i < 1'000; ++i) {
            attributes += " a" + QByteArray::number(i) + "=\"1\"";
        }
        sheet += "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>name</t></is></c></row>";
        for (int r = 2; r <= 3'001; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\"" + attributes + "><c r=\"A" +
                     QByteArray::number(r) + "\" t=\"inlineStr\"><is><t>Client " + QByteArray::number(r) +
                     "</t></is></c></row>";
        }
    } else if (shape == 4) {
        // The cells point at entries 0 and 1 of the shared strings, "name" and "Acme". The empty
        // entries written below come after those two, so no cell refers to them.
        sheet += "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row><row r=\"2\"><c r=\"A2\" t=\"s\"><v>1</v></c></row>";
        // The shared strings go through a file: 250 MB of XML never stand in this process's memory.
        sharedFile = folder + QStringLiteral("/shared.xml");
        QFile out(sharedFile);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst "
                  "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>name</t></si>"
                  "<si><t>Acme</t></si>");
        // One block of 1,000,000 entries at 5 bytes each is 5 MB; writing it 50 times gives the
        // 250 MB without holding more than the block.
        const QByteArray empties = QByteArray("<si/>").repeated(1'000'000);
        for (int i = 0; i < 50; ++i) {
            out.write(empties);
        }
        out.write("</sst>");
    } else if (shape == 7) {
        const char* const words[] = {"клиент", "договор", "поставка", "ремонт", "сервис", "заявка", "счёт",
                                     "оплата", "лизинг", "гарантия", "техника", "погрузчик", "экскаватор",
                                     "service", "invoice", "parts", "warranty", "engine", "hydraulic",
                                     "filter", "pump", "valve", "hours", "inspection", "report", "status"};
        // A small shift-register generator with a fixed start value, so each run writes the same
        // text and the figures stay comparable. The start value must not be 0, because the three
        // steps would then yield 0 for ever.
        quint64 seed = 0x2545F4914F6CDD1DULL;
        const auto next = [&seed] {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            return seed;
        };
        sheet += "<row r=\"1\">";
        for (const char* key : {"name", "inn", "phone", "email", "contact_person", "comment", "address"}) {
            sheet += "<c t=\"inlineStr\"><is><t>" + QByteArray(key) + "</t></is></c>";
        }
        sheet += "</row>";
        for (int r = 2; r <= 20'001; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\">";
            for (int j = 0; j < 7; ++j) {
                // The leading number differs in every cell, since j stays below 7: row 2 ends with
                // 20 and row 3 begins with 21. No two cells hold the same text.
                QByteArray text = QByteArray::number(r * 7 + j);
                // size() counts bytes, not characters. The check comes before a word and a number
                // are added, so a text ends somewhat above 300 bytes.
                while (text.size() < 300) {  // about 200 characters, Cyrillic taking two bytes
                    text += ' ';
                    text += words[next() % std::size(words)];
                    text += ' ' + QByteArray::number(next() % 10'000);
                }
                sheet += "<c t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
            }
            sheet += "</row>";
        }
    } else if (shape == 6) {
        // The sentence has 57 characters with its last space, and 36 of them make 2,052. The
        // number put in front of it makes each cell's text differ.
        const QByteArray text = QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(36);
        sheet += "<row r=\"1\">";
        for (const char* key : {"name", "inn", "phone", "email", "contact_person", "comment", "address"}) {
            sheet += "<c t=\"inlineStr\"><is><t>" + QByteArray(key) + "</t></is></c>";
        }
        sheet += "</row>";
        for (int r = 2; r <= 4'001; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\">";
            for (int j = 0; j < 7; ++j) {
                sheet += "<c t=\"inlineStr\"><is><t>" + QByteArray::number(r * 7 + j) + text + "</t></is></c>";
            }
            sheet += "</row>";
        }
    } else {
        // The 13 names have to match the 13 cells that the loop below writes into each row, as the
        // cells carry no reference and take their column from their position.
        const char* const keys[] = {"client_type", "organization_name", "full_name", "inn", "phone",
                                    "email", "contact_person", "comment", "name", "client_name",
                                    "contact_position", "address", "registration_number"};
        // 53 * 57 = 3,021 characters a cell; 8,000 rows of 13 cells come to about 314 MB of sheet
        // text before compression.
        const QByteArray text = QByteArray("Lorem ipsum dolor sit amet, consectetur adipiscing elit. ").repeated(53);
        sheet += "<row r=\"1\">";
        for (const char* key : keys) {
            sheet += "<c t=\"inlineStr\"><is><t>" + QByteArray(key) + "</t></is></c>";
        }
        sheet += "</row>";
        for (int r = 2; r <= 8'001; ++r) {
            sheet += "<row r=\"" + QByteArray::number(r) + "\">";
            for (int j = 0; j < 13; ++j) {
                sheet += "<c t=\"inlineStr\"><is><t>" + QByteArray::number(r * 13 + j) + " " + text + "</t></is></c>";
            }
            sheet += "</row>";
        }
    }
    sheet += "</sheetData></worksheet>";
    // A valid package with one tiny sheet named clients supplies the surrounding parts. Its
    // sheet1.xml is exchanged for the text built above when the parts are written.
    auto parts = XlsxWorkbookService::packageParts({{QStringLiteral("clients"), {{QStringLiteral("x")}}}});
    ZipWriter writer(file, DiskIo::system(), 6);
    for (auto& [name, bytes] : parts) {
        if (!sharedFile.isEmpty() && name == QLatin1String("xl/_rels/workbook.xml.rels")) {
            // Other programs find the shared strings by their relation.
            bytes.replace("</Relationships>",
                          "<Relationship Id=\"rIdS\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                          "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>");
        } else if (!sharedFile.isEmpty() && name == QLatin1String("[Content_Types].xml")) {
            // A package also has to declare the content type of each part. Both entries are
            // inserted before the closing tag, and only for the shape that has a shared strings
            // file.
            bytes.replace("</Types>",
                          "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/"
                          "vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/></Types>");
        }
        writer.addBytes(name, name == QLatin1String("xl/worksheets/sheet1.xml") ? sheet : bytes);
    }
    if (!sharedFile.isEmpty()) {
        writer.addFile(QStringLiteral("xl/sharedStrings.xml"), sharedFile);
    }
    // The shared strings file is deleted only after the commit, so it exists for as long as the
    // writer could still read from it.
    writer.commit();
    if (!sharedFile.isEmpty()) {
        QFile::remove(sharedFile);
    }
}

// Records how the preview copes with one of the shapes: its time, its peak memory and, as the
// label, either the number of rows or the message of the refusal. The file is written before the
// loop, so its making is not timed.
void BM_HostileFiles(benchmark::State& state) {
    Env env;
    const QString file = env.dir.filePath(QStringLiteral("hostile.xlsx"));
    writeHostile(static_cast<int>(state.range(0)), file, env.dir.path());
    double peak = 0;
    double best = 0;
    QString outcome;
    for (auto _ : state) {
        resetPeakResident();
        QElapsedTimer timer;
        timer.start();
        // A refusal is a valid result here: its message becomes the outcome and the time until it
        // came is measured like a full read. Only AppError is caught; another exception ends the
        // benchmark program.
        try {
            outcome = QString::number(
                env.services.importService().preview(DuplicateMode::skipDuplicates, file, ExcelDataType::clients)
                    .rowsTotal());
        } catch (const AppError& e) {
            outcome = e.message();
        }
        const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
        best = best == 0 ? seconds : std::min(best, seconds);
        peak = std::max(peak, peakResidentMiB());
    }
    state.counters["file_kib"] = static_cast<double>(QFileInfo(file).size()) / 1024.0;
    state.counters["tobrin_best_ms"] = best * 1000;
    state.counters["tobrin_peak_mib"] = peak;
    // Shapes 0, 1 and 2 stop here with this program's own figures; openpyxl is run for shapes 3 to
    // 7 only.
    if (state.range(0) < 3) {
        state.SetLabel(outcome.left(90).toStdString());
        return;
    }
    // openpyxl once: some of these files take it minutes. Its wall time counts even when it fails.
    QElapsedTimer theirs;
    theirs.start();
    const QJsonObject openpyxl = runScript({QStringLiteral("read"), file, QStringLiteral("1")});
    state.counters["openpyxl_wall_s"] = static_cast<double>(theirs.elapsed()) / 1000.0;
    // The default of -1 tells a missing answer from a real 0. A failed script therefore shows -1
    // rows, -1 MiB and, after the multiplication, -1000 ms.
    state.counters["openpyxl_ms"] = openpyxl.value(QStringLiteral("seconds")).toDouble(-1) * 1000;
    state.counters["openpyxl_rows"] = openpyxl.value(QStringLiteral("rows")).toDouble(-1);
    state.counters["openpyxl_peak_mib"] = openpyxl.value(QStringLiteral("peak_mib")).toDouble(-1);
    state.SetLabel(outcome.left(90).toStdString());
}
BENCHMARK(BM_HostileFiles)->DenseRange(0, 7)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A workbook of 10,000 organisations as the import reads it; `inn` gives the INN of the i-th.
ExcelImportPreview clientsWorkbook(const std::function<QString(int)>& inn) {
    // The preview is put together in memory, so the apply benchmarks need no file and no reading.
    // The duplicate mode and the duplicate marks are left at their defaults; callers that need
    // them set the mode and run the detection themselves.
    ExcelImportPreview preview;
    preview.type = ExcelDataType::clients;
    preview.headers = {QStringLiteral("name"), QStringLiteral("inn"), QStringLiteral("phone")};
    for (int i = 1; i <= 10'000; ++i) {
        ExcelImportRow row;
        // Row 1 of a sheet holds the headers, so the first record is row 2.
        row.rowNumber = i + 1;
        row.values.set(QStringLiteral("client_type"), QStringLiteral("organization"));
        row.values.set(QStringLiteral("name"), QStringLiteral("ООО «Клиент %1»").arg(i));
        row.values.set(QStringLiteral("inn"), inn(i));
        row.values.set(QStringLiteral("phone"), QStringLiteral("+7 900 %1").arg(i, 7, 10, QLatin1Char('0')));
        preview.rows.push_back(std::move(row));
    }
    return preview;
}

// Applies the same 10,000 new clients to an empty table in each iteration. The preview is const
// and is not moved, since the next iteration needs it again.
void BM_ApplyInserts(benchmark::State& state) {
    Env env;
    const ExcelImportPreview preview =
        clientsWorkbook([](int i) { return QStringLiteral("77%1").arg(i, 8, 10, QLatin1Char('0')); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(env.services.importApply().apply(preview).success);
        state.PauseTiming();
        // Both tables are emptied outside the timing. Clients left behind would make the next
        // iteration insert rows that are already stored, and a growing sync_outbox would make the
        // iterations unequal.
        env.database.instance()->execute("DELETE FROM clients");
        env.database.instance()->execute("DELETE FROM sync_outbox");
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyInserts)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A workbook of 10,000 clients applied onto 10,000 stored ones under "Update existing" (every fifth row
// names a stored INN and renames that client, the others are new) while the window reads for 5 ms once a
// frame: how long those reads wait for the lease, and the longest single hold of the lease.
void BM_ApplyWhileTheWindowReads(benchmark::State& state) {
    double longestMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<Env>();
        storeClients(env->database);
        // For i = 6 the INN is 7700000006, which stored-6 has; for i = 7 it is 7800000007, which
        // no stored client has. This gives the 2,000 updates and 8,000 inserts that the check
        // below expects.
        ExcelImportPreview preview = clientsWorkbook([](int i) {
            return QStringLiteral("%1%2").arg(i % 5 == 1 ? 77 : 78).arg(i, 8, 10, QLatin1Char('0'));
        });
        // The mode is set before the detection runs, so the marks are made for updating and not
        // for skipping.
        preview.duplicateMode = DuplicateMode::updateExisting;
        preview = DuplicateDetectionService(env->database).markDuplicates(std::move(preview));
        // Clears the holds of the filling and the detection, so the longest one reported falls
        // into the import.
        env->database.instance()->resetLeaseStatistics();
        state.ResumeTiming();
        // Kept in an optional so that its end can be placed exactly: stopped and reported while
        // the database still exists, and destroyed before env, whose database it was given.
        std::optional<bench::UiReadProbe> probe(std::in_place, env->database);
        const ImportApplyResult result = env->services.importApply().apply(preview);
        state.PauseTiming();
        probe->stop();
        probe->report(state);
        if (result.success != 8'000 || result.updated != 2'000) {
            state.SkipWithError("not every row was written");
        }
        longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(
                                            env->database.instance()->leaseStatistics().longestHold)
                                            .count());
        probe.reset();
        env.reset();
        state.ResumeTiming();
    }
    state.counters["longest_lease_ms"] = longestMs;
}
BENCHMARK(BM_ApplyWhileTheWindowReads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same import while a sync keeps writing the stored clients the file names (their comments, a slice
// of up to 200 rows a transaction ended as soon as another thread waits or the hold has lasted its slice,
// as a pulled page is written, a millisecond apart, asking for its turn before each slice as the pull
// does) and the window reads: before, the import's judgement was broken by every slice of the sync and,
// after three tries, made inside its one transaction.
void BM_ApplyWhileASyncWritesAndTheWindowReads(benchmark::State& state) {
    double longestMs = 0;
    double syncSlices = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto env = std::make_unique<Env>();
        storeClients(env->database);
        ExcelImportPreview preview = clientsWorkbook([](int i) {
            return QStringLiteral("%1%2").arg(i % 5 == 1 ? 77 : 78).arg(i, 8, 10, QLatin1Char('0'));
        });
        preview.duplicateMode = DuplicateMode::updateExisting;
        preview = DuplicateDetectionService(env->database).markDuplicates(std::move(preview));
        // The writing thread, the statistics and the probe's database all concern this one
        // connection, so the reported longest hold can also be one of the sync's slices.
        const std::shared_ptr<DatabaseConnection> connection = env->database.instance();
        connection->resetLeaseStatistics();
        state.ResumeTiming();
        std::optional<bench::UiReadProbe> probe(std::in_place, env->database);
        // Both are shared with the thread, which captures them by reference; the join below has to
        // come before they go out of scope.
        std::atomic<bool> stopping{false};
        std::atomic<int> slices{0};
        std::thread sync([&] {
            int next = 0;
            while (!stopping) {
                WriteTurns::waitTurn(*connection);  // as a pull asks before each slice
                connection->transaction([&](Transaction& tx) {
                    SqlStatement update = tx.prepare(QStringLiteral(
                        "UPDATE clients SET comment = ?, updated_at = ? WHERE id = ?"));
                    // The slice is checked before every row, so a transaction can end after any
                    // number of rows up to 200. A slice that is due from the start commits no row
                    // and still counts.
                    for (int n = 0; n < 200 && !connection->sliceDue(); ++n) {
                        // The operators work from left to right: next = 0 gives 1, 1 gives 6,
                        // 1,999 gives 9,996, and 2,000 starts again at 1. The counter runs on
                        // across slices, so all 2,000 clients with an INN are touched in turn.
                        const int i = next++ % 2'000 * 5 + 1;  // a client the file names by its INN
                        update.reset();
                        // next has already been raised, so stored-1 first gets "pulled 1" and in
                        // the second round "pulled 2001": every write really changes the row.
                        update.bindAll({QStringLiteral("pulled %1").arg(next), QStringLiteral("y"),
                                        QStringLiteral("stored-%1").arg(i)});
                        update.run();
                    }
                });
                ++slices;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const ImportApplyResult result = env->services.importApply().apply(std::move(preview));
        state.PauseTiming();
        // The writer is stopped and joined first, with the clock paused, so the slice count and
        // the lease statistics no longer change when they are read.
        stopping = true;
        sync.join();
        probe->stop();
        probe->report(state);
        // The sync changes only comments and update times, never an INN, so the expected counts
        // are the same as without it.
        if (result.success != 8'000 || result.updated != 2'000) {
            state.SkipWithError("not every row was written");
        }
        // Shows that the sync really got its turns during the import; a count near 0 would mean
        // that the benchmark measured no competition.
        syncSlices = std::max(syncSlices, static_cast<double>(slices.load()));
        longestMs = std::max(longestMs,
                             std::chrono::duration<double, std::milli>(connection->leaseStatistics().longestHold)
                                 .count());
        probe.reset();
        env.reset();
        state.ResumeTiming();
    }
    state.counters["longest_lease_ms"] = longestMs;
    state.counters["sync_slices"] = syncSlices;
}
BENCHMARK(BM_ApplyWhileASyncWritesAndTheWindowReads)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The Qt application object comes before the benchmarks, because they use QProcess and other Qt
// services, and lives until they have all finished. BENCHMARK_MAIN would not create it.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
