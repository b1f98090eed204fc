/*
 * Runs the sync server inside the test process over a temporary folder that lasts as long as this
 * object. A restart builds a new server over the same folder, so it starts from what the previous
 * one left on disk. Codes, invites and approvals go straight to the server's store, while
 * registering an organisation goes through the API client as an app would.
 */
#include "support/local_sync_server.h"

#include <QDir>

#include <stdexcept>

#include "features/sync/data/sync_api_client.h"

namespace tobrin::test {

LocalSyncServer::LocalSyncServer() : LocalSyncServer(Options{}) {}

LocalSyncServer::LocalSyncServer(Options options)
    : options_(options), dir_(QDir::tempPath() + QStringLiteral("/tobrin-sync-server-XXXXXX")) {
    if (!dir_.isValid()) {
        throw std::runtime_error("No temporary folder for the sync server");
    }
    // Port 0 lets the system pick a free port, so servers of tests running side by side do not
    // collide; the address is known only from baseUrl().
    startServer(0);
}

LocalSyncServer::~LocalSyncServer() {
    stop();
}

// Options are carried over one by one, so a new field in Options has no effect until it is copied
// here as well.
void LocalSyncServer::startServer(int port) {
    server::SyncServer::Options options;
    options.dataDir = dir_.path().toStdString();
    options.port = port;
    options.passwordIterations = options_.passwordIterations;
    options.maxJsonBytes = options_.maxJsonBytes;
    options.maxBlobBytes = options_.maxBlobBytes;
    options.readTimeout = options_.readTimeout;
    options.workers = options_.workers;
    options.log = options_.log;
    options.now = options_.now;
    options.throttledAnswerHold = options_.throttledAnswerHold;
    options.headTimeout = options_.headTimeout;
    options.headsPerAddress = options_.headsPerAddress;
    options.maxBodyBytesInFlight = options_.maxBodyBytesInFlight;
    options.trustedProxy = options_.trustedProxy;
    options.throttleEntries = options_.throttleEntries;
    server_ = std::make_unique<server::SyncServer>(options);
    // Switched on before the start, so that no request can arrive unrecorded.
    server_->setRecording(true);
    server_->start();
}

void LocalSyncServer::stop() {
    // The server object is kept after stopping, which lets restart() still ask it for its port. It
    // is null only if a restart dropped it and could not build another.
    if (server_) {
        server_->stop();
    }
}

void LocalSyncServer::restart() {
    const int port = server_->port();
    server_->stop();
    // Destroyed before the new one is built; assigning in startServer() alone would construct the
    // second server while the first still existed over the same folder.
    server_.reset();
    try {
        startServer(port);
    } catch (const std::runtime_error&) {
        // The old port may have been taken in the meantime. The server then comes up on another
        // one, so callers should read baseUrl() again after a restart.
        startServer(0);
    }
}

QString LocalSyncServer::baseUrl() const {
    return QString::fromStdString(server_->baseUrl());
}

int LocalSyncServer::port() const {
    return server_->port();
}

QString LocalSyncServer::registrationCode() {
    return QString::fromStdString(server_->store().createRegistrationCode());
}

QString LocalSyncServer::invite(const QString& organisation, bool manager) {
    return QString::fromStdString(server_->store().createInvite(organisation.toStdString(), manager));
}

void LocalSyncServer::approve(const QString& email, const QString& organisation) {
    server_->store().approveMembership(email.toStdString(), organisation.toStdString());
}

LocalSyncServer::Account LocalSyncServer::registerOrganisation(const QString& orgName, const QString& email,
                                                               const QString& password) {
    SyncApiClient client(baseUrl());
    const OrganizationRegistration registration =
        client.registerOrganization(registrationCode(), email, orgName, password);
    // Registration supplies the ids and the login supplies the access token, so the account needs
    // both, in this order.
    const AuthSession session = client.login(email, password);
    return {email, password, session.accessToken, registration.orgId, registration.userId};
}

}  // namespace tobrin::test
