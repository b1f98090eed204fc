#pragma once

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>

#include "core/diagnostics/error_log_queue.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "support/image_fixtures.h"
#include "support/scripted_dialogs.h"
#include "tobrin/engine/host_channels.h"
#include "workflow_screens/workflow_app.h"

namespace tobrin::test {

// The application with a few helpers of the content screens: picture files in a scratch folder, the
// file panel's next answer, and counts read back from the database.
struct ContentApp : WorkflowApp {
    explicit ContentApp(int width = 1280, int height = 800) : WorkflowApp(width, height) {
        QDir().mkpath(scratch());
    }

    QString scratch() const { return dir.path() + QStringLiteral("/scratch"); }

    // A JPEG of `w` x `h` in a flat colour (with a darker band so crops show) under the scratch folder.
    QString picture(const QString& name, int w = 400, int h = 300,
                    QColor color = QColor(70, 130, 180)) const {
        QImage image(w, h, QImage::Format_RGB32);
        image.fill(color);
        for (int y = h / 3; y < h / 2; ++y) {
            for (int x = 0; x < w; ++x) {
                image.setPixel(x, y, color.darker(160).rgb());
            }
        }
        const QString path = scratch() + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(encodeImage(image, "jpg"));
        return path;
    }
    QString bytesFile(const QString& name, const QByteArray& bytes) const {
        const QString path = scratch() + QLatin1Char('/') + name;
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return path;
    }

    // The file panel answers `files` from now on.
    void panelAnswers(const QStringList& files) {
        host.setAnswer(host_channels::kFileSelector, host_channels::kFileSelectorOpen,
                       [files](const QVariant&) { return engine::ChannelReply::success(files); });
    }
    int panelCalls() const { return static_cast<int>(host.callsOn(host_channels::kFileSelector).size()); }

    qint64 count(const QString& sql, const SqlParams& params = {}) const {
        return db()->queryValue(sql, params).toInt64();
    }
    // Error-log entries are written off the UI thread; counting waits until the queue is idle.
    qint64 errorLogs() const {
        repos().errorLogQueue().waitForIdle();
        return count(QStringLiteral("SELECT COUNT(*) FROM error_logs"));
    }

    QString newDocument(DocumentType type = DocumentType::defectReport) {
        return repos().documentCreation().create(type);
    }
    QString addPhoto(const QString& documentId, const std::optional<QString>& defectId = std::nullopt,
                     const std::optional<QString>& stageId = std::nullopt,
                     const QString& name = QStringLiteral("p.jpg")) {
        return repos().photos().addFromPath(defectId, documentId, stageId, std::nullopt, picture(name));
    }
};

template <typename T>
T* openScreen(WorkflowApp& running, const QString& location, const std::function<bool(T*)>& ready) {
    if (running.router().currentLocation() == location) {
        // The same location keeps its page: leave it first, so the screen is built and loads anew.
        running.router().go(QStringLiteral("/dashboard"));
    }
    auto* screen = running.open<T>(location);
    if (screen == nullptr || !waitUntil([&] { return ready(screen); })) {
        return nullptr;
    }
    return screen;
}

}  // namespace tobrin::test
