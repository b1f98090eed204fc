#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "core/app_error.h"

namespace tobrin {

class AppDatabase;
class DatabaseConnection;
class SqlSession;
class SyncApiClient;
class SyncConfigStore;

// A sign-in of another account was refused: the device still holds document changes of its owner that
// were not sent. Or, for another organisation (ofOrganisation()), the device still holds unsent rows of
// the previous organisation: ownerEmail() is then its name, empty where no table on the device knows it.
class DeviceHasUnsentWork : public AppError {
  public:
    DeviceHasUnsentWork(QString ownerEmail, int unsentRows);
    static DeviceHasUnsentWork ofOrganisationNamed(QString name, int unsentRows);

    const QString& ownerEmail() const { return ownerEmail_; }
    int unsentRows() const { return unsentRows_; }
    bool ofOrganisation() const { return organisation_; }

  private:
    QString ownerEmail_;
    int unsentRows_;
    bool organisation_ = false;
};

// The eleven tables of a document and its children, children first, documents last.
const QStringList& documentTables();
// The tables whose rows belong to one organisation, children before parents: every synchronised table
// but the company profiles and their employees, which are this device's own once an organisation has them.
QStringList organisationTables();
// The tables a set of unsent work holds rows of: the organisation tables, the company profiles and their
// employees, children before parents.
QStringList unsentWorkTables();
// The condition (over the columns of sync_outbox) of an entry that is an account's unsent work: a row of
// the organisation tables, or a company profile that has reached no organisation yet (typed on this
// device, it is the work of the account that typed it, like any other row) and the employees of such a
// company. Every number of waiting rows the device tells, and every set, is counted and read by it.
QString unsentWorkCondition();

// Which account the documents on this device belong to ("device_owner_account"). When another account
// signs in, the previous account's documents are removed outright (no soft deletion, no change records,
// files left alone), unless some of its document changes still wait to be sent; the device then holds no
// organisation and no company of the previous account until the new account's session names its own.
class DeviceOwner {
  public:
    DeviceOwner(AppDatabase& database, const SyncConfigStore& config);

    std::optional<QString> owner() const;
    // Refuses while document changes wait (throws DeviceHasUnsentWork with every waiting row, counted as
    // unsentRows() counts them; nothing changed),
    // then clears the documents in short transactions (no hold longer than a slice, whatever their number)
    // and only then stores the new owner; returns the number of document rows removed. A claim stopped
    // between two of them is finished by the next claimFor (or finishInterruptedClaim) first, to the same
    // end as if it had not stopped. Rows of the organisation that still wait stay the previous account's
    // work (workOwner).
    int claimFor(const QString& email);
    static constexpr int kClaimRowsPerStatement = 100;
    // Finishes a claim (of the device or of an organisation, claimOrganisation) that was stopped part-way;
    // false when none was under way. The program runs it at start, before the window opens.
    bool finishInterruptedClaim();

    // Sets aside the rows that wait as the work of `owner` (of the organisation `org`), as SetAsideWork
    // does. A claim runs it for what was written while it took the previous rows out (the window goes on
    // between its slices): that is the previous account's or organisation's work. Without one, such rows
    // stay here waiting, as that account's work (workOwner), and are never removed.
    using WorkKeeper = std::function<void(const QString& owner, const std::optional<QString>& org)>;
    void setWorkKeeper(WorkKeeper keeper);

    // The organisation whose rows this device holds ("device_owner_org"), or none before the first.
    std::optional<QString> organisation() const;
    // The same for a change of organisation: while rows of the previous organisation wait to be sent
    // (any synchronised table but the company profiles and their employees, which belong to this device)
    // it throws DeviceHasUnsentWork naming `previousLabel` (an organisation of the account), or, when that is
    // empty, one ofOrganisation() named as a company profile of that organisation names it (nothing changed). Otherwise
    // the rows that came from or went to the previous organisation (`last_synced_at` set; company profiles
    // and employees kept) are removed outright, the pull cursor goes back to 0 and the new organisation is
    // stored. Returns the number of rows removed; 0 for the first organisation and for the same one. The
    // first organisation too is refused (DeviceHasUnsentWork naming the account) while rows another account
    // left waiting here wait (workOwner, of no organisation: a company it typed, its clients).
    // The rows go in short transactions, like a claim's; a stop between two is finished at the next start
    // (finishInterruptedClaim) or by the next claimOrganisation.
    int claimOrganisation(const QString& orgId, const QString& previousLabel);

    // Stores the organisations of the account that owns the device (every stored session tells them):
    // only the company profiles of those, or of none, are its own (CompanyProfileRepository).
    void setAccountOrganisations(const QStringList& orgIds);

    // The outbox entries of the organisation tables: the rows whose changes wait to be sent. Every number
    // of waiting rows the device tells (the sign-out, each refusal of another account) is counted so.
    int unsentRows() const;

    // Whose unsent work the device holds (the name a set of it set aside carries, SetAsideWork): the
    // account that owned the device when another account's sign-in (claimFor) found rows of the
    // organisation waiting, until a claimOrganisation goes through; else the owning account, else the
    // organisation, else "unknown".
    QString workOwner() const;

  private:
    void completeClaim(const QString& account, const QString& previous);
    int completeOrganisationClaim(const QString& orgId);
    bool finishInterruptedOrganisationClaim();
    // Which waiting rows make a claim set work aside: of a document's tables, of the organisation's tables,
    // or all of an account's unsent work (unsentWorkCondition).
    enum class Waiting { documents, organisation, all };
    // Sets aside, with the keeper, what waits (of the rows `waiting` names) as `owner`'s work.
    void keepWrittenWork(DatabaseConnection& connection, const QString& owner, Waiting waiting) const;
    void forgetWorkOwner() const;
    // Whether what waits here is the owner's own work, typed since it took the device over and before it
    // had an organisation here (the previous one only left).
    bool ownersOwnWorkWaits() const;
    // At a change of owner: the previous account's organisation and companies are no longer the device's.
    void leaveOrganisation();

    AppDatabase& database_;
    const SyncConfigStore& config_;
    WorkKeeper keeper_;
};

// Once per user: removes the synchronised, unchanged local documents that the server no longer lists
// for this user, chunk by chunk (one transaction per 200 documents), and then sets its flag.
class ForeignDocumentCleanup {
  public:
    static constexpr int kChunkSize = 200;

    ForeignDocumentCleanup(AppDatabase& database, const SyncConfigStore& config);

    bool alreadyDone() const;
    // The number of documents removed; none when already done or when the server's list could not be had.
    std::optional<int> run(const SyncApiClient& api);

  private:
    QString flagKey() const;

    AppDatabase& database_;
    const SyncConfigStore& config_;
};

}  // namespace tobrin
