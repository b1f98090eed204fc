/*
 * Checks how PDF files are handed to the host for sharing and opening, using a fake host that
 * records calls and answers with replies the test sets. A typical test writes a file into a
 * temporary directory, calls the service, turns the returned future into an error text with one
 * helper, and then reads the recorded calls. Replies stay on the fake host, so they must be set
 * before the call they are meant for. The last test stands apart from the fixture and covers
 * saving pictures to a gallery, which is expected to do nothing.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include "../documents/qstring_printer.h"
#include "core/app_error.h"
#include "features/documents/pdf/pdf_share_service.h"
#include "support/fake_host_services.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"
#include "tobrin/engine/host_channels.h"

namespace tobrin {
namespace {

namespace ch = host_channels;
using engine::ChannelReply;

class PdfShareServiceTest : public ::testing::Test {
  protected:
    // The error a finished future carries, as its type and text; empty text when it succeeded.
    template <typename Error>
    QString failureOf(QFuture<void> future) {
        // EXPECT is used because ASSERT macros return without a value and do not compile in a
        // function that returns QString.
        EXPECT_TRUE(test::waitForFuture(future));
        try {
            // Rethrows the exception stored in the future, which the handlers below sort by type.
            future.waitForFinished();
        } catch (const Error& error) {
            return error.message();
        } catch (const std::exception& other) {
            ADD_FAILURE() << "unexpected error: " << other.what();
            // A text that is not empty, so a comparison with the success value fails too.
            return QStringLiteral("(other)");
        }
        return {};
    }

    test::TempDocumentsDir dir;
    test::FakeHostServices host;
    // Declared after the host, because members are built in this order and the service takes the
    // host's messenger.
    PdfShareService service{host.messenger()};
};

TEST_F(PdfShareServiceTest, AMissingFileFailsBeforeAnyHostCall) {
    const QString deleted = dir.filePath("generated/doc-1/report.pdf");
    // Makes a directory with a PDF name, so a path that exists but is no file is covered. It also
    // creates the parent of the deleted path, so there only the file itself is absent.
    QDir().mkpath(dir.filePath("generated/doc-1/folder.pdf"));
    for (const QString& path : {deleted, dir.filePath("generated/doc-1/folder.pdf"), QString()}) {
        for (const bool opening : {false, true}) {
            QFuture<void> future = opening ? service.open(path) : service.share(path);
            // Checked before failureOf, whose waiting would hide a result that arrives later.
            ASSERT_TRUE(future.isFinished()) << "the check needs no host";
            const QString message = failureOf<ArgumentError>(future);
            EXPECT_TRUE(message.startsWith("PDF file not found")) << message.toStdString();
            EXPECT_TRUE(message.contains(path)) << message.toStdString();
        }
    }
    // Let anything queued run before checking that the host heard nothing.
    test::waitUntil([] { return false; }, 50);
    EXPECT_TRUE(host.calls().isEmpty());
}

TEST_F(PdfShareServiceTest, ShareHandsTheHostOnePdfWithItsType) {
    const QString path = dir.writeFile("generated/doc-1/report.pdf", "%PDF-1.4\n");
    EXPECT_EQ(failureOf<AppError>(service.share(path)), QString());
    const auto calls = host.callsOn(ch::kShare);
    // Stops the test here on a mismatch, since calls[0] is read next.
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, ch::kShareFiles);
    const QVariantMap arguments = calls[0].arguments.toMap();
    EXPECT_EQ(arguments.value("paths").toStringList(), QStringList{path});
    EXPECT_EQ(arguments.value(ch::kShareMimeTypes).toStringList(), QStringList{"application/pdf"});
    // The optional keys must be absent, not merely empty.
    EXPECT_FALSE(arguments.contains("text"));
    EXPECT_FALSE(arguments.contains("subject"));
    EXPECT_TRUE(host.callsOn(ch::kUrlLauncher).isEmpty());

    // What the sheet answers is not read.
    host.setReply(ch::kShare, ch::kShareFiles, ChannelReply::success(QStringLiteral("unavailable")));
    EXPECT_EQ(failureOf<AppError>(service.share(path)), QString());
}

TEST_F(PdfShareServiceTest, OpenAsksForTheFileUrl) {
    // The space in the name shows that the path survives the trip into a URL and back.
    const QString path = dir.writeFile("generated/doc-1/report with space.pdf", "%PDF-1.4\n");
    EXPECT_EQ(failureOf<AppError>(service.open(path)), QString());
    const auto calls = host.callsOn(ch::kUrlLauncher);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, ch::kUrlLauncherLaunch);
    const QUrl url(calls[0].arguments.toMap().value("url").toString());
    EXPECT_TRUE(url.isLocalFile());
    EXPECT_EQ(url.toLocalFile(), path);
    EXPECT_TRUE(host.callsOn(ch::kShare).isEmpty());
}

TEST_F(PdfShareServiceTest, ARelativePathOpensByItsAbsoluteUrlAndIsQuotedAsGiven) {
    const QString absolute = dir.writeFile("generated/doc-1/report.pdf", "%PDF-1.4\n");
    const QString previous = QDir::currentPath();
    // The working directory belongs to the whole process. It is restored before the checks that
    // follow the calls, because a failing ASSERT would leave the test early.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString relative = QStringLiteral("generated/doc-1/report.pdf");

    const QString opened = failureOf<AppError>(service.open(relative));
    // Applies to the second call only; the first has already finished with the default reply.
    host.setReply(ch::kUrlLauncher, ch::kUrlLauncherLaunch, ChannelReply::success(false));
    const QString refused = failureOf<StateError>(service.open(relative));
    QDir::setCurrent(previous);

    EXPECT_EQ(opened, QString());
    const auto calls = host.callsOn(ch::kUrlLauncher);
    ASSERT_EQ(calls.size(), 2);
    const QString url = calls[0].arguments.toMap().value("url").toString();
    // Without the step to an absolute path, QUrl::fromLocalFile would give
    // file:generated/doc-1/report.pdf, which depends on the working directory.
    EXPECT_EQ(url, QUrl::fromLocalFile(QFileInfo(absolute).absoluteFilePath()).toString());
    EXPECT_TRUE(url.startsWith("file:///")) << url.toStdString();
    EXPECT_EQ(refused, "No application is registered to open generated/doc-1/report.pdf");
}

TEST_F(PdfShareServiceTest, AFileNobodyOpensIsAStateError) {
    const QString path = dir.writeFile("generated/doc-1/report.pdf", "%PDF-1.4\n");
    // The channel call itself succeeds here; the value false says that nothing opened the file.
    host.setReply(ch::kUrlLauncher, ch::kUrlLauncherLaunch, ChannelReply::success(false));
    EXPECT_EQ(failureOf<StateError>(service.open(path)), "No application is registered to open " + path);
}

TEST_F(PdfShareServiceTest, HostFailuresReachTheCallerWithTheHostsWords) {
    const QString path = dir.writeFile("generated/doc-1/report.pdf", "%PDF-1.4\n");
    host.setReply(ch::kShare, ch::kShareFiles, ChannelReply::error("io", "The file manager crashed"));
    host.setReply(ch::kUrlLauncher, ch::kUrlLauncherLaunch,
                  ChannelReply::error("denied", "Opening is not allowed"));
    EXPECT_EQ(failureOf<StateError>(service.share(path)), "The file manager crashed");
    EXPECT_EQ(failureOf<StateError>(service.open(path)), "Opening is not allowed");

    // With no message from the host, the error code becomes the text.
    host.setReply(ch::kShare, ch::kShareFiles, ChannelReply::error("no_reply", QString()));
    EXPECT_EQ(failureOf<StateError>(service.share(path)), "no_reply");
}

TEST(GallerySaverService, SavesNothingAndSaysSo) {
    test::FakeHostServices host;
    test::TempDocumentsDir dir;
    const QString photo = dir.writeFile("photo.jpg", "jpeg");
    const GallerySaverService saver;
    EXPECT_FALSE(saver.saveImage(photo));
    // A second try with the same photo must give the same answer as the first.
    EXPECT_FALSE(saver.saveImage(photo));
    EXPECT_FALSE(saver.saveImage(QString()));
    EXPECT_TRUE(host.calls().isEmpty());
    EXPECT_EQ(dir.readFile("photo.jpg"), QByteArray("jpeg"));
}

}  // namespace
}  // namespace tobrin
