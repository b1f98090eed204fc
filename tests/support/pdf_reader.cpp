/*
 * Answers questions about a PDF along two paths. Pages, text, fonts and metadata come from a
 * Poppler document parsed once in the constructor and kept, with its bytes, in an Impl that copies
 * of the reader share. Image lists, JPEG streams and page pictures come from command line
 * programs, which get the same bytes written to a temporary file for each call. A PDF that cannot
 * be opened leaves the document null, and the Poppler based methods then return empty values
 * instead of throwing. The QR code functions stand apart from the reader and work on any picture.
 */
#include "support/pdf_reader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cmath>
#include <optional>

#include <poppler-document.h>
#include <poppler-font.h>
#include <poppler-global.h>
#include <poppler-page.h>

namespace tobrin::test {

namespace {

// Applies separately to starting a program and to waiting for its end, so one run can take up to
// twice this long, plus the wait after a kill.
constexpr int kProgramTimeoutMs = 60000;

// Goes through UTF-8 and passes the length along, because the byte array has no terminating zero.
QString fromUstring(const poppler::ustring& text) {
    const poppler::byte_array utf8 = text.to_utf8();
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The defaults describe a program that never ran. Callers need to test only finished and exitCode:
// a failed start leaves finished false as well.
struct ProgramResult {
    bool started = false;
    bool finished = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProgramResult runProgram(const QString& program, const QStringList& arguments) {
    ProgramResult result;
    QProcess process;
    process.start(program, arguments);
    result.started = process.waitForStarted(kProgramTimeoutMs);
    // A program that is not installed ends here, with finished still false and both outputs empty.
    if (!result.started) {
        return result;
    }
    result.finished = process.waitForFinished(kProgramTimeoutMs);
    if (!result.finished) {
        // The second wait lets the killed process really end before QProcess is destroyed. What it
        // had printed is not read, so a run that timed out has empty outputs.
        process.kill();
        process.waitForFinished(5000);
        return result;
    }
    // exitCode() means something only after a normal exit. A crash is turned into -1, so that a
    // comparison with 0 treats it as a failure.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    return result;
}

// The bytes as a file for the external programs; false when it cannot be written.
bool writeTo(const QByteArray& bytes, QTemporaryFile& file) {
    // The file is deleted with the QTemporaryFile object, so the caller must keep that object
    // until the external program has finished.
    file.setFileTemplate(QDir::tempPath() + QStringLiteral("/tobrin-pdf-XXXXXX.pdf"));
    if (!file.open()) {
        return false;
    }
    const bool written = file.write(bytes) == bytes.size();
    // The other program opens the file by name and sees only what has left Qt's write buffer.
    file.flush();
    return written;
}

// Poppler's own complaints about broken input would only clutter the test output.
void quietPoppler(const std::string&, void*) {}

}  // namespace

// The order of the members matters: document is declared after bytes and therefore destroyed
// first, while the buffer it reads from still exists.
struct PdfReader::Impl {
    QByteArray bytes;
    std::unique_ptr<poppler::document> document;

    std::unique_ptr<poppler::page> page(int index) const {
        // Every page lookup passes this check, so callers test for a null page instead of checking
        // the document and the range themselves. With 3 pages, the indexes 0 to 2 are accepted.
        if (!document || index < 0 || index >= document->pages()) {
            return {};
        }
        return std::unique_ptr<poppler::page>(document->create_page(index));
    }
};

namespace {

// Every row of `pdfimages -list`; none when the program failed.
std::optional<std::vector<PdfImageInfo>> listImages(const QByteArray& bytes) {
    QTemporaryFile file;
    if (!writeTo(bytes, file)) {
        return std::nullopt;
    }
    const ProgramResult run =
        runProgram(QStringLiteral("pdfimages"), {QStringLiteral("-list"), file.fileName()});
    // A failed run is nullopt and a PDF without images is an empty vector; imageCount() depends on
    // that difference.
    if (!run.finished || run.exitCode != 0) {
        return std::nullopt;
    }
    // page num type width height color comp bpc enc interp object ID x-ppi y-ppi size ratio
    // --------------------------------------------------------------------------------------
    //    1   0 image    1200   800  rgb     3   8  jpeg   no        10  0    72    72  120K 4.3%
    std::vector<PdfImageInfo> result;
    const QList<QByteArray> lines = run.out.split('\n');
    // The first two lines are the column names and the dashed rule.
    for (qsizetype i = 2; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // Drops the empty piece that split() leaves after the last newline, and guards the indexes
        // up to 4 used below.
        if (fields.size() < 5) {
            continue;
        }
        bool pageOk = false;
        const int page = fields[0].toInt(&pageOk);
        if (!pageOk) {
            continue;
        }
        // For the sample row above this gives page 0, type "image", 1200 by 800 and encoding
        // "jpeg" (field 8). A row too short to have field 8 keeps an empty encoding.
        result.push_back({page - 1, QString::fromLatin1(fields[2]), fields[3].toInt(), fields[4].toInt(),
                          fields.size() > 8 ? QString::fromLatin1(fields[8]) : QString()});
    }
    return result;
}

}  // namespace

PdfReader::PdfReader(const QByteArray& bytes) {
    // This setting belongs to the Poppler library, not to one document, so it silences the
    // messages for the whole process.
    poppler::set_debug_error_function(&quietPoppler, nullptr);
    auto impl = std::make_shared<Impl>();
    impl->bytes = bytes;
    if (!impl->bytes.isEmpty()) {
        // Poppler reads the caller's buffer without copying it: the Impl keeps it alive.
        impl->document.reset(poppler::document::load_from_raw_data(impl->bytes.constData(),
                                                                   static_cast<int>(impl->bytes.size())));
        // A document that still needs a password counts as not opened, so no other method has to
        // handle a locked one.
        if (impl->document && impl->document->is_locked()) {
            impl->document.reset();
        }
    }
    // From here on the Impl is reached only as const, which keeps the buffer under Poppler
    // unchanged while copies of the reader share it.
    impl_ = std::move(impl);
}

PdfReader PdfReader::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        // An unreadable file gives a reader whose isValid() is false, the same result as for
        // broken bytes.
        return PdfReader(QByteArray());
    }
    return PdfReader(file.readAll());
}

bool PdfReader::isValid() const {
    return impl_->document != nullptr;
}

const QByteArray& PdfReader::bytes() const {
    return impl_->bytes;
}

int PdfReader::pageCount() const {
    return impl_->document ? impl_->document->pages() : 0;
}

QSizeF PdfReader::pageSize(int page) const {
    const auto p = impl_->page(page);
    if (!p) {
        return {};
    }
    // The media box is the full sheet; a smaller crop box does not change the size returned here.
    const poppler::rectf rect = p->page_rect(poppler::media_box);
    return {rect.width(), rect.height()};
}

QString PdfReader::pageText(int page) const {
    const auto p = impl_->page(page);
    if (!p) {
        return {};
    }
    // The empty rectangle asks Poppler for the whole page.
    return fromUstring(p->text(poppler::rectf(), poppler::page::physical_layout));
}

QString PdfReader::allText() const {
    QStringList pages;
    for (int i = 0; i < pageCount(); ++i) {
        pages << pageText(i);
    }
    // The separator stands only between pages: three pages give two form feeds, and a single page
    // gives none.
    return pages.join(QChar(u'\f'));
}

std::vector<PdfTextBox> PdfReader::textBoxes(int page) const {
    std::vector<PdfTextBox> boxes;
    const auto p = impl_->page(page);
    if (!p) {
        return boxes;
    }
    for (const poppler::text_box& box : p->text_list()) {
        const poppler::rectf r = box.bbox();
        boxes.push_back({page, fromUstring(box.text()), QRectF(r.x(), r.y(), r.width(), r.height())});
    }
    return boxes;
}

std::vector<PdfTextBox> PdfReader::textBoxes() const {
    std::vector<PdfTextBox> boxes;
    for (int i = 0; i < pageCount(); ++i) {
        auto page = textBoxes(i);
        boxes.insert(boxes.end(), page.begin(), page.end());
    }
    return boxes;
}

std::vector<PdfTextBox> PdfReader::find(const QString& word, int page) const {
    std::vector<PdfTextBox> found;
    // Any negative page means all pages. The vector is a temporary that belongs to this loop, so
    // its boxes can be moved out.
    for (PdfTextBox& box : page < 0 ? textBoxes() : textBoxes(page)) {
        // The whole word must match, including case and punctuation: "Total" does not find
        // "Total:".
        if (box.text == word) {
            found.push_back(std::move(box));
        }
    }
    // Poppler's reading order may group blocks into columns; the positions are what tests compare.
    std::stable_sort(found.begin(), found.end(), [](const PdfTextBox& a, const PdfTextBox& b) {
        if (a.page != b.page) {
            return a.page < b.page;
        }
        if (std::abs(a.rect.top() - b.rect.top()) > 0.5) {
            return a.rect.top() < b.rect.top();
        }
        return a.rect.left() < b.rect.left();
    });
    return found;
}

PdfTextBox PdfReader::first(const QString& word, int page) const {
    auto found = find(word, page);
    if (found.empty()) {
        // Real pages start at 0, so page -1 cannot be mistaken for a match.
        return {-1, {}, {}};
    }
    return found.front();
}

QString PdfReader::info(const QString& key) const {
    if (!impl_->document) {
        return {};
    }
    return fromUstring(impl_->document->info_key(key.toStdString()));
}

QString PdfReader::title() const {
    return info(QStringLiteral("Title"));
}

QString PdfReader::creator() const {
    return info(QStringLiteral("Creator"));
}

std::vector<PdfFontInfo> PdfReader::fonts() const {
    std::vector<PdfFontInfo> result;
    if (!impl_->document) {
        return result;
    }
    for (const poppler::font_info& font : impl_->document->fonts()) {
        result.push_back({QString::fromStdString(font.name()), font.is_embedded()});
    }
    return result;
}

std::vector<PdfImageInfo> PdfReader::images() const {
    // A failed pdfimages run looks like a PDF without images here; imageCount() tells the two
    // apart.
    return listImages(impl_->bytes).value_or(std::vector<PdfImageInfo>{});
}

int PdfReader::imageCount() const {
    const auto images = listImages(impl_->bytes);
    if (!images) {
        return -1;
    }
    int count = 0;
    for (const PdfImageInfo& image : *images) {
        count += image.type == QLatin1String("image") ? 1 : 0;
    }
    return count;
}

std::vector<QByteArray> PdfReader::jpegStreams() const {
    QTemporaryFile file;
    QTemporaryDir dir;
    if (!dir.isValid() || !writeTo(impl_->bytes, file)) {
        return {};
    }
    // The last argument is a prefix, not a file name: pdfimages adds the number and the extension.
    // With -j, DCT images are written as .jpg, and the name filter below leaves the other formats
    // out.
    const ProgramResult run = runProgram(QStringLiteral("pdfimages"), {QStringLiteral("-j"), file.fileName(),
                                                                       dir.filePath(QStringLiteral("img"))});
    if (!run.finished || run.exitCode != 0) {
        return {};
    }
    // img-000.jpg, img-001.jpg, ...: numbered in the order of the pages, other kinds of image in between.
    std::vector<QByteArray> streams;
    QStringList names = QDir(dir.path()).entryList({QStringLiteral("img-*.jpg")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // img-999 before img-1000
    });
    for (const QString& name : names) {
        QFile extracted(dir.filePath(name));
        if (extracted.open(QIODevice::ReadOnly)) {
            streams.push_back(extracted.readAll());
        }
    }
    return streams;
}

bool PdfReader::renderPage(int page, const QString& pngPath, int dpi) const {
    // pageCount() is 0 without a document, so this also refuses every page of an invalid reader
    // before a program is started.
    if (page < 0 || page >= pageCount()) {
        return false;
    }
    QTemporaryFile file;
    if (!writeTo(impl_->bytes, file)) {
        return false;
    }
    QString prefix = pngPath;
    if (prefix.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)) {
        // With -singlefile pdftoppm appends ".png" to the prefix by itself; leaving the ending on
        // would produce "page.png.png".
        prefix.chop(4);
    }
    // pdftoppm counts pages from 1. Page 0 becomes "1", given as both first and last page so that
    // only this one is rendered.
    const QString number = QString::number(page + 1);
    const ProgramResult run = runProgram(
        QStringLiteral("pdftoppm"),
        {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"), QStringLiteral("-f"), number,
         QStringLiteral("-l"), number, QStringLiteral("-singlefile"), file.fileName(), prefix});
    return run.finished && run.exitCode == 0 && QFile::exists(prefix + QStringLiteral(".png"));
}

