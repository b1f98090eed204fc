// Hostile inputs and slow neighbours: how fast a picture bomb is refused and how much memory that takes,
// how long an error-log post takes while another thread holds the database, and how long the start-up
// check takes to give up on a key store that never answers.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_core.h"
#include "bench_support.h"
#include "core/database/app_database.h"
#include "core/diagnostics/error_log_queue.h"
#include "core/diagnostics/error_reporting.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/pilot/error_log_service.h"
#include "features/pilot/user_friendly_error_service.h"
#include "features/security/startup_service.h"
#include "tobrin/engine/messenger.h"

namespace {

using namespace tobrin;

// Encodes a plain 16 x 16 image in memory, so the benchmark needs no picture file on disk. The
// buffer writes straight into the returned byte array.
QByteArray smallJpeg() {
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "jpg");
    return bytes;
}

// 625 bytes or so that claim 30000 x 30000 pixels.
QByteArray jpegBomb() {
    // The result stays a well-formed small JPEG apart from its declared size, so a reader that
    // trusts the header would reserve 30000 x 30000 x 4 bytes, about 3.6 GB at 32 bits per pixel.
    QByteArray jpeg = smallJpeg();
    // FF C0 marks the frame header of a baseline JPEG. After the two marker bytes come two of
    // length and one of precision, which puts the height at +5 and the width at +7, both 16-bit
    // big-endian.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    qToBigEndian<quint16>(30000, jpeg.data() + sof + 5);
    qToBigEndian<quint16>(30000, jpeg.data() + sof + 7);
    return jpeg;
}

// Members are destroyed in reverse order, so the core goes before the messenger it was given a
// pointer to and before the directory it works in. Keep core declared after both.
struct Scene {
    Scene() {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        options.messenger = &messenger;
        core = std::make_unique<AppCore>(options);
        doc = r().documents().create(DocumentType::defectReport, std::nullopt, {});
        const QString source = QDir(picked.path()).filePath("fine.jpg");
        write(source, smallJpeg());
        photo = r().photos().addFromPath(std::nullopt, doc, std::nullopt, std::nullopt, source);
        bomb = QDir(picked.path()).filePath("bomb.jpg");
        write(bomb, jpegBomb());
        // The photo has to be added while its file is still good, or there would be no record to
        // work with. Swapping the stored original afterwards puts the bomb behind a valid photo
        // id, which the annotation and PDF cases then run into.
        write(*r().photos().byId(photo)->originalPath, jpegBomb());
    }
    static void write(const QString& path, const QByteArray& bytes) {
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    AppRepositories& r() { return core->repositories(); }

    QTemporaryDir dir;
    QTemporaryDir picked;
    engine::Messenger messenger;
    std::unique_ptr<AppCore> core;
    QString doc;
    QString photo;
    QString bomb;
};

void BM_RefuseJpegBomb(benchmark::State& state) {
    Scene scene;
    // Reset after the scene is built, so that the reported peak belongs to the refusals and not to
    // the set-up.
    bench::resetPeakResident();
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0:
                try {
                    scene.r().photos().addFromPath(std::nullopt, scene.doc, std::nullopt, std::nullopt, scene.bomb);
                } catch (const std::exception&) {
                }
                break;
            case 1:
                try {
                    scene.r().photoAnnotationService().save(
                        scene.doc, {PhotoAnnotationElement::arrow("#FF0000", {0.1, 0.1}, {0.9, 0.9})}, scene.photo);
                } catch (const std::exception&) {
                }
                break;
            default:
                // No try block here, unlike the other two cases: gathering is expected to return
                // even with the bad photo in the document, and an exception would escape the
                // benchmark.
                benchmark::DoNotOptimize(
                    scene.r().pdfLifecycle().gatherInputs(*scene.r().documents().byId(scene.doc)));
        }
    }
    state.counters["peak_MiB"] = bench::peakResidentMiB();
}
BENCHMARK(BM_RefuseJpegBomb)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"photo_add0_annotation1_pdf2"})->Unit(benchmark::kMillisecond);

// An error-log post from the calling thread while another thread holds a write transaction.
void BM_ErrorLogPostWhileTheDatabaseIsHeld(benchmark::State& state) {
    QTemporaryDir dir;
    engine::Messenger messenger;
    AppCore::Options options;
    options.documentsRoot = dir.path();
    options.messenger = &messenger;
    AppCore core(options);
    auto db = core.database().instance();
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    std::promise<void> holding;
    std::thread holder([&] {
        db->transaction([&](Transaction&) {
            // Signalled from inside the transaction, so the wait below ends only once the
            // transaction is really open and no post is timed against a free database.
            holding.set_value();
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return release; });
        });
    });
    holding.get_future().wait();
    const UserFriendlyErrorService messages;
    const ErrorReporting reporting(&core.repositories().errorLogQueue(), messages);
    // The holder is released only after this loop. A post that waited for the transaction to
    // finish would therefore be waiting for something that cannot happen until the post returns.
    for (auto _ : state) {
        reporting.logError(QStringLiteral("failed"), std::nullopt, QStringLiteral("save"), QStringLiteral("photos"));
    }
    {
        std::lock_guard lock(mutex);
        // Set under the mutex the holder waits with, so the wake-up cannot be missed. The join
        // must follow before the locals the holder captured by reference go away.
        release = true;
    }
    changed.notify_all();
    holder.join();
}
BENCHMARK(BM_ErrorLogPostWhileTheDatabaseIsHeld)->Iterations(200)->Unit(benchmark::kMicrosecond);

// The start-up check with a key store that never answers (nothing serves the host channel): the time until
// it gives its STARTUP_SESSION_FAILED result, with the product's read limit.
void BM_StartupCheckWithAHungKeyStore(benchmark::State& state) {
    QTemporaryDir dir;
    engine::Messenger messenger;  // no event loop runs on its thread here: no call is ever answered
    messenger.setMethodHandler(QStringLiteral("tobrin/secure_storage"),
                               [](const QString&, const QVariant&, const engine::MethodResponder&) {});
    AppCore::Options options;
    options.documentsRoot = dir.path();
    options.messenger = &messenger;
    AppCore core(options);
    // Called ahead of the loop to keep the first database access out of the measured time.
    core.database().instance();
    for (auto _ : state) {
        // The check runs on its own thread while this one, which owns the messenger, blocks in
        // join. Since only one of the two is active at a time, the check may touch the benchmark
        // state.
        std::thread check([&] {
            const StartupResult result = core.repositories().startupService().run();
            // Any other result means the check ended for a different reason, and its time would
            // say nothing about the read limit.
            if (result.code != startup_codes::kSessionFailed) {
                state.SkipWithError("not the session failure");
            }
        });
        check.join();
    }
}
// One pass is enough, as each one sits out the whole limit. Read the wall time: this thread sleeps
// in join, so its CPU time stays near zero.
BENCHMARK(BM_StartupCheckWithAHungKeyStore)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

TOBRIN_BENCHMARK_MAIN_WITH_GUI()
