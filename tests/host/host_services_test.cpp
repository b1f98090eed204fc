/*
 * Sends method calls through a messenger to the host's services and checks the replies. The
 * fixture gives each test a fresh messenger and main window and connects the two before the test
 * body runs. Replies arrive as futures, so the tests wait for them with helpers that have a time
 * limit instead of reading them at once. The key store tests leave the window out and put a
 * service of their own on a messenger, which lets them choose its backend.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QVariantMap>

#include "main_window.h"
#include "services/secure_key_store_service.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"
#include "tobrin/engine/engine_view.h"
#include "tobrin/engine/host_channels.h"
#include "tobrin/engine/messenger.h"

namespace ch = tobrin::host_channels;
using tobrin::engine::ChannelReply;
using tobrin::engine::Messenger;
using tobrin::test::waitForFuture;
using tobrin::test::waitUntil;

namespace {

class HostServicesTest : public ::testing::Test {
protected:
    // The library path does not exist on purpose: these tests need the services that the window
    // registers, not an application.
    void SetUp() override { window.setUpEngine(QStringLiteral("/nonexistent/libApp.so"), &messenger); }

    // Sends the call and waits for its reply, so a test can use it like a plain function. It does
    // not suit a call whose reply depends on a later step of the test, such as closing a dialog;
    // the file panel test uses the messenger directly.
    ChannelReply call(const QString& channel, const QString& method, const QVariant& args = {}) {
        const auto future = messenger.invokeMethod(channel, method, args);
        EXPECT_TRUE(waitForFuture(future));
        return future.result();
    }

    // Declared before the window, which is given its address: members are destroyed in reverse
    // order, so the messenger outlives the window.
    Messenger messenger;
    tobrin::host::MainWindow window;
};

}  // namespace

TEST_F(HostServicesTest, TheWindowKeepsItsGeometryAndRegistersTheNineServices) {
    EXPECT_EQ(window.size(), QSize(1280, 800));
    EXPECT_EQ(window.centralWidget(), window.engineView());
    EXPECT_EQ(window.engineView()->registeredServiceNames().size(), 9);
    for (const QString& channel : {ch::kConnectivity, ch::kFileSelector, ch::kContacts, ch::kSecureStorage,
                                   ch::kGallerySaver, ch::kAppMetadata, ch::kShare, ch::kSqlite, ch::kUrlLauncher}) {
        EXPECT_TRUE(messenger.hasHandler(channel)) << channel.toStdString();
        // An unknown method must still be answered, with a reply kind of its own; a handler that
        // stayed silent would leave the caller waiting.
        EXPECT_EQ(call(channel, QStringLiteral("noSuchMethod")).kind, ChannelReply::Kind::UnknownMethod);
    }
}

TEST_F(HostServicesTest, SmallServicesAnswerAsTheDesktopAllows) {
    const QVariantMap info = call(ch::kAppMetadata, ch::kAppMetadataGetInfo).value.toMap();
    EXPECT_EQ(info.value(QStringLiteral("appName")).toString(), QStringLiteral("Tobrin"));
    EXPECT_EQ(info.value(QStringLiteral("version")).toString(), QStringLiteral(TOBRIN_VERSION));
    EXPECT_EQ(info.value(QStringLiteral("buildNumber")).toString(), QStringLiteral(TOBRIN_BUILD_NUMBER));

    // Permission and saving are refused with an ordinary false, while picking a contact comes back
    // as an error code, so a caller has to handle both forms.
    EXPECT_EQ(call(ch::kContacts, ch::kContactsRequestPermission).value, QVariant(false));
    EXPECT_EQ(call(ch::kContacts, ch::kContactsPick).errorCode, ch::kErrorUnavailable);
    EXPECT_EQ(call(ch::kGallerySaver, ch::kGallerySaverSave).value, QVariant(false));

    // The reply depends on the network of the machine that runs the test, so each of the three
    // states is accepted.
    const QString state = call(ch::kConnectivity, ch::kConnectivityCheck).value.toString();
    EXPECT_TRUE(state == ch::kStateOnline || state == ch::kStateOffline || state == ch::kStateUnknown);
    // The connection kinds agree with the state: "none" exactly when offline.
    const QStringList kinds = call(ch::kConnectivity, ch::kConnectivityKinds).value.toStringList();
    // Exactly one kind is expected, which also makes front() below valid.
    ASSERT_EQ(kinds.size(), 1);
    const QStringList known{ch::kKindWifi,      ch::kKindEthernet, ch::kKindMobile,
                            ch::kKindBluetooth, ch::kKindOther,    ch::kKindNone};
    EXPECT_TRUE(known.contains(kinds.front())) << kinds.front().toStdString();
    // Comparing two booleans checks both directions: it fails for "none" while the state is online
    // or unknown, and for another kind while it is offline.
    EXPECT_EQ(kinds.front() == ch::kKindNone, state == ch::kStateOffline);

    EXPECT_EQ(call(ch::kShare, ch::kShareFiles, QVariantMap{{"paths", QStringList{"/nonexistent/x.pdf"}}}).errorCode,
              QStringLiteral("file_not_found"));
}

TEST_F(HostServicesTest, TheUrlOpenerOnlyAcceptsKnownSchemesAndExistingFiles) {
    tobrin::test::TempDocumentsDir dir;
    // The file is really written, so its URL and that of missing.pdf in the same temporary folder
    // differ in whether the target exists.
    const QString pdf = dir.writeFile(QStringLiteral("generated/a.pdf"), "%PDF-1.4");
    struct Case {
        QString url;
        bool can;
    };
    // Web and mail addresses are judged by their scheme: names under .example are reserved, so a
    // true answer cannot depend on a server being reachable. A file URL needs an existing target
    // as well. The empty string has no scheme and must be refused too.
    const Case cases[] = {
        {QStringLiteral("https://tobrin.example/v/abc"), true},
        {QStringLiteral("http://tobrin.example"), true},
        {QStringLiteral("mailto:someone@tobrin.example"), true},
        {QUrl::fromLocalFile(pdf).toString(), true},
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.pdf"))).toString(), false},
        {QStringLiteral("javascript:alert(1)"), false},
        {QStringLiteral("ftp://tobrin.example/file"), false},
        {QString(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call(ch::kUrlLauncher, ch::kUrlLauncherCanLaunch, QVariantMap{{"url", c.url}}).value.toBool(), c.can)
            << c.url.toStdString();
    }
}

TEST_F(HostServicesTest, TheFileOpenPanelFiltersByTypeAndAnswersEmptyWhenCancelled) {
    tobrin::test::TempDocumentsDir dir;
    const QString chosen = dir.writeFile(QStringLiteral("in.xlsx"), "PK");
    // One extension comes without a leading dot and one with it. Both must end up as the same kind
    // of pattern: "xlsx" becomes *.xlsx and ".xls" becomes *.xls, not *..xls.
    const QVariantMap args{{"title", "Import"},
                           {"filters", QVariantList{QVariantMap{{"label", "Workbooks"}, {"extensions", QStringList{"xlsx", ".xls"}}}}}};

    // Polls the top-level widgets until a file dialog shows, and returns null when the wait runs
    // out, so callers must assert on the result. The visibility check matters for the second use,
    // when the rejected dialog may still exist but is hidden.
    auto openDialog = [](void) -> QFileDialog* {
        QFileDialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d != nullptr && d->isVisible()) {
                    found = d;
                }
            }
            return found != nullptr;
        });
        return found;
    };

    // Sent without waiting, because the reply comes only after the panel closes and the test
    // itself has to close it.
    auto cancelled = messenger.invokeMethod(ch::kFileSelector, ch::kFileSelectorOpen, args);
    QFileDialog* dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("Workbooks (*.xlsx *.xls)")});
    dialog->reject();
    ASSERT_TRUE(waitForFuture(cancelled));
    EXPECT_EQ(cancelled.result().value.toStringList(), QStringList{});

    auto picked = messenger.invokeMethod(ch::kFileSelector, ch::kFileSelectorOpen, args);
    dialog = openDialog();
    ASSERT_NE(dialog, nullptr);
    // The panel resolves a typed name against its current directory, so "in.xlsx" becomes the full
    // path held in chosen.
    dialog->setDirectory(dir.path());
    // Type the name as a user would; the panel's own file list fills in asynchronously.
    auto* nameEdit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // The child's name belongs to Qt's own widget dialog; a native platform dialog has no such
    // child, and the test would stop here.
    ASSERT_NE(nameEdit, nullptr);
    nameEdit->setText(QStringLiteral("in.xlsx"));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object
    // system.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(waitForFuture(picked));
    EXPECT_EQ(picked.result().value.toStringList(), QStringList{chosen});
}

TEST(SecureKeyStore, TheMemoryBackendKeepsItemsForTheRunAndSaysSo) {
    Messenger messenger;
    tobrin::host::SecureKeyStoreService service(tobrin::host::SecureKeyStoreService::Backend::Memory);
    messenger.setMethodHandler(ch::kSecureStorage, [&](const QString& m, const QVariant& a,
                                                       const tobrin::engine::MethodResponder& r) { service.handle(m, a, r); });
    auto call = [&](const QString& method, const QVariantMap& args) {
        auto f = messenger.invokeMethod(ch::kSecureStorage, method, args);
        EXPECT_TRUE(waitForFuture(f));
        return f.result();
    };
    // Validity is checked rather than the text, because an invalid variant and an empty string
    // both read as "". The same check after the deletion shows that the item is gone.
    EXPECT_FALSE(call(ch::kSecureStorageRead, {{"key", "sync_access_token"}}).value.isValid());
    EXPECT_TRUE(call(ch::kSecureStorageWrite, {{"key", "sync_access_token"}, {"value", "t0k"}}).ok());
    EXPECT_EQ(call(ch::kSecureStorageRead, {{"key", "sync_access_token"}}).value.toString(), QStringLiteral("t0k"));
    EXPECT_TRUE(call(ch::kSecureStorageDelete, {{"key", "sync_access_token"}}).ok());
    EXPECT_FALSE(call(ch::kSecureStorageRead, {{"key", "sync_access_token"}}).value.isValid());
    // The arguments hold no key at all, which is an error, unlike a key that has no item.
    EXPECT_EQ(call(ch::kSecureStorageRead, {}).errorCode, QStringLiteral("invalid_argument"));
    EXPECT_EQ(call(ch::kSecureStorageStatus, {}).value.toMap().value("backend").toString(), QStringLiteral("memory"));
}

TEST(SecureKeyStore, TheKeychainProbeRunsOffTheUiThreadAndCallsWaitForItInOrder) {
    // No session bus: the probe finds no keychain and the store keeps items in memory.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    Messenger messenger;
    tobrin::host::SecureKeyStoreService service(tobrin::host::SecureKeyStoreService::Backend::Keychain);
    // Holds one entry per call in the order the handler received them, so index 0 is the write.
    std::vector<std::pair<QString, bool>> answeredAtOnce;
    messenger.setMethodHandler(ch::kSecureStorage, [&](const QString& m, const QVariant& a,
                                                       const tobrin::engine::MethodResponder& r) {
        // The flag is read straight after handle() returns, before the event loop gets another
        // turn; read any later, it could already show the answer that came after the probe.
        service.handle(m, a, r);
        answeredAtOnce.emplace_back(m, r.answered());
    });
    // Two calls before the probe answered: a write, then a read of what it wrote.
    auto write = messenger.invokeMethod(ch::kSecureStorage, ch::kSecureStorageWrite,
                                        QVariantMap{{"key", "sync_access_token"}, {"value", "t0k"}});
    auto read = messenger.invokeMethod(ch::kSecureStorage, ch::kSecureStorageRead, QVariantMap{{"key", "sync_access_token"}});
    ASSERT_TRUE(waitForFuture(read));
    ASSERT_TRUE(waitForFuture(write));
    EXPECT_TRUE(write.result().ok());
    // The read can return this value only if the waiting write was carried out before it, so this
    // line checks the order of the held calls.
    EXPECT_EQ(read.result().value.toString(), QStringLiteral("t0k"));
    // The handler returned before the bus was asked: the UI thread never waited for D-Bus.
    ASSERT_EQ(answeredAtOnce.size(), 2u);
    EXPECT_FALSE(answeredAtOnce[0].second);
    auto status = messenger.invokeMethod(ch::kSecureStorage, ch::kSecureStorageStatus, {});
    ASSERT_TRUE(waitForFuture(status));
    EXPECT_EQ(status.result().value.toMap().value("backend").toString(), QStringLiteral("memory"));
}
