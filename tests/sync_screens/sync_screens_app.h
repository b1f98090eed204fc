#pragma once

// The whole application over the local sync server, signed in to an organisation, for the sync
// settings and the review queue; and a second device (an employee's core) beside it. Every wait is
// bounded.

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "../account_screens/account_app.h"
#include "../accounts/accounts_fixture.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/sync/presentation/review_queue_screen.h"
#include "features/sync/presentation/sync_settings_screen.h"
#include "platform/dialogs/dialogs.h"

namespace tobrin::test {

inline const QString kAdminEmail = QStringLiteral("admin@example.ru");
inline const QString kOrgName = QStringLiteral("ООО Ромашка");

// The application signed in as the administrator of "ООО Ромашка".
struct SyncScreensApp : AccountApp {
    explicit SyncScreensApp(int width = 900, int height = 1000) : AccountApp(width, height) {
        admin = makeOrganisation(kOrgName, kAdminEmail);
        repos().syncService().setTimeouts(SyncApiTimeouts{std::chrono::milliseconds(5000),
                                                          std::chrono::milliseconds(5000),
                                                          std::chrono::milliseconds(2000)});
    }

    // Signs in through the controller, as the welcome screen does, and lands on the dashboard.
    void signIn(const QString& email = kAdminEmail,
                const QString& password = QStringLiteral("secret-pass-1")) {
        // A session with a company starts one sync without waiting for it: wait for its end, so that
        // what a test counts afterwards is its own.
        bool started = false;
        bool ended = false;
        const QMetaObject::Connection watch = QObject::connect(
            &repos().syncController(), &SyncController::stateChanged, [&](const SyncState& state) {
                if (state.phase == SyncPhase::syncing) {
                    started = true;
                } else if (started) {
                    ended = true;
                }
            });
        const AuthSession session = await(repos().syncController().signIn(server.baseUrl(), email, password));
        if (session.hasCompany() && !session.mustChangePassword) {
            waitUntil([&] { return ended; }, 20000);
        }
        QObject::disconnect(watch);
        router().go(QStringLiteral("/dashboard"));
    }

    // The sync settings, pushed over the dashboard, once their preparation has ended.
    SyncSettingsScreen* openSettings() {
        router().push(QStringLiteral("/settings/sync"));
        auto* screen = current<SyncSettingsScreen>();
        if (screen == nullptr || !waitUntil([&] { return screen->preparedCount() > 0; }, 20000)) {
            return nullptr;
        }
        return screen;
    }
    // The panel once it shows the account, the company and the cards' stored values.
    SignedIn* settledPanel(SyncSettingsScreen* screen) {
        SignedIn* panel = nullptr;
        const bool settled = waitUntil([&] {
            panel = screen->panel();
            // The readiness check of the opening has ended, and with it the sync it may have started.
            return panel != nullptr && screen->body() == SyncSettingsScreen::Body::panel &&
                   panel->modeCard()->isLoaded() && panel->photoCard()->isLoaded() &&
                   activeCompanyLabel(PendingCompany{}) != panel->companyTile()->subtitleLabel()->text() &&
                   screen->preparedCount() > 0 &&
                   repos().syncController().state().phase != SyncPhase::syncing;
        });
        return settled ? panel : nullptr;
    }

    // The review queue once its list has loaded (or failed).
    ReviewQueueScreen* openQueue() {
        router().go(QStringLiteral("/review"));
        auto* screen = current<ReviewQueueScreen>();
        if (screen == nullptr || !waitUntil([&] { return screen->loadCount() > 0; })) {
            return nullptr;
        }
        return screen;
    }
    bool waitForReload(ReviewQueueScreen* screen, int before) {
        return waitUntil([&] { return screen->loadCount() > before; });
    }

    LocalSyncServer::Account admin;
};

// An employee's device: signed up, joined to the organisation by invitation, with its own company
// profile and a defect report with a client.
struct EmployeeDevice : AccountDevice {
    EmployeeDevice(LocalSyncServer& server, const QString& organisation) : AccountDevice(server) {
        newAccount(QStringLiteral("worker@example.ru"), QStringLiteral("worker-pass-1"));
        await(controller().joinByInvite(server.invite(organisation)));
        addProfile(organisation);
    }

    QString report() {
        const QString client = repos().directories().save(
            QStringLiteral("clients"), {{"name", QString("ООО Клиент")}, {"inn", QString("7701234567")}});
        const QString id = repos().documentCreation().create(DocumentType::defectReport);
        repos().documents().autosave(id, {{"client_id", client}, {"employee_name", QString("Петров П.П.")}});
        return id;
    }
    // Sends the report for approval (the cycles before and after it included).
    void send(const QString& id) { await(controller().sendForApproval(id)); }
    QString column(const QString& id, const char* name) const {
        return db()
            ->queryValue(QStringLiteral("SELECT %1 FROM documents WHERE id = ?").arg(QLatin1String(name)),
                         {id})
            .toText();
    }
};

// Waits for the dialog now opening, hands it to `act` and returns whether it appeared.
inline bool withOpenDialog(const std::function<void(QWidget* card)>& act, const std::function<void()>& open) {
    bool seen = false;
    std::function<void()> poll;
    int rounds = 0;
    poll = [&] {
        if (QWidget* card = Dialogs::openDialog()) {
            seen = true;
            act(card);
        } else if (++rounds < 200) {
            QTimer::singleShot(25, poll);
        }
    };
    QTimer::singleShot(25, poll);
    open();
    return seen;
}

// The button of an open dialog labelled `label`.
inline QPushButton* dialogButton(QWidget* card, const QString& label) {
    for (QPushButton* button : card->findChildren<QPushButton*>()) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

}  // namespace tobrin::test
