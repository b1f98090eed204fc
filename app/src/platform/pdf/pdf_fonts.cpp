// The document's two faces: read from the application's resources, checked, and registered with the
// font database once per process.

#include <QFile>
#include <QFontDatabase>
#include <QRawFont>
#include <QStringList>

#include <mutex>
#include <vector>

#include "core/app_error.h"
#include "platform/pdf/pdf_document.h"
#include "platform/pdf/pdf_font_registry.h"

// The resource file is compiled into the static application library; naming its initialiser here makes
// every program that uses the fonts link it in.
static void initFontResources() {
    Q_INIT_RESOURCE(tobrin_fonts);
}

namespace tobrin::pdf {

namespace {

const QString kRegularPath = QStringLiteral(":/assets/fonts/TobrinSans.ttf");
const QString kBoldPath = QStringLiteral(":/assets/fonts/TobrinSans-Bold.ttf");

// TrueType outlines ("\0\1\0\0" or "true"); a font that only has the sfnt wrapper of something else is
// refused.
bool hasTrueTypeSignature(const QByteArray& bytes) {
    return bytes.startsWith(QByteArrayLiteral("\x00\x01\x00\x00")) ||
           bytes.startsWith(QByteArrayLiteral("true"));
}

QByteArray readFace(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw StateError(QStringLiteral("PDF font missing: %1").arg(path));
    }
    QByteArray bytes = file.readAll();
    if (bytes.isEmpty() || !hasTrueTypeSignature(bytes) || !QRawFont(bytes, 12).isValid()) {
        throw StateError(QStringLiteral("PDF font missing: %1 is not a TrueType font").arg(path));
    }
    return bytes;
}

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The faces registered so far, each with its family name, found again by their bytes: a face of another size
// is passed over at once, and one of the same size costs a comparison of memory, far less than hashing the
// face for every document.
struct RegisteredFace {
    QByteArray bytes;
    QString family;
};

std::vector<RegisteredFace>& registeredFaces() {
    static std::vector<RegisteredFace> faces;
    return faces;
}

QString registerFace(const QByteArray& bytes, const char* which) {
    std::lock_guard lock(registryMutex());
    auto& faces = registeredFaces();
    for (const RegisteredFace& face : faces) {
        if (face.bytes.size() == bytes.size() && face.bytes == bytes) {
            return face.family;
        }
    }
    const int id = QFontDatabase::addApplicationFontFromData(bytes);
    const QStringList names = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (names.isEmpty()) {
        throw StateError(
            QStringLiteral("PDF font missing: the %1 face cannot be used").arg(QLatin1String(which)));
    }
    // Text is set by family name, and the font database may answer a family with any installed font of
    // that name: only a family of our own guarantees that the PDF embeds these very bytes.
    if (!names.contains(kFontFamily)) {
        QFontDatabase::removeApplicationFont(id);
        throw StateError(QStringLiteral("PDF font missing: the %1 face is of the family \"%2\", not \"%3\"")
                             .arg(QLatin1String(which), names.join(QStringLiteral(", ")), kFontFamily));
    }
    // A copy of its own: the caller's bytes may be borrowed (QByteArray::fromRawData).
    faces.push_back({QByteArray(bytes.constData(), bytes.size()), kFontFamily});
    return kFontFamily;
}

}  // namespace

PdfFonts PdfFonts::load() {
    static const bool resourcesReady = (initFontResources(), true);
    Q_UNUSED(resourcesReady);
    // The resources cannot change while the process runs: read and check them once (a failed read throws
    // and is tried again on the next call). Copies share the bytes.
    static const PdfFonts resources = load(kRegularPath, kBoldPath);
    return resources;
}

PdfFonts PdfFonts::load(const QString& regularPath, const QString& boldPath) {
    PdfFonts fonts;
    fonts.regular = readFace(regularPath);
    fonts.bold = readFace(boldPath);
    return fonts;
}

FontFamilies registerFonts(const PdfFonts& fonts) {
    for (const QByteArray* face : {&fonts.regular, &fonts.bold}) {
        if (face->isEmpty() || !hasTrueTypeSignature(*face)) {
            throw StateError(QStringLiteral("PDF font missing: a face is not a TrueType font"));
        }
    }
    return {registerFace(fonts.regular, "regular"), registerFace(fonts.bold, "bold")};
}

}  // namespace tobrin::pdf