QImage PdfReader::pageImage(int page, int dpi, const QString& screenName) const {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        return {};
    }
    const QString path = dir.filePath(QStringLiteral("page.png"));
    if (!renderPage(page, path, dpi)) {
        return {};
    }
    // The picture is loaded into memory now, because the temporary folder disappears when the
    // method returns.
    QImage image(path);
    if (!screenName.isEmpty() && !image.isNull()) {
        const QDir screens(QStringLiteral(TOBRIN_SCREENS_DIR));
        // mkpath(".") creates the screens folder itself, with its parents. If that or the save
        // fails, the image is still returned.
        if (screens.mkpath(QStringLiteral("."))) {
            image.save(screens.filePath(screenName + QStringLiteral(".png")), "PNG");
        }
    }
    return image;
}

QStringList decodeQrCodes(const QString& pngPath) {
    // The order of the -S options matters: the first turns every kind of code off, the second
    // turns QR codes back on, so bar codes on the page are not reported.
    const ProgramResult run = runProgram(
        QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"),
                                    QStringLiteral("-Sdisable"), QStringLiteral("-Sqrcode.enable"), pngPath});
    // zbarimg exits with 4 when it found no code.
    if (!run.finished || run.exitCode != 0) {
        return {};
    }
    // zbarimg prints each payload followed by a newline; skipping empty parts drops the piece
    // after the last one.
    QStringList codes = QString::fromUtf8(run.out).split(QChar(u'\n'), Qt::SkipEmptyParts);
    return codes;
}

QStringList decodeQrCodes(const QImage& image) {
    QTemporaryDir dir;
    if (!dir.isValid() || image.isNull()) {
        return {};
    }
    const QString path = dir.filePath(QStringLiteral("codes.png"));
    if (!image.save(path, "PNG")) {
        return {};
    }
    // The folder must outlive this call, as zbarimg reads the picture from it.
    return decodeQrCodes(path);
}

}  // namespace tobrin::test
