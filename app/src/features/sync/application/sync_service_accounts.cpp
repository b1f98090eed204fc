// The account and organisation operations of SyncService: signing in and up, registering an
// organisation, joining a company, changing the temporary password, signing out, and the organisation
// check of the active company profile.

#include <QDebug>

#include "core/database/app_database.h"
#include "core/l10n/app_localizations.h"
#include "core/time/clock.h"
#include "features/sync/application/device_owner.h"
#include "features/sync/application/set_aside_work.h"
#include "features/sync/application/sync_api_errors.h"
#include "features/sync/application/sync_apply_service.h"
#include "features/sync/application/sync_service.h"
#include "features/sync/data/sync_config_store.h"
#include "features/sync/data/sync_session_gate.h"
#include "features/sync/domain/company_matching.h"

namespace tobrin {

namespace {

// Both keys are rows of app_settings. storeOrgId writes them in one transaction, so a new
// organisation is never stored with the previous one's cursor.
const QString kOrgIdKey = QStringLiteral("sync_org_id");
const QString kCursorKey = QStringLiteral("sync_cursor");

// Finds the selected company among the session's companies by its id. The result is empty both
// when no organisation is selected and when the selected one is not in the list;
// persistDeviceSession then stores neither role and adopts no company.
std::optional<CompanySummary> companyOf(const AuthSession& session) {
    if (!session.orgId) {
        return std::nullopt;
    }
    for (const CompanySummary& company : session.companies) {
        if (company.orgId == *session.orgId) {
            return company;
        }
    }
    return std::nullopt;
}

// The device's owner, which sets aside what the window writes while a claim takes rows out: the previous
// account's work.
DeviceOwner ownerKeepingWork(AppDatabase& database, const SyncConfigStore& config, const AppPaths& paths,
                             const Clock& clock) {
    // The callback keeps references to the database, the paths and the clock, and it travels with
    // the returned owner. All three must therefore outlive the owner; the callers pass members of
    // SyncService and use the owner within one call.
    DeviceOwner owner(database, config);
    owner.setWorkKeeper([&database, &paths, &clock](const QString& account, const std::optional<QString>& org) {
        // Named to the millisecond: a second set of the same second never takes the first one's name.
        const QString stamp = clock.now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss-zzz"));
        SetAsideWork(database, paths, clock).setAside(account, org, stamp);
    });
    return owner;
}

QStringList organisationsOf(const AuthSession& session) {
    QStringList ids;
    for (const CompanySummary& company : session.companies) {
        ids.append(company.orgId);
    }
    return ids;
}

}  // namespace

// Builds a client without a token, for the calls made before there is a session: login, signup and
// registration. The lock covers only the copy of the timeouts, and the abort flag is handed over
// as the service's own, so clients built here share it.
SyncApiClient SyncService::clientFor(const QString& baseUrl) const {
    SyncApiTimeouts timeouts;
    {
        std::lock_guard lock(mutex_);
        timeouts = timeouts_;
    }
    return SyncApiClient(baseUrl, std::nullopt, timeouts, abort_);
}

// Works without a gate as well. The operations below call it as their last step, because the gate
// is refreshed from config_ and would otherwise take over a half-stored session.
void SyncService::refreshGate() const {
    if (sessionGate_ != nullptr) {
        sessionGate_->refresh(config_);
    }
}

// Stores, replaces or removes the organisation id, and resets the pull position only when the id
// really changes. With "A" stored, "A" again changes nothing and the next pull goes on from its
// cursor; "B" replaces the row, and no id deletes it, and in both cases the cursor becomes 0 and
// the deferred rows go. One transaction holds it all, so a failure leaves the old id together with
// its old cursor.
void SyncService::storeOrgId(const std::optional<QString>& orgId) {
    const QString now = clock_.now().toIsoString();
    database_.instance()->transaction([&](Transaction& transaction) {
        const std::optional<SqlRow> row =
            transaction.queryOne(QStringLiteral("SELECT value FROM app_settings WHERE key = ?"), {kOrgIdKey});
        const std::optional<QString> stored =
            row ? std::optional<QString>(row->text(QStringLiteral("value"))) : std::nullopt;
        // Two empty optionals are equal too, so a device without an organisation that is told so
        // again also stops here.
        if (stored == orgId) {
            return;
        }
        const QString upsert = QStringLiteral(
            "INSERT INTO app_settings (key, value, updated_at) VALUES (?, ?, ?) "
            "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at");
        if (orgId) {
            transaction.execute(upsert, {kOrgIdKey, *orgId, now});
        } else {
            transaction.execute(QStringLiteral("DELETE FROM app_settings WHERE key = ?"), {kOrgIdKey});
        }
        // Another organisation's rows start from the beginning; what waited for a parent of the old one
        // never arrives.
        transaction.execute(upsert, {kCursorKey, QStringLiteral("0"), now});
        SyncApplyService::clearDeferred(transaction);
    });
}

// Stores a session that has a token but no selected company. The token is kept so that the account
// can still join or create a company, while the organisation, device and user ids are removed, as
// they belong to a company session. If an organisation was stored, storeOrgId also starts its
// cursor over.
void SyncService::persistSessionWithoutCompany(const AuthSession& session) {
    DeviceOwner(database_, config_).setAccountOrganisations(organisationsOf(session));
    config_.setAccessToken(session.accessToken);
    storeOrgId(std::nullopt);
    config_.setDeviceId(std::nullopt);
    config_.setUserId(std::nullopt);
}

// Claims the device for the session's organisation; a session without one claims nothing. signIn
// and registerOrganization call it before they store the address and the account, so a refusal
// leaves both as they were. persistDeviceSession calls it again, for the paths that come to it
// directly: joining by invite and selecting a company.
void SyncService::claimOrganisation(const AuthSession& session) {
    if (!session.orgId) {
        return;
    }
    DeviceOwner owner = ownerKeepingWork(database_, config_, paths_, clock_);
    // The previous organisation by the name the server gives it; one the account is no member of (a
    // colleague's backup restored here) goes without, and the device names it as its tables know it.
    const QString previousId = owner.organisation().value_or(QString());
    QString previous;
    for (const CompanySummary& company : session.companies) {
        // A name of blanks counts as no name: "  " trims to nothing, the loop goes on, and the
        // claim gets an empty name just as when no company matches.
        if (company.orgId == previousId && !company.name.trimmed().isEmpty()) {
            previous = company.name.trimmed();
            break;
        }
    }
    owner.claimOrganisation(*session.orgId, previous);
}

// Makes a company session the device's own; sign-in, registration, joining by invite and company
// selection all end here. The order matters: the claim comes first because it can refuse, then the
// token, organisation, user and roles are stored, then the company is adopted, and last the device
// is registered. The last two may fail without undoing the session, so their errors are logged and
// not passed on.
void SyncService::persistDeviceSession(SyncApiClient& client, const QString& deviceName,
                                       const AuthSession& session) {
    // Another organisation takes this device only when nothing of the previous one waits to be sent;
    // then nothing of the previous one is kept to go to it.
    claimOrganisation(session);
    // The account's companies are the device's own before the selected one is adopted among them.
    DeviceOwner(database_, config_).setAccountOrganisations(organisationsOf(session));
    // The client needs the token as well as the store: registerDevice below sends it, and a client
    // made by clientFor for a login has none yet.
    client.setToken(session.accessToken);
    config_.setAccessToken(session.accessToken);
    storeOrgId(session.orgId);
    config_.setUserId(session.userId);
    // The note says how to join a company whose INN was taken. A session with an organisation
    // settles that, so the note left by ensureSyncOrgForActiveProfile goes.
    if (session.orgId && config_.readKey(QLatin1String(CompanyInnTaken::kNoteKey))) {
        config_.deleteSetting(QLatin1String(CompanyInnTaken::kNoteKey));
    }
    const std::optional<CompanySummary> company = companyOf(session);
    // Read before the two setters below overwrite the former roles. For an employee at cursor 1200
    // who is now a manager this is false, and the cursor returns to 0; for a manager who becomes
    // an administrator it is true, and the cursor stays, since nothing was hidden before.
    const bool sawAllDocuments = config_.isAdmin() || config_.isManager();
    config_.setIsAdmin(company && company->isAdmin);
    config_.setIsManager(company && company->isManager);
    if (!sawAllDocuments && company && (company->isAdmin || company->isManager) && config_.cursor() > 0) {
        // The account now sees every document of the organisation (an employee made a manager): the ones
        // its former role was not shown lie behind the cursor, so the next pull starts from the beginning.
        config_.setCursor(0);
    }
    if (company) {
        const Hooks hooks = this->hooks();
        if (hooks.onCompanySelected) {
            // A failing hook must not end the sign-in: by now the token, organisation and roles
            // are stored, and the device still has to be registered.
            try {
                hooks.onCompanySelected(*company);
            } catch (const std::exception& error) {
                log(QStringLiteral("Adopting the selected company failed: %1")
                        .arg(QString::fromUtf8(error.what())));
            } catch (...) {
                log(QStringLiteral("Adopting the selected company failed"));
            }
        }
    }
    try {
        // Registration answers with a token of its own, which replaces the session's one in both
        // the store and the client. Until then the token stored above stays valid for the device,
        // so a failed registration costs only the device id.
        const AuthSession device = client.registerDevice(deviceName);
        config_.setAccessToken(device.accessToken);
        client.setToken(device.accessToken);
        config_.setDeviceId(device.deviceId);
    } catch (const std::exception& error) {
        // The session works with the token of the login or selection.
        config_.setDeviceId(std::nullopt);
        log(QStringLiteral("Device registration failed: %1").arg(QString::fromUtf8(error.what())));
    }
}

// Signs in and makes the session the device's own. The outer function talks to the server and
// returns the storing step as a function; that step makes its claims first, then stores the
// account, then the session with or without a company. A failed login thus never reaches the
// stored state.
QFuture<AuthSession> SyncService::signIn(const QString& baseUrl, const QString& deviceName,
                                         const QString& email, const QString& password) {
    return accounts_.readThenStore<AuthSession>(
        [this, baseUrl, deviceName, email, password]() -> std::function<AuthSession()> {
            const QString account = email.trimmed().toLower();
            // Shared, because the returned step outlives this function and still needs the client
            // to register the device; a std::function also needs captures it can copy.
            auto client = std::make_shared<SyncApiClient>(clientFor(baseUrl));
            const AuthSession session =
                client->login(account, password, config_.deviceCookie(baseUrl, account).value_or(QString()));
            return [this, client, baseUrl, deviceName, account, session] {
                // Refused while another account's document changes, or rows of another organisation,
                // wait: then nothing is stored.
                ownerKeepingWork(database_, config_, paths_, clock_).claimFor(account);
                claimOrganisation(session);
                config_.setBaseUrl(baseUrl);
                config_.setAccountEmail(account);
                // Kept on the device because ensureSyncOrgForActiveProfile refuses to work while
                // it is set. changePassword replaces it with the server's next answer.
                config_.setMustChangePassword(session.mustChangePassword);
                if (session.hasCompany()) {
                    persistDeviceSession(*client, deviceName, session);
                } else {
                    persistSessionWithoutCompany(session);
                }
                // An answer without a new cookie leaves the stored one in place, so the next login
                // of this account on this server still sends it.
                if (!session.deviceCookie.isEmpty()) {
                    config_.setDeviceCookie(baseUrl, account, session.deviceCookie);
                }
                refreshGate();
                return session;
            };
        });
}

// Asks the server to start a registration and stores nothing on the device. The address is only
// used for this call, and a blank one means the default server.
QFuture<SignupResponse> SyncService::signup(const QString& email, const QString& baseUrl) {
    return accounts_.onPool<SignupResponse>([this, email, baseUrl] {
        const QString server = baseUrl.trimmed().isEmpty() ? defaultServerUrl() : baseUrl.trimmed();
        return clientFor(server).signup(email.trimmed());
    });
}

// Registers the organisation and then signs in to it, storing the result in the same order as
// signIn: claims, account, session, cookie, gate.
QFuture<void> SyncService::registerOrganization(const QString& baseUrl, const QString& deviceName,
                                                const QString& email, const QString& bootstrapToken,
                                                const QString& orgName, const QString& password) {
    return accounts_.readThenStore<void>(
        [this, baseUrl, deviceName, email, bootstrapToken, orgName, password]() -> std::function<void()> {
            auto client = std::make_shared<SyncApiClient>(clientFor(baseUrl));
            // The registration answer carries only the ids of the organisation and the user, so
            // the login that follows is what yields a token. If that login fails, the organisation
            // exists on the server while the device has stored nothing.
            client->registerOrganization(bootstrapToken, email, orgName, password);
            const AuthSession session = client->login(email, password);
            return [this, client, baseUrl, deviceName, email, session] {
                // Like a sign-in, the new account must not take over another account's unsent work.
                ownerKeepingWork(database_, config_, paths_, clock_).claimFor(email);
                claimOrganisation(session);
                config_.setBaseUrl(baseUrl);
                config_.setAccountEmail(email);
                // The password was chosen in this same call, so there is no temporary one to
                // replace.
                config_.setMustChangePassword(false);
                persistDeviceSession(*client, deviceName, session);
                if (!session.deviceCookie.isEmpty()) {
                    config_.setDeviceCookie(baseUrl, email.trimmed().toLower(), session.deviceCookie);
                }
                refreshGate();
            };
        });
}

// Sends a request to join the company with this INN. The answer is stored as a session without a
// company: its token replaces the present one, and the stored organisation, device and user ids
// are cleared.
QFuture<AuthSession> SyncService::joinByInn(const QString& inn) {
    return accounts_.readThenStore<AuthSession>([this, inn]() -> std::function<AuthSession()> {
        const AuthSession session = api().joinByInn(inn.trimmed());
        return [this, session] {
            persistSessionWithoutCompany(session);
            refreshGate();
            return session;
        };
    });
}

// Joins with an invitation code. Unlike joinByInn, the answer is stored as a full device session,
// with the claim, the roles and the device registration, and the client that sent the code is kept
// for that registration.
QFuture<AuthSession> SyncService::joinByInvite(const QString& code, const QString& deviceName) {
    return accounts_.readThenStore<AuthSession>([this, code, deviceName]() -> std::function<AuthSession()> {
        auto client = std::make_shared<SyncApiClient>(api());
        const AuthSession session = client->joinByInvite(code.trimmed());
        return [this, client, deviceName, session] {
            persistDeviceSession(*client, deviceName, session);
            refreshGate();
            return session;
        };
    });
}

QFuture<AccountInfo> SyncService::changePassword(const QString& newPassword) {
    return accounts_.onPool<AccountInfo>([this, newPassword] {
        const AccountInfo info = api().changePassword(newPassword);
        // The flag follows the server's answer and is not simply cleared, so the device goes on
        // asking for as long as the server does. When the call fails, the old flag stays.
        config_.setMustChangePassword(info.mustChangePassword);
        refreshGate();
        return info;
    });
}

// Sets the unsent work aside on request. There is nothing to fetch from the server, so the outer
// function only hands over the storing step, and the owner and organisation are read when that
// step runs.
QFuture<std::optional<QString>> SyncService::setAsideUnsentWork() {
    return accounts_.readThenStore<std::optional<QString>>(
        [this]() -> std::function<std::optional<QString>()> {
            return [this] {
                const QString stamp =
                    clock_.now().toQDateTime().toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss"));
                const DeviceOwner owner(database_, config_);
                return SetAsideWork(database_, paths_, clock_)
                    .setAside(owner.workOwner(), owner.organisation(), stamp);
            };
        });
}

QFuture<std::vector<SetAsideSet>> SyncService::setAsideWorkOfOwner() {
    return accounts_.onPool<std::vector<SetAsideSet>>([this] {
        const DeviceOwner owner(database_, config_);
        const std::optional<QString> account = owner.owner();
        // A device nobody has signed in to has no owner, and so no sets to show: the list is empty
        // and not an error.
        if (!account) {
            return std::vector<SetAsideSet>{};
        }
        return SetAsideWork(database_, paths_, clock_).setsOf(*account, owner.organisation());
    });
}

// Puts a set from setAsideWorkOfOwner back into the tables. The owner and organisation are read
// inside the step, so the set is matched against the account the device has at that moment, not
// the one it had when the call was queued.
QFuture<int> SyncService::bringBackSetAsideWork(const QString& file) {
    return accounts_.readThenStore<int>([this, file]() -> std::function<int()> {
        return [this, file] {
            const DeviceOwner owner(database_, config_);
            return SetAsideWork(database_, paths_, clock_)
                .bringBack(file, owner.owner().value_or(QString()), owner.organisation());
        };
    });
}

// Counts on the calling thread and returns the number directly, without a future like its
// neighbours.
int SyncService::unsentRows() const {
    return DeviceOwner(database_, config_).unsentRows();
}

// Ends the session on the device without asking the server. The stored session goes first, then
// the rows waiting for a parent, then the gate; the gate is refreshed last, when config_ no longer
// holds a session it could take up.
QFuture<void> SyncService::signOut() {
    return accounts_.readThenStore<void>([this]() -> std::function<void()> {
        return [this] {
            config_.clearSession();
            database_.instance()->withLease(
                [](SqlSession& session) { SyncApplyService::clearDeferred(session); });
            if (sessionGate_ != nullptr) {
                sessionGate_->clear();
            }
            refreshGate();
        };
    });
}

// Ties the active company profile to an organisation on the server. A company of the account that
// matches by INN or name is selected; if it is already the stored one, nothing happens. Without a
// match a company is created, but only when the user chose the profile.
QFuture<void> SyncService::ensureSyncOrgForActiveProfile(const QString& deviceName,
                                                         const std::optional<QString>& email,
                                                         const std::optional<QString>& inn,
                                                         const QString& name,
                                                         const std::optional<QString>& phone, bool chosen) {
    // The lock covers both the test and the assignment below, so two callers cannot each start a
    // check and create the company twice. A caller who comes during a running check gets that
    // check's future, and its own arguments are not used.
    std::lock_guard lock(checkMutex_);
    if (runningCheck_.isValid() && !runningCheck_.isFinished()) {
        return runningCheck_;
    }
    runningCheck_ = accounts_.readThenStore<void>(
        [this, deviceName, email, inn, name, phone, chosen]() -> std::function<void()> {
            // These conditions are tested before the server is asked, so that the user gets the
            // specific reason and no request is made in vain.
            if (!isSignedIn()) {
                throw SyncNotConfigured();
            }
            if (config_.mustChangePassword()) {
                throw SyncMustChangePassword();
            }
            const QString trimmedName = name.trimmed();
            if (trimmedName.isEmpty()) {
                throw AppError(AppLocalizations::currentOrDefault()->text(QStringLiteral("syncActiveCompanyUnnamed")));
            }
            const std::optional<QString> normalized = normalizeServerInn(inn);
            const AccountInfo account = api().accountInfo();
            const std::optional<QString> storedOrgId = config_.orgId();
            // Matching may use the INN as typed when it has no normal form, since this only
            // compares it with the account's own companies. Creating a company below sends the
            // normalised number or none.
            const std::optional<CompanySummary> company = resolveServerCompanyForLocalProfile(
                account.companies, normalized ? normalized : inn, trimmedName);
            // The tie already stands, so the returned function is empty: there is nothing to
            // store, and the roles and cursor stay untouched.
            if (company && storedOrgId == company->orgId) {
                return {};
            }
            if (company) {
                const QString orgId = company->orgId;
                // Only the id is carried over. The client is made when the step runs, so it starts
                // from the session stored at that time.
                return [this, deviceName, orgId] {
                    SyncApiClient client = api();
                    selectAndPersist(client, deviceName, orgId);
                };
            }
            if (!chosen) {
                // A profile merely saved here never makes an organisation behind the user's back.
                throw SyncNoActiveCompany();
            }
            const QString typedInn = inn.value_or(QString()).trimmed();
            return [this, deviceName, email, phone, trimmedName, normalized, typedInn] {
                bool withoutInn = !normalized;  // a number of another length is not sent at all
                try {
                    addCompanyNow(email, phone, deviceName, trimmedName, normalized);
                } catch (const SyncApiException& error) {
                    // Reached after addCompanyNow has looked among the account's own companies and
                    // found none to select, so the number belongs to a company the user has yet to
                    // join.
                    if (normalized && isInnTaken(error)) {
                        // Pressing "Make active" again cannot help: the device says how to join that company.
                        config_.writeKey(QLatin1String(CompanyInnTaken::kNoteKey), *normalized);
                        throw CompanyInnTaken(*normalized);
                    }
                    // Only a refused number is worth a second try. If none was sent, leaving it
                    // out would repeat the same request, so the error goes on to the caller.
                    if (error.statusCode() != 422 || !normalized) {
                        throw;
                    }
                    // The server does not take this number: the company goes without it.
                    addCompanyNow(email, phone, deviceName, trimmedName, std::nullopt);
                    withoutInn = true;
                }
                // The company profile tells the user until they dismiss it; the tie stands without the note.
                try {
                    // The note holds the number as typed. If "12345" has no normal form, or the
                    // server answered 422 to a number, the note is that text; if the number was
                    // accepted or the field was blank, an earlier note is cleared.
                    config_.setInnNotSent(withoutInn && !typedInn.isEmpty() ? std::optional<QString>(typedInn)
                                                                            : std::nullopt);
                } catch (const std::exception& failure) {
                    qWarning().noquote() << "The note of the INN not sent was not stored:" << failure.what();
                }
            };
        });
    return runningCheck_;
}

// Creates a company on request, without the matching done for the active profile. Creation and
// selection both run in the storing step, because success changes the device's organisation.
QFuture<AddedCompany> SyncService::addCompany(const std::optional<QString>& contactEmail,
                                              const std::optional<QString>& contactPhone,
                                              const QString& deviceName, const QString& name,
                                              const std::optional<QString>& inn) {
    return accounts_.readThenStore<AddedCompany>(
        [this, contactEmail, contactPhone, deviceName, name, inn]() -> std::function<AddedCompany()> {
            return [this, contactEmail, contactPhone, deviceName, name, inn] {
                return addCompanyNow(contactEmail, contactPhone, deviceName, name, inn);
            };
        });
}

// Selects a company on the server and stores the answer. The claim in persistDeviceSession may
// still refuse; then the exception leaves the stored organisation as it was. Afterwards the client
// carries the new session's token.
AddedCompany SyncService::selectAndPersist(SyncApiClient& client, const QString& deviceName,
                                           const QString& orgId) {
    const AuthSession session = client.selectCompany(orgId);
    persistDeviceSession(client, deviceName, session);
    refreshGate();
    return AddedCompany{session.companies, orgId};
}

// Creates the company and selects it at once, since the creation answer holds ids but no token. It
// must run within a storing step, as it replaces the stored session.
AddedCompany SyncService::addCompanyNow(const std::optional<QString>& contactEmail,
                                        const std::optional<QString>& contactPhone, const QString& deviceName,
                                        const QString& name, const std::optional<QString>& inn) {
    SyncApiClient client = api();
    try {
        const CompanyCreation created = client.createCompany(contactEmail, contactPhone, inn, name);
        return selectAndPersist(client, deviceName, created.orgId);
    } catch (const SyncApiException& error) {
        if (error.statusCode() != 409) {
            throw;
        }
        // A conflict can mean that the account already has this company, for instance when the
        // answer to an earlier attempt was lost. Then that company is selected and counts as
        // added; if none matches, the original 409 goes on to the caller.
        if (std::optional<AddedCompany> recovered =
                recoverCompanyAfterInnConflict(client, deviceName, inn, name)) {
            return *recovered;
        }
        throw;
    }
}

std::optional<AddedCompany> SyncService::recoverCompanyAfterInnConflict(SyncApiClient& client,
                                                                        const QString& deviceName,
                                                                        const std::optional<QString>& inn,
                                                                        const QString& name) {
    // Asks for the list afresh, because the company in conflict may be newer than what the device
    // knows. An error of this request or of the selection replaces the conflict.
    const AccountInfo account = client.accountInfo();
    const std::optional<CompanySummary> company =
        resolveServerCompanyForLocalProfile(account.companies, inn, name);
    if (!company) {
        return std::nullopt;
    }
    return selectAndPersist(client, deviceName, company->orgId);
}

}  // namespace tobrin
