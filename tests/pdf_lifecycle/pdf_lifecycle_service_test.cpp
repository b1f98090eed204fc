/*
 * Checks PDF generation end to end: documents are set up through real repositories on a temporary
 * directory, turned into files, and read back both as PDFs and as database rows. The fixture owns
 * an application core driven by a manual clock, so timestamps and file names can be compared
 * exactly. A test usually creates a document, moves the clock, calls generate() and then compares
 * the file, the generated_files row and the documents row. Failures are provoked with SQL triggers
 * or deleted documents, after which rows and folders must look as they did before. The
 * repositories come first, since generate() takes just a document id and finds the rest in the
 * database.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include "../documents/document_test_support.h"
#include "../documents/qstring_printer.h"
#include "../photos/photo_fixtures.h"
#include "app/app_core.h"
#include "core/app_error.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/storage/app_paths.h"
#include "core/storage/content_hash.h"
#include "features/documents/data/app_repositories.h"
#include "features/documents/data/defect_repository.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/data/inspection_stage_repository.h"
#include "features/documents/data/photo_annotation_service.h"
#include "features/documents/data/photo_repository.h"
#include "features/documents/data/signature_repository.h"
#include "features/documents/pdf/pdf_lifecycle_service.h"
#include "features/work_order/data/work_order_repository.h"
#include "platform/background_task.h"
#include "support/fake_host_services.h"
#include "support/manual_clock.h"
#include "support/pdf_reader.h"
#include "support/temp_documents_dir.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

using test::PdfReader;

// Text of a PDF with every run of white space as one space, so phrases can be looked for whole.
QString flat(const QString& text) {
    // A phrase that wraps in the PDF comes back with a line break inside it, and contains() would
    // miss it. simplified() also trims both ends.
    return text.simplified();
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory,
// database, clock and company counter.
class PdfLifecycleTest : public ::testing::Test {
  protected:
    // The core is built in the body because its options take the directory path, the messenger and
    // the address of the clock, which are ready once the members have been initialised.
    PdfLifecycleTest() {
        AppCore::Options options;
        options.documentsRoot = dir.path();
        options.messenger = host.messenger();
        options.clock = &clock;
        core = std::make_unique<AppCore>(options);
    }

    AppRepositories& r() { return core->repositories(); }
    PdfLifecycleService& lifecycle() { return r().pdfLifecycle(); }
    // The core's own connection, for looking at rows behind the repositories and for installing
    // triggers. A TEMP trigger created through it acts on this connection alone.
    DatabaseConnection& db() { return *core->database().instance(); }

    // Writes the row with plain SQL so that a test decides is_active itself. Ids run company-1,
    // company-2 and so on within one test.
    QString insertCompany(const QString& name, bool active, const RowMap& extra = {}) {
        const QString id = QStringLiteral("company-%1").arg(++counter);
        RowMap row{{"id", id},
                   {"name", name},
                   {"is_active", active ? 1 : 0},
                   {"created_at", "2026-01-01T00:00:00.000"},
                   {"updated_at", "2026-01-01T00:00:00.000"}};
        // Columns beyond the basic five, such as footer_text, come in here, before the row is
        // inserted.
        for (const auto& [column, value] : extra) {
            row.set(column, value);
        }
        test::insertRow(db(), "companies", row);
        return id;
    }

    QString saveDirectory(const QString& table, const RowMap& values) {
        return r().directories().save(table, values);
    }

    // A picture file outside the documents directory, as the file panel hands it over.
    QString picked(const QString& name, const QByteArray& bytes) {
        // The name is the whole identity of the file: a second call with the same name overwrites
        // the first picture.
        const QString path = pickedDir.filePath(name);
        QFile file(path);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns a QString.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // The bytes may still be buffered here. The QFile destructor closes and flushes the file
        // on return, before the caller can hand the path on.
        file.write(bytes);
        return path;
    }

    // Reads the column without looking at deleted_at, so it also answers for a deleted document.
    QString documentStatus(const QString& id) {
        return db().queryValue("SELECT status FROM documents WHERE id = ?", {id}).toText();
    }

    // Hidden files are included so that a leftover temporary file shows up even if its name starts
    // with a dot. A folder that does not exist gives an empty list, the same as an empty one.
    QStringList generatedFiles(const QString& documentId) {
        return QDir(core->paths().pathIn({"generated", documentId}))
            .entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }

    // A defect report with a company, client, equipment, two defects and three photos: one whose EXIF says
    // "rotate", one with marks drawn on it, and one whose file is gone.
    struct Report {
        QString id;
        QString rotatedPhoto;
        QString annotatedPhoto;
        QString missingPhoto;
    };
    // Builds the report from the outside in: company, client and equipment first, because the
    // document stores their ids, then defects, then photos, which need both the defect's and the
    // report's id. The first defect gets two photos and the second gets the one whose file
    // disappears.
    Report fullDefectReport(const QString& language = QStringLiteral("ru")) {
        const QString company =
            insertCompany("ООО «Гидросервис»", true, {{"footer_text", "Гидросервис · сервис"}});
        const QString client =
            saveDirectory("clients", {{"name", "АО Карьер"}, {"client_type", "organization"}});
        const QString equipment =
            saveDirectory("equipment", {{"brand", "Komatsu"}, {"model", "PC200"}, {"vin", "VIN123"}});
        Report report;
        report.id = r().documents().create(DocumentType::defectReport, company,
                                           {{"client_id", client},
                                            {"equipment_id", equipment},
                                            {"language", language},
                                            {"inspection_basis", "Заявка 15"},
                                            {"conclusion", "Требуется ремонт"}});
        const QString first =
            r().defects().save(report.id, "Трещина штока", QString("Гидроцилиндр"), std::nullopt,
                               std::nullopt, QString("Заменить шток"), QString("high"));
        const QString second = r().defects().save(report.id, "Течь уплотнения", QString("Уплотнения"),
                                                  std::nullopt, std::nullopt, std::nullopt, QString("low"));
        // The pixels are stored 160 wide and 90 high. Orientation 6 asks for a quarter turn, so
        // the upright picture is 90 by 160, a portrait.
        report.rotatedPhoto =
            r().photos().addFromPath(first, report.id, std::nullopt, QString("defect"),
                                     picked("rotated.jpg", test::jpegWithExifOrientation(160, 90, 6)));
        report.annotatedPhoto = r().photos().addFromPath(first, report.id, std::nullopt, QString("defect"),
                                                         picked("marked.jpg", test::encodedImage(200, 120)));
        // The marks are saved against the photo's id, so the photo has to be added first.
        r().photoAnnotationService().save(report.id,
                                          {PhotoAnnotationElement::arrow("#00FF00", {0.1, 0.1}, {0.8, 0.7})},
                                          report.annotatedPhoto);
        report.missingPhoto = r().photos().addFromPath(second, report.id, std::nullopt, QString("defect"),
                                                       picked("gone.jpg", test::encodedImage(120, 80)));
        // Only the file goes. The photo's row stays, so generation still meets this photo and has
        // to cope with a path that leads nowhere.
        QFile::remove(*r().photos().byId(report.missingPhoto)->originalPath);
        // Puts a minute between the creation of this data and whatever the test does next, so
        // later timestamps can be told apart.
        clock.advanceSeconds(60);
        return report;
    }

    test::TempDocumentsDir dir;
    QTemporaryDir pickedDir;
    test::FakeHostServices host;
    // Time stands still until a test advances it. The date here is the one expected at the end of
    // the generated file names.
    test::ManualClock clock{LocalDateTime::fromParts(2026, 3, 5, 9, 30, 0)};
    // Declared after the directory, host and clock. Members are destroyed in reverse order, so the
    // core goes first, while the things its options refer to still exist.
    std::unique_ptr<AppCore> core;
    int counter = 0;
};

TEST_F(PdfLifecycleTest, DefectReportWithDefectsAndPhotosReadsBackWithEverySection) {
    const Report report = fullDefectReport();
    const GeneratedFile file = lifecycle().generate(report.id);

    const PdfReader pdf = PdfReader::fromFile(file.filePath);
    ASSERT_TRUE(pdf.isValid());
    // The length depends on the layout, so the counter texts below are built from the real page
    // count instead of a fixed number.
    const int pages = pdf.pageCount();
    // Fatal on purpose: the checks below read page index 1 and the last page, and three pages keep
    // the title, the second page and the last one distinct.
    ASSERT_GE(pages, 3);
    const QString text = flat(pdf.allText());
    const QString number = r().documents().byId(report.id)->documentNumber;
    ASSERT_FALSE(number.isEmpty());
    // Section headings, data from the fixture and the company footer are looked for in one pass.
    // The missing picture must leave a notice together with its photo id rather than make the
    // generation fail.
    for (const QString& expected :
         {QString("Дефектная ведомость"), number, QString("Общие сведения"), QString("Объект ремонта"),
          QString("Фотографии перед дефектовкой"), QString("Общая таблица дефектов"),
          QString("Детализация дефектов"), QString("Заключение"), QString("Согласование"),
          QString("Подписи сторон"), QString("Трещина штока"), QString("Течь уплотнения"),
          QString("Фотография недоступна"), report.missingPhoto, QString("Гидросервис · сервис")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    }
    // The counter counts the title page, which shows none.
    EXPECT_FALSE(flat(pdf.pageText(0)).contains("Страница"));
    EXPECT_TRUE(flat(pdf.pageText(1)).contains(QString("Страница 2 из %1").arg(pages)));
    // arg() replaces both occurrences of %1, so with 5 pages the last one must read "Страница 5 из
    // 5".
    EXPECT_TRUE(flat(pdf.pageText(pages - 1)).contains(QString("Страница %1 из %1").arg(pages)));

    // The two photos that exist are in the file; the rotated one stands upright (portrait).
    const auto images = pdf.images();
    int photos = 0;
    int portraits = 0;
    for (const auto& image : images) {
        // The PDF can list other kinds of image objects besides pictures, and those must not be
        // counted as photos.
        if (image.type == "image") {
            ++photos;
            portraits += image.height > image.width ? 1 : 0;
        }
    }
    // Three photos were added and one lost its file, which leaves two. Of these the 200 by 120
    // picture stays landscape and the turned one becomes 90 by 160, hence one portrait.
    EXPECT_EQ(photos, 2);
    EXPECT_EQ(portraits, 1);
    for (const auto& font : pdf.fonts()) {
        EXPECT_TRUE(font.embedded) << font.name.toStdString();
    }
    for (int page = 0; page < pages; ++page) {
        // Page indices start at 0 and the names at 1, so index 0 is rendered as
        // pdf_defect_report_ru_page1.
        pdf.pageImage(page, 80, QStringLiteral("pdf_defect_report_ru_page%1").arg(page + 1));
    }
}

TEST_F(PdfLifecycleTest, TheDocumentLanguageDecidesTitleAndCounter) {
    struct Case {
        QString language;
        QString title;
        QString counter;
    };
    // The match is exact: "en" gives English, while "EN" and an empty language both fall back to
    // Russian. The counter is compared without its total, because the number of pages is not what
    // this test is about.
    for (const Case& c :
         {Case{"en", "Defect Report", "Page 2 of"}, Case{"ru", "Дефектная ведомость", "Страница 2 из"},
          Case{"EN", "Дефектная ведомость", "Страница 2 из"},
          Case{"", "Дефектная ведомость", "Страница 2 из"}}) {
        const QString id =
            r().documents().create(DocumentType::defectReport, std::nullopt, {{"language", c.language}});
        const PdfReader pdf = PdfReader::fromFile(lifecycle().generate(id).filePath);
        EXPECT_TRUE(flat(pdf.pageText(0)).contains(c.title)) << c.language.toStdString();
        EXPECT_TRUE(flat(pdf.allText()).contains(c.counter)) << c.language.toStdString();
    }
}

TEST_F(PdfLifecycleTest, InspectionActHasItsTitleAndStageHeadings) {
    const QString id = r().documents().create(DocumentType::inspectionAct, std::nullopt,
                                              {{"inspection_location", "Площадка №3"}});
    r().inspectionStages().save(id, "Осмотр ходовой части", QString("Износ катков"), QString("Годен"));
    // A stage with neither result nor conclusion must still get its numbered heading, "2.
    // Гидросистема", following the order in which the stages were saved.
    r().inspectionStages().save(id, "Гидросистема", std::nullopt, std::nullopt);
    const PdfReader pdf = PdfReader::fromFile(lifecycle().generate(id).filePath);
    const QString text = flat(pdf.allText());
    for (const QString& expected :
         {QString("Акт осмотра техники"), QString("Этапы осмотра"), QString("1. Осмотр ходовой части"),
          QString("2. Гидросистема"), QString("Площадка №3"), QString("Общий вывод")}) {
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    }
    // The sheet counter belongs to the work order forms, and an inspection act must not pick it
    // up.
    EXPECT_FALSE(text.contains("Лист 1"));
}

TEST_F(PdfLifecycleTest, TheQrCodeOnTheTitlePageLeadsToTheDocument) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt);
    const PdfReader pdf = PdfReader::fromFile(lifecycle().generate(id).filePath);
    // The code is decoded from the rendered page, so this also proves that it is drawn large and
    // sharp enough to be read at this resolution.
    const QStringList codes = test::decodeQrCodes(pdf.pageImage(0, 150));
    // Comparing the whole list also requires that there is exactly one code on the page. The macro
    // is a string literal, which the compiler joins with "/v/".
    EXPECT_EQ(codes, QStringList{QStringLiteral(TOBRIN_WEBSITE_URL "/v/") + id});
}

TEST_F(PdfLifecycleTest, GenerationRecordsOneActualFileAndMovesTheDocumentOn) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt);
    // Without this step the creation time and the generation time would be equal, and the
    // updated_at check below would pass even if generate() left that column alone.
    clock.advanceSeconds(30);
    const LocalDateTime now = clock.now();
    const GeneratedFile file = lifecycle().generate(id);

    EXPECT_TRUE(QFileInfo(file.filePath).isAbsolute());
    EXPECT_TRUE(QFileInfo::exists(file.filePath));
    // Exact equality works because the manual clock does not move during the generation.
    EXPECT_EQ(file.createdAt, now);
    EXPECT_TRUE(file.isActual);
    EXPECT_TRUE(QFileInfo(file.filePath).fileName().startsWith("Tobrin_"));
    EXPECT_TRUE(QFileInfo(file.filePath).fileName().endsWith("_2026-03-05.pdf"));

    const SqlRow doc = *db().queryOne("SELECT * FROM documents WHERE id = ?", {id});
    EXPECT_EQ(doc.value("status").toText(), "pdf_generated");
    EXPECT_EQ(doc.value("is_pdf_outdated").toInt64(), 0);
    EXPECT_EQ(doc.value("pdf_generated_at").toText(), now.toIsoString());
    EXPECT_EQ(doc.value("updated_at").toText(), now.toIsoString());
    // The returned path is absolute, while the database keeps the form made by store(). Both sides
    // must be brought to that form before they are compared.
    EXPECT_EQ(doc.value("pdf_path").toText(), core->paths().store(file.filePath));

    const auto rows = db().query("SELECT * FROM generated_files WHERE document_id = ?", {id});
    ASSERT_EQ(rows.size(), 1u);
    const SqlRow& row = rows.front();
    EXPECT_EQ(row.value("file_type").toText(), "pdf");
    EXPECT_EQ(row.value("is_actual").toInt64(), 1);
    EXPECT_EQ(row.value("created_at").toText(), now.toIsoString());
    EXPECT_EQ(row.value("updated_at").toText(), now.toIsoString());
    EXPECT_EQ(row.value("file_path").toText(), core->paths().store(file.filePath));
    // The hash is recomputed from the file on disk, so the recorded one must describe the finished
    // file.
    EXPECT_EQ(row.value("content_hash").toText(), *sha256OfFile(file.filePath));
    // Both changed rows, the new file and the updated document, must be queued in the outbox.
    EXPECT_EQ(test::outboxOperation(db(), "generated_files", row.value("id").toText()), "upsert");
    EXPECT_EQ(test::outboxOperation(db(), "documents", id), "upsert");

    const QList<GeneratedFile> listed = lifecycle().list(id);
    ASSERT_EQ(listed.size(), 1);
    // list() hands out the stored, relative path, unlike generate(). A caller that wants to open a
    // listed file has to resolve the path first.
    EXPECT_EQ(listed.front().filePath, core->paths().store(file.filePath));
    EXPECT_FALSE(QFileInfo(listed.front().filePath).isAbsolute());
    // No temporary file is left beside it.
    EXPECT_EQ(generatedFiles(id), QStringList{QFileInfo(file.filePath).fileName()});
}

TEST_F(PdfLifecycleTest, EveryGenerationKeepsItsOwnFileAndOnlyTheNewestIsActual) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt);
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        // Distinct creation times make the newest-first order of the list well defined.
        clock.advanceSeconds(10);
        paths.append(lifecycle().generate(id).filePath);
    }
    // Same day, same number and client: the earlier files are still there, each under its own name.
    EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3);
    for (const QString& path : paths) {
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
    // If the first file is X.pdf, the second must be X_2.pdf: the taken name gets a suffix, and
    // the next line checks that the part before it is unchanged.
    EXPECT_TRUE(QFileInfo(paths[1]).fileName().endsWith("_2.pdf"));
    EXPECT_TRUE(QFileInfo(paths[1]).fileName().startsWith(QFileInfo(paths[0]).completeBaseName()));

    const QList<GeneratedFile> listed = lifecycle().list(id);
    ASSERT_EQ(listed.size(), 3);
    // Newest first, so the third generation is at index 0 and is the one that carries the actual
    // flag.
    EXPECT_EQ(listed[0].filePath, core->paths().store(paths[2]));
    EXPECT_TRUE(listed[0].isActual);
    EXPECT_FALSE(listed[1].isActual);
    EXPECT_FALSE(listed[2].isActual);
    EXPECT_GT(listed[0].createdAt, listed[1].createdAt);

    // A deleted row is not listed, but the next generation still takes its actual flag away.
    db().execute(
        "UPDATE generated_files SET deleted_at = '2026-03-05T12:00:00.000', is_actual = 1 "
        "WHERE file_path = ?",
        {core->paths().store(paths[0])});
    // Three files were recorded and one row is now marked deleted, so two are listed.
    EXPECT_EQ(lifecycle().list(id).size(), 2);
    clock.advanceSeconds(10);
    lifecycle().generate(id);
    // The count has no deleted_at condition, so it covers the deleted row too. Of the four rows
    // just the latest may be actual.
    EXPECT_EQ(test::countRows(
                  db(), "SELECT COUNT(*) FROM generated_files WHERE document_id = ? AND is_actual = 1", {id}),
              1);
    // The deleted row's updated_at must equal the time of the last generation, which shows that
    // clearing its flag was a recorded change like any other.
    EXPECT_EQ(db().queryValue("SELECT updated_at FROM generated_files WHERE file_path = ?",
                              {core->paths().store(paths[0])})
                  .toText(),
              clock.now().toIsoString());
}

TEST_F(PdfLifecycleTest, AMissingOrDeletedDocumentChangesNothing) {
    const QString deleted = r().documents().create(DocumentType::defectReport, std::nullopt);
    r().documents().remove(deleted);
    // An id that never existed and one that was removed must fail in the same way, with the same
    // message.
    for (const QString& id : {QString("no-such-document"), deleted}) {
        try {
            lifecycle().generate(id);
            // Reached only when generate() does not throw. An exception other than StateError is
            // not caught here and fails the test by itself.
            ADD_FAILURE() << "generated " << id.toStdString();
        } catch (const StateError& error) {
            EXPECT_EQ(error.message(), "Document not found");
        }
        // The document has to be checked before its folder is created, or a refused generation
        // would leave an empty one behind.
        EXPECT_FALSE(QFileInfo::exists(core->paths().root() + "/generated/" + id));
    }
    EXPECT_EQ(test::countRows(db(), "SELECT COUNT(*) FROM generated_files"), 0);
    // Removing a document leaves its row readable, and the failed generation must not have moved
    // its status on.
    EXPECT_EQ(documentStatus(deleted), "draft");
}

TEST_F(PdfLifecycleTest, AFailedBookkeepingRecordsNothing) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt);
    const GeneratedFile first = lifecycle().generate(id);
    const QString statusBefore = documentStatus(id);
    // RAISE(ABORT) undoes just the failing insert. Anything generate() changed earlier, such as
    // the first file's actual flag, comes back only if the whole bookkeeping is one transaction,
    // and that is what the checks below depend on.
    db().execute(
        "CREATE TEMP TRIGGER refuse_pdf BEFORE INSERT ON generated_files "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    clock.advanceSeconds(10);
    EXPECT_THROW(lifecycle().generate(id), std::exception);

    const auto rows =
        db().query("SELECT is_actual, file_path FROM generated_files WHERE document_id = ?", {id});
    ASSERT_EQ(rows.size(), 1u);
    // The earlier file must still be the actual one, and pdf_path must still point to it, so the
    // document never refers to a PDF that was not recorded.
    EXPECT_EQ(rows.front().value("is_actual").toInt64(), 1);
    EXPECT_EQ(documentStatus(id), statusBefore);
    EXPECT_EQ(db().queryValue("SELECT pdf_path FROM documents WHERE id = ?", {id}).toText(),
              core->paths().store(first.filePath));
    // No temporary file stays behind.
    for (const QString& name : generatedFiles(id)) {
        EXPECT_FALSE(name.endsWith(".tmp")) << name.toStdString();
    }
}

TEST_F(PdfLifecycleTest, CompanyOfThePdf) {
    // The document's own company prints even after it was deleted.
    const QString own = insertCompany("ООО Старая Фирма", false, {{"footer_text", "Старая подпись"}});
    // A rival that would be chosen if the document's own company were skipped for being deleted or
    // inactive.
    const QString active = insertCompany("ООО Активная", true, {{"footer_text", "Активный подвал"}});
    const QString ownDoc = r().documents().create(DocumentType::defectReport, own);
    r().directories().remove("companies", own);
    const QString text = flat(PdfReader::fromFile(lifecycle().generate(ownDoc).filePath).allText());
    EXPECT_TRUE(text.contains("ООО Старая Фирма"));
    EXPECT_TRUE(text.contains("Старая подпись"));
    // The stem matches both the active company's name and its footer, so one check rules out
    // either of them.
    EXPECT_FALSE(text.contains("Активн"));

    // A document without a company prints under the active one.
    const QString noCompany = r().documents().create(DocumentType::defectReport, std::nullopt);
    // Set by SQL so that the document surely has no company, whatever create() stored for it.
    db().execute("UPDATE documents SET company_id = NULL WHERE id = ?", {noCompany});
    const QString fallback = flat(PdfReader::fromFile(lifecycle().generate(noCompany).filePath).allText());
    EXPECT_TRUE(fallback.contains("ООО Активная"));
    EXPECT_TRUE(fallback.contains("Активный подвал"));

    // Without any company: the product's name in the logo box and the footer.
    db().execute("UPDATE companies SET is_active = 0");
    const PdfReader bare = PdfReader::fromFile(lifecycle().generate(noCompany).filePath);
    EXPECT_TRUE(flat(bare.pageText(0)).contains("Tobrin"));
    EXPECT_TRUE(flat(bare.pageText(1)).contains("Tobrin"));
}

TEST_F(PdfLifecycleTest, ABlankCustomerIdMeansNoClientEvenWithAClientSet) {
    const QString client = saveDirectory("clients", {{"name", "АО Карьер"}});
    const QString id = r().documents().create(DocumentType::workOrder, std::nullopt, {{"client_id", client}});
    // gatherInputs() works on the record it is given and produces no file, so the choice of client
    // can be checked without reading a PDF.
    const DocumentRecord withClient = *r().documents().byId(id);
    EXPECT_EQ(lifecycle().gatherInputs(withClient).client->title, "АО Карьер");
    // Two spaces count as a customer field that was deliberately left blank. client_id is still
    // set, yet it must not be used as a fallback. The record is read again below because the
    // earlier copy predates this change.
    r().documents().autosave(id, {{"work_order_customer_id", "  "}});
    EXPECT_FALSE(lifecycle().gatherInputs(*r().documents().byId(id)).client.has_value());
}

TEST_F(PdfLifecycleTest, WorkOrdersPrintAsTheFormsAndReportsDoNot) {
    const QString order = r().documents().create(DocumentType::workOrder, std::nullopt);
    const QString orderText = flat(PdfReader::fromFile(lifecycle().generate(order).filePath).allText());
    EXPECT_TRUE(orderText.contains("ЗАКАЗ-НАРЯД"));
    // The forms count sheets instead of pages, so an empty order, which fits on one sheet, shows 1
    // of 1 and no page counter.
    EXPECT_TRUE(orderText.contains("Лист 1 / Листов 1"));
    EXPECT_FALSE(orderText.contains("Страница"));

    const QString act = r().documents().create(DocumentType::workCompletionAct, std::nullopt);
    const QString actText = flat(PdfReader::fromFile(lifecycle().generate(act).filePath).allText());
    EXPECT_TRUE(actText.contains("ВЫПОЛНЕННЫХ"));
    // Both kinds of document are called an act, so this guards against the completion act being
    // printed with the inspection act's layout.
    EXPECT_FALSE(actText.contains("Акт осмотра техники"));
    // title() is the title stored in the PDF itself, not text on a page, so it is checked
    // separately.
    EXPECT_TRUE(
        PdfReader::fromFile(lifecycle().generate(act).filePath).title().startsWith("Акт выполненных работ"));
}

// A document made before its parties were has no signature rows: its PDF still prints the executor and
// the customer as the document names them, and generating it writes no party.
TEST_F(PdfLifecycleTest, ADocumentWithoutPartyRowsPrintsBothPartiesFromItsHeader) {
    const QString report = r().documents().create(DocumentType::defectReport, std::nullopt,
                                                  {{"employee_name", "Петров П."},
                                                   {"employee_position", "Главный механик"},
                                                   {"responsible_person_name", "Сидоров С."},
                                                   {"responsible_person_position", "Директор"}});
    const QString text = flat(PdfReader::fromFile(lifecycle().generate(report).filePath).allText());
    // The names may also be printed further up, in the general section. Cutting the text at the
    // signatures heading makes sure they are found in the parties' block.
    const QString parties = text.mid(text.indexOf("Подписи сторон"));
    EXPECT_TRUE(parties.contains("Исполнитель Петров П., Главный механик")) << text.toStdString();
    EXPECT_TRUE(parties.contains("Сидоров С., Директор")) << text.toStdString();
    // The parties are filled in for printing alone, so the signatures table must still be empty
    // after the generation.
    EXPECT_EQ(db().queryValue("SELECT COUNT(*) FROM signatures").toInt64(), 0);
}

TEST_F(PdfLifecycleTest, GenerationRunsOffTheUiThreadAndReportsBackOnIt) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt);
    QObject guard;
    std::optional<GeneratedFile> result;
    QThread* doneOn = nullptr;
    // The work and the callback capture local variables by reference, so the test must stay in
    // this scope until the result has arrived.
    BackgroundTask::run<GeneratedFile>(
        &guard, [&] { return lifecycle().generate(id); },
        [&](GeneratedFile file) {
            result = file;
            doneOn = QThread::currentThread();
        });
    // Waiting this way keeps the event loop running, which the callback needs in order to be
    // delivered on this thread. A plain blocking wait would never see the result.
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60'000));
    EXPECT_EQ(doneOn, QThread::currentThread());
    EXPECT_TRUE(PdfReader::fromFile(result->filePath).isValid());
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

TEST_F(PdfLifecycleTest, BookkeepingThatFailsAfterTheRenameLeavesNoFileAndNoFolder) {
    const QString id = r().documents().create(DocumentType::defectReport, std::nullopt, {});
    // The document is deleted while its PDF is being recorded (as a delete on another thread would).
    db().execute("CREATE TRIGGER delete_during_generation AFTER INSERT ON generated_files BEGIN "
                 "UPDATE documents SET deleted_at = '2026-03-05T09:30:00' WHERE id = NEW.document_id; END");
    // The insert itself succeeds here and the trigger then marks the document deleted, so the
    // failure surfaces as a StateError after the PDF already has its final name. Both the file and
    // the folder made for it must be gone.
    EXPECT_THROW(lifecycle().generate(id), StateError);
    EXPECT_FALSE(QFileInfo::exists(core->paths().pathIn({"generated", id})));
    EXPECT_EQ(db().queryValue("SELECT COUNT(*) FROM generated_files WHERE document_id = ?", {id}).toInt64(), 0);
    // This trigger would also fire on the next generation, so it is dropped, and deleted_at is
    // reset to make the document usable again.
    db().execute("DROP TRIGGER delete_during_generation");
    db().execute("UPDATE documents SET deleted_at = NULL WHERE id = ?", {id});

    // With a PDF already there, a failed second generation leaves the folder with the first file only.
    const GeneratedFile first = lifecycle().generate(id);
    db().execute("CREATE TRIGGER refuse_generation BEFORE INSERT ON generated_files BEGIN "
                 "SELECT RAISE(ABORT, 'bookkeeping failed'); END");
    // Gives the second attempt its own time, as a later generation would have.
    clock.advanceSeconds(60);
    // This time the database refuses the insert, so the error type differs from the StateError of
    // a deleted document.
    EXPECT_THROW(lifecycle().generate(id), DatabaseError);
    // The clean-up may take away the new file but not the folder, because the first PDF still lies
    // in it.
    EXPECT_EQ(generatedFiles(id), QStringList{QFileInfo(first.filePath).fileName()});
    db().execute("DROP TRIGGER refuse_generation");

    // A document deleted before its generation gets no folder back.
    const QString gone = r().documents().create(DocumentType::defectReport, std::nullopt, {});
    r().documents().remove(gone);
    EXPECT_THROW(lifecycle().generate(gone), StateError);
    // pathIn() just names the location here; the folder itself must not have been created by the
    // refused call.
    EXPECT_FALSE(QFileInfo::exists(core->paths().pathIn({"generated", gone})));
}

}  // namespace
}  // namespace tobrin
