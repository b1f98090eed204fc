// What the bundle's application library makes the dynamic loader map when the host opens it. The HTTP
// stack, ZIP archives, QR codes, the PDF rewriter, the peer host's HTTP parser and OpenSSL's libcrypto
// (hashes, pairing) are opened by the application when an action first needs them, so none of them (nor
// the TLS, LDAP, SSH, brotli and JPEG libraries they bring) may be loaded with it.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

QString bundleLib(const QString& name) {
    return QFileInfo(QStringLiteral(TOBRIN_BUNDLE_BIN)).dir().absoluteFilePath(QStringLiteral("../lib/") + name);
}

// The libraries the loader maps for `file`, with their dependencies (ldd runs the loader in trace mode).
QStringList loadedWith(const QString& file) {
    QProcess ldd;
    ldd.start(QStringLiteral("ldd"), {file});
    if (!ldd.waitForFinished(60'000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0) {
        ADD_FAILURE() << "ldd " << file.toStdString() << ": " << ldd.readAllStandardError().toStdString();
        return {};
    }
    QStringList names;
    for (const QString& line : QString::fromUtf8(ldd.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        const QString name = line.trimmed().section(QLatin1Char(' '), 0, 0);
        if (!name.isEmpty()) {
            names.append(QFileInfo(name).fileName());
        }
    }
    return names;
}

bool anyStartsWith(const QStringList& names, const QString& prefix) {
    for (const QString& name : names) {
        if (name.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(BundleLibraries, TheApplicationLibraryLoadsNoneOfTheLibrariesItOpensOnFirstUse) {
    const QString app = bundleLib(QStringLiteral("libApp.so"));
    ASSERT_TRUE(QFileInfo::exists(app)) << app.toStdString();
    const QStringList loaded = loadedWith(app);
    ASSERT_FALSE(loaded.isEmpty());
    // Still loaded with it: what the first screens use.
    for (const char* needed : {"libQt6Widgets.so", "libsqlite3.so", "libtobrin_engine.so"}) {
        EXPECT_TRUE(anyStartsWith(loaded, QString::fromLatin1(needed))) << needed;
    }
    // Opened on first use, and what only they bring.
    for (const char* lazy : {"libcurl.so", "libzip.so", "libqrencode.so", "libqpdf.so", "libtobrin_pdf_rewrite.so",
                             "libgnutls.so", "libldap", "libssh2.so", "librtmp.so", "libjpeg.so", "libbz2.so",
                             "libcpp-httplib.so", "libtobrin_peer_http.so", "libssl.so", "libbrotlienc.so",
                             "libcrypto.so"}) {
        EXPECT_FALSE(anyStartsWith(loaded, QString::fromLatin1(lazy))) << lazy << " is loaded at start";
    }
}

TEST(BundleLibraries, EachModuleIsInTheBundleWithItsOwnLibraries) {
    const struct {
        const char* module;
        const char* brings;
    } modules[] = {{"libtobrin_pdf_rewrite.so", "libqpdf.so"}, {"libtobrin_peer_http.so", "libcpp-httplib.so"}};
    for (const auto& entry : modules) {
        SCOPED_TRACE(entry.module);
        const QString module = bundleLib(QString::fromLatin1(entry.module));
        ASSERT_TRUE(QFileInfo::exists(module)) << module.toStdString();
        const QStringList loaded = loadedWith(module);
        EXPECT_TRUE(anyStartsWith(loaded, QString::fromLatin1(entry.brings))) << loaded.join(' ').toStdString();
        // It needs nothing of the application's: it opens alone.
        EXPECT_FALSE(anyStartsWith(loaded, QStringLiteral("libQt6"))) << loaded.join(' ').toStdString();
        EXPECT_FALSE(anyStartsWith(loaded, QStringLiteral("libApp"))) << loaded.join(' ').toStdString();
    }
}
