/*
 * Seeds companies, logos and employees through the repositories of a running application, and
 * drives the company list and editor like a user would. Data goes in through the add helpers, a
 * screen is opened and awaited by its own loaded state, and editor actions are then started
 * through act or press. These tell that an action ended by the editor's counter of finished
 * actions, so that counter has to be read before the action starts. The ids returned by the add
 * helpers are what the later calls take.
 */
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QUrlQuery>

#include "company_logo/logo_test_support.h"
#include "content_screens/content_app.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/company_branding/data/logo_storage_service.h"
#include "features/company_branding/presentation/companies_screen.h"
#include "features/company_branding/presentation/company_edit_screen.h"
#include "features/documents/data/directory_repository.h"
#include "platform/widgets/form_text_field.h"

namespace tobrin::test {

// The application with company profiles: helpers to add them, open the two screens and wait for their
// actions.
struct CompanyApp : ContentApp {
    explicit CompanyApp(int width = 1280, int height = 860) : ContentApp(width, height) {}

    // Moves the test clock on one second after saving, so companies added one after another are
    // saved at different clock times.
    QString addCompany(const QString& name, const std::optional<QString>& inn = std::nullopt,
                       const std::optional<QString>& address = std::nullopt, bool active = false) {
        CompanyProfileDraft draft;
        draft.name = name;
        draft.inn = inn;
        draft.address = address;
        draft.makeActive = active;
        const QString id = repos().companies().save(draft);
        clock.advanceSeconds(1);
        return id;
    }
    // Gives the company a logo of `w` x `h` the way the editor does (files, then the profile).
    StoredLogo addLogo(const QString& id, int w, int h, QColor colour = QColor(30, 90, 160)) {
        // The counter goes up before it is used, so the files are logo_1.png, logo_2.png and so
        // on, and a second logo does not overwrite the source of the first.
        const QString path = bytesFile(QStringLiteral("logo_%1.png").arg(++pictures),
                                       encodeImage(logoImage(w, h, colour), "png"));
        return repos().logoStorage().saveLogo(id, path, [&](const StoredLogo& stored) {
            // The result of byId is dereferenced unchecked, so the id must belong to a stored
            // company.
            const CompanyProfile profile = *repos().companies().byId(id);
            CompanyProfileDraft draft;
            draft.id = id;
            draft.name = profile.name;
            draft.inn = profile.inn;
            draft.address = profile.address;
            draft.logoOriginalPath = stored.originalPath;
            draft.logoOptimizedPath = stored.optimizedPath;
            draft.logoType = stored.analysis.type;
            repos().companies().save(draft);
        });
    }
    // Advances the clock as addCompany does, which keeps the order of employees added in a row
    // definite.
    QString addEmployee(const QString& companyId, const QString& name, const QString& position,
                        bool primary) {
        RowMap row;
        row.set("company_id", companyId);
        row.set("full_name", name);
        row.set("position", position);
        row.set("is_primary", primary ? "1" : "0");
        const QString id = repos().directories().save("employees", row);
        clock.advanceSeconds(1);
        return id;
    }

    CompaniesScreen* openList(const QString& location = QStringLiteral("/settings/companies")) {
        return openScreen<CompaniesScreen>(*this, location, [](CompaniesScreen* s) { return s->isLoaded(); });
    }
    CompanyEditScreen* openEditor(const std::optional<QString>& id = std::nullopt) {
        // Not found counts as an end state too; otherwise opening an unknown id would wait for a
        // load that does not come.
        return openScreen<CompanyEditScreen>(
            *this, id ? "/settings/companies/" + *id + "/edit" : QStringLiteral("/settings/companies/new"),
            [](CompanyEditScreen* s) { return s->isLoaded() || s->isNotFound(); });
    }
    // Runs `start` (a press that starts one action of the editor) and waits until that action has ended,
    // or the editor is gone.
    bool act(CompanyEditScreen* screen, const std::function<void()>& start) {
        // A successful save may leave the editor and destroy it, so the wait looks through a
        // guarded pointer.
        QPointer<CompanyEditScreen> guard(screen);
        // Read before start, because an action that ended inside the click itself would otherwise
        // be missed.
        const int before = screen->finishedActions();
        start();
        return waitUntil([&] { return guard.isNull() || guard->finishedActions() > before; }, 30000);
    }
    bool press(CompanyEditScreen* screen, QAbstractButton* button) {
        return act(screen, [button] { button->click(); });
    }
    void type(CompanyEditScreen* screen, const QString& key, const QString& text) {
        screen->field(key)->setText(text);
    }

    qint64 companies() const { return count("SELECT COUNT(*) FROM companies"); }

    int pictures = 0;
};

}  // namespace tobrin::test
