/*
 * Opens a file dialog on request and answers with the chosen paths. The dialog does not block, so
 * the handler returns first and the answer comes later through a responder copy held by the
 * dialog's connections.
 */
#include "file_open_panel_service.h"

#include <QFileDialog>
#include <QPointer>
#include <QVariantMap>

#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"
#include "tobrin/engine/service_registry.h"

namespace tobrin::host {

namespace ch = host_channels;

namespace {

// Builds Qt filter strings from label and extension maps. Label "Images" with ".png", " jpg " and
// "" becomes "Images (*.png *.jpg)": blanks are trimmed, one leading dot is removed and empty
// extensions are skipped. An entry left without patterns is omitted.
QStringList nameFilters(const QVariantList& filters) {
    QStringList result;
    for (const QVariant& entry : filters) {
        const QVariantMap filter = entry.toMap();
        QStringList patterns;
        for (const QVariant& extension : filter.value(QStringLiteral("extensions")).toList()) {
            QString ext = extension.toString().trimmed();
            if (ext.startsWith(QLatin1Char('.'))) {
                ext.remove(0, 1);
            }
            if (!ext.isEmpty()) {
                patterns << QStringLiteral("*.") + ext;
            }
        }
        if (!patterns.isEmpty()) {
            result << QStringLiteral("%1 (%2)").arg(filter.value(QStringLiteral("label")).toString(),
                                                   patterns.join(QLatin1Char(' ')));
        }
    }
    return result;
}

}  // namespace

void FileOpenPanelService::registerWith(engine::ServiceRegistrar* registrar) {
    // The handler can outlast the view; the guarded pointer then turns null and the dialog opens
    // without a parent.
    QPointer<QWidget> parent = registrar->view();
    registrar->messenger()->setMethodHandler(
        ch::kFileSelector,
        [parent](const QString& method, const QVariant& arguments, const engine::MethodResponder& responder) {
            if (method != ch::kFileSelectorOpen) {
                responder.unknownMethod();
                return;
            }
            const QVariantMap args = arguments.toMap();
            auto* dialog = new QFileDialog(parent, args.value(QStringLiteral("title")).toString());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(args.value(QStringLiteral("multiple")).toBool() ? QFileDialog::ExistingFiles
                                                                                : QFileDialog::ExistingFile);
            const QStringList filters = nameFilters(args.value(QStringLiteral("filters")).toList());
            // With no usable filter the dialog keeps its default and shows all files.
            if (!filters.isEmpty()) {
                dialog->setNameFilters(filters);
            }
            // The responder answers once; a rejected dialog answers an empty list.
            QObject::connect(dialog, &QFileDialog::filesSelected, dialog,
                             [responder](const QStringList& files) { responder.success(files); });
            QObject::connect(dialog, &QFileDialog::rejected, dialog,
                             [responder] { responder.success(QStringList{}); });
            dialog->open();
        });
}

}  // namespace tobrin::host
