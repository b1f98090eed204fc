// Stands in for the application library in the host's process tests: it prints what it sees of the
// host and exercises the error hook, then quits.

#include <QCoreApplication>
#include <QLabel>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <stdexcept>

#include "tobrin/engine/app_entry.h"
#include "tobrin/engine/engine_view.h"
#include "tobrin/engine/error_hooks.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace {
// Output to a pipe is normally buffered in blocks, so without the flush a crash would lose the
// lines already printed.
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int tobrin_app_entry(const TobrinAppLaunch* launch) {
    using namespace tobrin::engine;
    // Checked before the other fields are used, since a host built for another version may lay the
    // structure out differently.
    if (launch->abiVersion != TOBRIN_APP_ABI_VERSION) {
        return kAppEntryAbiMismatch;
    }
    say(QStringLiteral("registrars=") + launch->view->registeredServiceNames().join(QLatin1Char(',')));
    setErrorHook(ErrorSource::Framework, [](const UncaughtError& e) {
        say(QStringLiteral("hook=%1:%2").arg(errorSourceName(e.source), e.message));
    });
    auto* root = new QLabel(QStringLiteral("probe"));
    launch->view->setRootWidget(root);
    // A zero timer fires only once the event loop runs, so the exception leaves a slot and not
    // this function, and the hook set above is already in place.
    QTimer::singleShot(0, [] { throw std::runtime_error("probe slot failure"); });
    launch->messenger->invokeMethod(
        tobrin::host_channels::kAppMetadata, tobrin::host_channels::kAppMetadataGetInfo, {}, root,
        [](const ChannelReply& reply) {
            say(QStringLiteral("metadata=") + reply.value.toMap().value(QStringLiteral("appName")).toString());
            // The second timer needs the loop to turn again after the reply, so "alive" is printed
            // only if the host is still handling events. The program ends from here; if the reply
            // never came, it would run until the test's time limit.
            QTimer::singleShot(20, [] {
                say(QStringLiteral("alive"));
                QCoreApplication::exit(0);
            });
        });
    return kAppEntryOk;
}
