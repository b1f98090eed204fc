#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <ostream>
#include <string>

#include "../startup/test_core.h"
#include "app/app_core.h"
#include "app/tobrin_app.h"
#include "core/database/app_database.h"
#include "core/settings/locale_controller.h"
#include "core/settings/theme_controller.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/documents/data/app_repositories.h"
#include "features/sync/application/sync_controller.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_api_client.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/presentation/account_welcome_screen.h"
#include "features/sync/presentation/join_company_screen.h"
#include "platform/background_task.h"
#include "platform/router/router.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/snack_bar_host.h"
#include "platform/widgets/spinner_button.h"
#include "support/fake_host_services.h"
#include "support/local_sync_server.h"
#include "support/manual_clock.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tobrin::test {

// The whole application over its own folder, signed out, whose built-in server is a local sync server
// of the test's own: it opens on the welcome screen, and every account screen is reached the way a
// user reaches it.
struct AccountApp {
    explicit AccountApp(int width = 900, int height = 860) {
        core = makeTestCore(dir.path(), host.messenger(), &clock);
        repos().syncService().setDefaultServerUrl(server.baseUrl());
        app = std::make_unique<TobrinApp>(repos());
        app->resize(width, height);
        app->show();
        waitFor(QStringLiteral("/auth/welcome"));
    }
    ~AccountApp() {
        app.reset();
        waitUntil([] { return BackgroundTask::pool()->activeThreadCount() == 0; }, 30000);
    }

    AppRepositories& repos() const { return core->repositories(); }
    Router& router() const { return app->router(); }
    QWidget* page() const { return router().currentPage(); }
    QString location() const { return router().currentLocation(); }
    SyncConfigStore& config() const { return repos().syncConfigStore(); }
    std::shared_ptr<DatabaseConnection> db() const { return repos().database().instance(); }

    // An access token is in the secure store.
    bool hasToken() { return host.secureItems().contains(QStringLiteral("sync_access_token")); }

    template <typename T>
    T* current() const {
        return qobject_cast<T*>(page());
    }
    bool waitFor(const QString& where, int timeoutMs = 20000) const {
        return waitUntil([&] { return location() == where; }, timeoutMs);
    }

    void setEnglish(bool english) {
        app->localeController().setLanguageCode(english ? QStringLiteral("en") : QStringLiteral("ru"));
        QCoreApplication::processEvents();
    }
    void setDark(bool dark) {
        app->themeController().setMode(dark ? ThemeMode::dark : ThemeMode::light);
        // The cross-fade from the old look ends before anything is looked at.
        waitUntil([&] { return app->themeAnimation() == nullptr; }, 3000);
    }

    // The message shown now, on the screen's own bar or on the window's.
    QString snackText() const {
        for (SnackBarHost* bar : app->findChildren<SnackBarHost*>()) {
            if (bar->isShowing() && bar->isVisible()) {
                return bar->currentText();
            }
        }
        return {};
    }
    void clearSnack() const {
        for (SnackBarHost* bar : app->findChildren<SnackBarHost*>()) {
            bar->hideCurrent();
        }
    }
    bool waitForSnack(const QString& text, int timeoutMs = 20000) const {
        return waitUntil([&] { return snackText() == text; }, timeoutMs);
    }

    // How many requests of `route` ("POST /auth/login") the server has seen.
    int requestCount(const char* route) const {
        int count = 0;
        for (const server::RecordedRequest& request : server.requests()) {
            count += request.route == route ? 1 : 0;
        }
        return count;
    }
    // The body of the last request of `route`.
    QString lastBody(const char* route) const {
        QString body;
        for (const server::RecordedRequest& request : server.requests()) {
            if (request.route == route) {
                body = QString::fromStdString(request.body);
            }
        }
        return body;
    }

    // An account on the server that belongs to no company yet and has its own password.
    void makeAccountWithoutCompany(const QString& email, const QString& password) const {
        SyncApiClient client(server.baseUrl());
        const SignupResponse signup = client.signup(email);
        client.setToken(client.login(email, signup.tempPassword.value()).accessToken);
        client.changePassword(password);
    }
    // An organisation with its administrator; its INN set when given.
    LocalSyncServer::Account makeOrganisation(const QString& name, const QString& admin,
                                              const QString& inn = {}) {
        LocalSyncServer::Account account = server.registerOrganisation(name, admin);
        if (!inn.isEmpty()) {
            SyncApiClient client(server.baseUrl(), account.token);
            client.updateCompanyProfile(Json{{"inn", inn.toStdString()}});
        }
        return account;
    }
    // Makes the server ask `email` for a new password at the next sign-in (as after a password reset).
    void requirePasswordChange(const QString& email) const {
        sqlite3* db = nullptr;
        const QByteArray path = (server.dataDir() + QStringLiteral("/server.sqlite")).toUtf8();
        ASSERT_EQ(sqlite3_open(path.constData(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        const QByteArray sql =
            QStringLiteral("UPDATE accounts SET must_change_password = 1 WHERE email = '%1'")
                .arg(email)
                .toUtf8();
        EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // A local company profile marked active, so that a sync of this device can run.
    QString makeActiveCompany(const QString& name) const {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.makeActive = true;
        return repos().companies().save(draft);
    }

    LocalSyncServer server;  // outlives the core, whose service may still be talking to it
    TempDocumentsDir dir;
    FakeHostServices host;
    ManualClock clock;
    std::unique_ptr<AppCore> core;
    std::unique_ptr<TobrinApp> app;
};

// Replaces a field's text as a paste would.
inline void enter(FormTextField* field, const QString& text) {
    field->lineEdit()->selectAll();
    field->lineEdit()->insert(text);
}

inline void click(QAbstractButton* button) {
    QTest::mouseClick(button, Qt::LeftButton);
}

// Makes an account without a company and signs it in on the welcome screen, which opens the join screen;
// that screen, or null when the road stopped on the way.
inline JoinCompanyScreen* signInToJoin(AccountApp& running, const QString& email, const QString& password) {
    running.makeAccountWithoutCompany(email, password);
    auto* welcome = running.current<AccountWelcomeScreen>();
    if (welcome == nullptr) {
        return nullptr;
    }
    enter(welcome->emailField(), email);
    enter(welcome->passwordField(), password);
    click(welcome->signInButton());
    if (!running.waitFor(QStringLiteral("/auth/join"))) {
        return nullptr;
    }
    return running.current<JoinCompanyScreen>();
}

// Types `text` key by key, any script (QTest::keyClicks takes ASCII only).
inline void typeKeys(QWidget* widget, const QString& text) {
    for (const QChar ch : text) {
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
    }
}

}  // namespace tobrin::test
