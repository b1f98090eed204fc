#include "features/excel/data/excel_file_service.h"

#include <QFileInfo>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include "core/app_error.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace tobrin {

namespace ch = host_channels;

QFuture<void> ExcelFileShareService::share(const QString& path) const {
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return QtFuture::makeExceptionalFuture(
            std::make_exception_ptr(ArgumentError("Excel file not found")));
    }
    const QVariantMap arguments{
        {QStringLiteral("paths"), QStringList{path}},
        {ch::kShareMimeTypes, QStringList{kMimeType}},
    };
    return messenger_->invokeMethod(ch::kShare, ch::kShareFiles, arguments)
        .then([](const engine::ChannelReply& reply) {
            if (!reply.ok()) {
                throw StateError(reply.errorMessage.isEmpty() ? reply.errorCode : reply.errorMessage);
            }
        });
}

QFuture<std::optional<QString>> ExcelFileShareService::chooseWorkbook() const {
    const QVariantMap arguments{
        {QStringLiteral("title"), QString()},
        {QStringLiteral("filters"),
         QVariantList{QVariantMap{{QStringLiteral("label"), QStringLiteral("Excel")},
                                  {QStringLiteral("extensions"), QStringList{QStringLiteral("xlsx")}}}}},
        {QStringLiteral("multiple"), false},
    };
    return messenger_->invokeMethod(ch::kFileSelector, ch::kFileSelectorOpen, arguments)
        .then([](const engine::ChannelReply& reply) -> std::optional<QString> {
            if (!reply.ok()) {
                throw StateError(QStringLiteral("The file panel failed: %1 (%2)")
                                     .arg(reply.errorMessage, reply.errorCode));
            }
            const QStringList files = reply.value.toStringList();
            if (files.isEmpty()) {
                return std::nullopt;
            }
            return files.first();
        });
}

}  // namespace tobrin
