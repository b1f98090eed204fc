#pragma once

#include <QApplication>
#include <QPointer>
#include <QScrollArea>
#include <QTest>

#include <memory>

#include "../startup/test_core.h"
#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "core/navigation/home_shell.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/document_repository.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "support/fake_host_services.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin::test {

// Runs the event loop until `object` is gone, deleting what was scheduled for deletion on the way
// (no event loop runs around a test, so deferred deletions need the nudge).
inline bool waitUntilDeleted(const QPointer<QObject>& object, int timeoutMs = 10000) {
    return waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return object.isNull();
        },
        timeoutMs);
}

// Until `page` is laid out in its window: its visible parts (the bars and the body) lie inside it side by
// side, none over another, and the content of `area` is as wide as its viewport. A page that has just
// been built is sized by the layout requests it posted; a test that scrolls before they were handled
// scrolls a form of the wrong size, whose range then shrinks under it.
inline bool waitUntilLaidOut(QWidget* page, QScrollArea* area, int timeoutMs = 10000) {
    const QPointer<QWidget> guard(page);
    const QPointer<QScrollArea> areaGuard(area);
    return waitUntil(
        [&] {
            if (guard.isNull() || areaGuard.isNull() || area->widget() == nullptr || !area->isVisible() ||
                area->widget()->width() != area->viewport()->width() || area->viewport()->height() <= 0) {
                return false;
            }
            QList<QRect> parts;
            for (QWidget* child : page->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (!child->isVisible() || child->isWindow()) {
                    continue;
                }
                const QRect part = child->geometry();
                if (!page->rect().contains(part)) {
                    return false;
                }
                for (const QRect& other : parts) {
                    if (other.intersects(part)) {
                        return false;
                    }
                }
                parts.append(part);
            }
            return parts.contains(area->geometry());
        },
        timeoutMs);
}

// Types `text` into `widget` key by key, any script (QTest::keyClicks takes ASCII only).
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

// Types at the end of a form field as a user would.
inline void typeInto(FormTextField* field, const QString& text) {
    QWidget* editor = field->editor();
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
    typeText(editor, text);
}

// The whole application over its own folder, signed in and past the splash, so a test can open the
// document screens through the router and read back what they stored. `websiteUrl`: the product web site
// the update check reads (empty: none that answers).
struct WorkflowApp {
    explicit WorkflowApp(int width = 1280, int height = 800, const QString& websiteUrl = QString()) {
        core = websiteUrl.isEmpty() ? makeTestCore(dir.path(), host.messenger(), &clock)
                                    : makeTestCore(dir.path(), host.messenger(), &clock, websiteUrl);
        host.secureItems().insert(QStringLiteral("sync_access_token"), QStringLiteral("t"));
        // A server on this computer that refuses at once: no test asks anything of the internet.
        core->repositories().database().instance()->execute(
            QStringLiteral("INSERT INTO app_settings(key, value, updated_at) VALUES ('sync_base_url', "
                           "'http://127.0.0.1:1', '')"));
        app = std::make_unique<TobrinApp>(core->repositories());
        app->resize(width, height);
        app->show();
        waitUntil([&] { return router().currentLocation() == QStringLiteral("/dashboard"); }, 30000);
        // The start goes on in the background (the sync readiness check, the home shell's tabs that are
        // built after its first paint, their lists): a test begins once that has settled, so rows it adds
        // are not read by the start's work.
        if (auto* shell = qobject_cast<HomeShell*>(page())) {
            for (NavTab tab : kNavTabs) {
                shell->content(tab);
            }
        }
        settle();
    }

    // Runs the event loop until no background task is left, and once more for what they posted back.
    void settle() const {
        waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000);
        QCoreApplication::processEvents();
    }
    ~WorkflowApp() {
        app.reset();
        waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000);
    }

    Router& router() const { return app->router(); }
    AppRepositories& repos() const { return core->repositories(); }
    DocumentRepository& documents() const { return repos().documents(); }
    std::shared_ptr<DatabaseConnection> db() const { return repos().database().instance(); }
    QWidget* page() const { return router().currentPage(); }

    template <typename T>
    T* open(const QString& location) {
        router().go(location);
        return qobject_cast<T*>(page());
    }
    template <typename T>
    T* current() const {
        return qobject_cast<T*>(page());
    }

    void setEnglish(bool english) {
        app->localeController().setLanguageCode(english ? QStringLiteral("en") : QStringLiteral("ru"));
        QCoreApplication::processEvents();
    }
    void setDark(bool dark) {
        app->themeController().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        QCoreApplication::processEvents();
    }

    SqlValue column(const QString& id, const QString& name) const {
        return db()->queryValue(QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(name), {id});
    }
    qint64 rev(const QString& id) const { return column(id, QStringLiteral("rev")).toInt64(); }

    QString snackText() const {
        SnackBarHost* host = SnackBarHost::of(page());
        if (host == nullptr && page() != nullptr) {
            host = page()->window()->findChild<SnackBarHost*>();
        }
        return host != nullptr && host->isShowing() ? host->currentText() : QString();
    }

    TempDocumentsDir dir;
    FakeHostServices host;
    ManualClock clock;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TobrinApp> app;
};

}  // namespace tobrin::test
