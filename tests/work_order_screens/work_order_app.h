/*
 * Lets a test seed work-order data and then drive the screens over it. The seeding helpers write
 * through the repositories of the running application and return ids, from which the caller builds
 * the locations it opens. The opening helpers wait until the screen reports itself loaded and
 * return a pointer that callers must check for null. For a navigation that a screen starts by
 * itself, landed waits in the same way without opening anything.
 */
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

#include "content_screens/content_app.h"
#include "core/diagnostics/crash_reporter.h"
#include "core/widgets/tobrin_app_bar.h"
#include "documents/qstring_printer.h"
#include "features/documents/data/directory_repository.h"
#include "features/work_order/data/work_order_repository.h"
#include "features/work_order/presentation/work_order_block_edit_screen.h"
#include "features/work_order/presentation/work_order_edit_screen.h"
#include "features/work_order/presentation/work_order_item_edit_screen.h"
#include "features/work_order/presentation/work_order_items_screen.h"
#include "platform/widgets/form_text_field.h"

namespace tobrin::test {

// The application with the work-order screens' helpers: documents, lines and directory rows written
// straight through the repositories, the screens opened through the router once loaded.
struct WorkOrderApp : ContentApp {
    explicit WorkOrderApp(int width = 1280, int height = 860) : ContentApp(width, height) {}

    // Any document type can be passed: the screenshot test also creates its completion act through
    // this method.
    QString newWorkOrder(DocumentType type = DocumentType::workOrder) { return newDocument(type); }
    WorkOrderRepository& lines() const { return repos().workOrders(); }
    DirectoryRepository& directories() const { return repos().directories(); }

    // Returns the id of the new row, the value that documents keep in client_id.
    QString client(const QString& name) {
        return directories().save(QStringLiteral("clients"), RowMap{{QStringLiteral("name"), name}});
    }

    // Takes a document id, not a location. The screen sits inside the page of the route, so both
    // the readiness check and the result search the children of that page; the pointer dies with
    // the page.
    WorkOrderEditScreen* overview(const QString& id) {
        auto* page = openScreen<QWidget>(*this, QStringLiteral("/documents/") + id + QStringLiteral("/edit"),
                                         [](QWidget* p) {
                                             auto* screen = p->findChild<WorkOrderEditScreen*>();
                                             return screen != nullptr && screen->isLoaded();
                                         });
        return page != nullptr ? page->findChild<WorkOrderEditScreen*>() : nullptr;
    }
    // Takes the full route, including the document id and the block name.
    WorkOrderBlockEditScreen* block(const QString& location) {
        return openScreen<WorkOrderBlockEditScreen>(
            *this, location, [](WorkOrderBlockEditScreen* s) { return s->isLoaded(); });
    }
    WorkOrderItemsScreen* items(const QString& location) {
        return openScreen<WorkOrderItemsScreen>(*this, location,
                                                [](WorkOrderItemsScreen* s) { return s->isLoaded(); });
    }
    WorkOrderItemEditScreen* item(const QString& location) {
        return openScreen<WorkOrderItemEditScreen>(*this, location,
                                                   [](WorkOrderItemEditScreen* s) { return s->isLoaded(); });
    }
    // Waits for a page of type T to be shown and loaded after a navigation the screen made.
    template <typename T>
    T* landed(const std::function<bool(T*)>& ready) {
        T* screen = nullptr;
        // The current page is looked up again at each poll, because the navigation may still
        // replace it. The last lookup is what gets returned, null if no page of type T was current
        // then.
        waitUntil([&] {
            screen = current<T>();
            return screen != nullptr && ready(screen);
        });
        return screen;
    }
    qint64 fatalLogs() const {
        // Log entries are written off the UI thread, so counting before the queue is idle could
        // miss the newest one.
        repos().errorLogQueue().waitForIdle();
        return count(QStringLiteral("SELECT COUNT(*) FROM error_logs WHERE level = 'fatal'"));
    }
};

// Empties a form field as a user would (select all, delete).
inline void clearField(FormTextField* field) {
    // The keys go to the inner editor and not to the field around it, so the change takes the same
    // path as typing.
    QWidget* editor = field->editor();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Delete);
}

}  // namespace tobrin::test
