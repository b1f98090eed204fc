#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

using namespace pdf;

const PdfLabels kLabels(QStringLiteral("ru"));

// One flowing page group with the report's footer.
PdfReader renderFlow(std::vector<Node> body) {
    PdfDocument document(PdfFonts::load());
    const PdfBranding branding = defaultBranding();
    document.addFlow(PdfReportLayout::flowPageFormat(), std::move(body), [branding](const PageContext& page) {
        return PdfReportLayout::footer(page, kLabels, branding);
    });
    return PdfReader(document.render());
}

// The height the flowing pages leave for the body above the footer, found with the layer's own conditional
// page break: after a 1 pt block, a break asking for F moves the next line exactly when F > height - 1.
double bodyHeight() {
    static const double height = [] {
        double fits = 0;
        double moves = PdfReportLayout::flowPageFormat().contentHeight();
        while (moves - fits > 0.25) {
            const double middle = (fits + moves) / 2;
            const PdfReader pdf = renderFlow({sizedBox(10, 1), conditionalPageBreak(middle), text("Probe")});
            (pdf.first(QStringLiteral("Probe")).page == 0 ? fits : moves) = middle;
        }
        return fits + 1;
    }();
    return height;
}

TEST(ReportPageGuards, FreeSpaceFollowsTheFirstPhotoRow) {
    struct Case {
        const char* name;
        bool isDefect;
        QList<PdfPhoto> photos;
        double freeSpace;
    };
    const Case cases[] = {
        {"defect without photos", true, {}, 160},
        {"defect with a landscape first photo", true, {landscape(), portrait()}, 428},
        {"defect with an unavailable first photo", true, {PdfPhoto::missing(QStringLiteral("p1"))}, 428},
        {"defect with a portrait first photo", true, {portrait(), portrait()}, 448},
        {"stage without photos", false, {}, 72},
        {"stage with a landscape first photo", false, {landscape()}, 340},
        {"stage with a portrait first photo", false, {portrait(), landscape()}, 360},
    };
    const double available = bodyHeight();
    ASSERT_GT(available, 600);
    const PdfBranding branding = defaultBranding();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double guard = c.isDefect ? PdfReportLayout::defectPageGuard(c.photos)
                                        : PdfReportLayout::stagePageGuard(c.photos);
        EXPECT_EQ(guard, c.freeSpace);

        // With 2 pt more than the guard left the heading stays on the page; with 2 pt less it moves on.
        for (const double left : {c.freeSpace + 2, c.freeSpace - 2}) {
            std::vector<Node> body{sizedBox(10, available - left), conditionalPageBreak(guard)};
            const QString word = c.isDefect ? QStringLiteral("Дефект") : QStringLiteral("Гидравлика");
            appendNodes(body, c.isDefect
                                  ? PdfReportLayout::defectDetail(defect(4, QStringLiteral("Течь")), c.photos,
                                                                  kLabels, branding)
                                  : PdfReportLayout::stageDetail(stage(2, QStringLiteral("Гидравлика")),
                                                                 c.photos, kLabels, branding));
            const PdfReader pdf = renderFlow(std::move(body));
            EXPECT_EQ(pdf.first(word).page, left > c.freeSpace ? 0 : 1) << "left " << left;
        }
    }
}

TEST(ReportPageGuards, SectionHeaderNeverEndsAPage) {
    // A section asks for its header (54) and the start of its content; the header is about 54 high.
    struct Case {
        double minContent;
        double freeSpace;
    };
    const Case cases[] = {{90, 144}, {120, 174}, {132, 186}, {44, 98}};
    const double available = bodyHeight();
    const PdfBranding branding = defaultBranding();
    for (const Case& c : cases) {
        for (const double left : {c.freeSpace + 2, c.freeSpace - 2}) {
            std::vector<Node> body{sizedBox(10, available - left)};
            appendNodes(body, PdfReportLayout::guardedSection(
                                  QStringLiteral("5"), QStringLiteral("Заголовок"), branding, c.minContent));
            const PdfReader pdf = renderFlow(std::move(body));
            EXPECT_EQ(pdf.first(QStringLiteral("Заголовок")).page, left > c.freeSpace ? 0 : 1)
                << c.freeSpace << " left " << left;
        }
    }

    // The header itself: 18 above, the 22 pt badge, 5 pt to the rule of 1.4, 8 below.
    const PdfReader pdf =
        renderFlow({text("Top"), PdfReportLayout::section("5", "Заголовок", branding), text("Below")});
    const double top = pdf.first(QStringLiteral("Top")).rect.bottom();
    const double below = pdf.first(QStringLiteral("Below")).rect.top();
    EXPECT_NEAR(below - top, 54.4, 6);
}

// The page of the first embedded picture `width` pixels wide.
int pageOfImage(const PdfReader& pdf, int width) {
    for (const PdfImageInfo& image : pdf.images()) {
        if (image.type == QLatin1String("image") && image.width == width) {
            return image.page;
        }
    }
    return -1;
}

QString lines(int count) {
    QStringList out;
    for (int line = 1; line <= count; ++line) {
        out << QStringLiteral("Строка %1").arg(line);
    }
    return out.join(QLatin1Char('\n'));
}

// Whatever stands above them, the headers of the photos and of the defect details stay on the page of
// their first photo and first defect: a longer and longer repair object comment moves them down the page
// through every position.
TEST(ReportPageGuards, HeadersStayWithTheirFirstPhotoAndFirstDefect) {
    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    inputs.record.repairObjectType = QStringLiteral("gearbox");
    inputs.record.repairObjectName = QStringLiteral("Редуктор хода");
    inputs.generalPhotos = {photo(330, 250)};
    inputs.defects = {defect(1, QStringLiteral("Течь"))};
    inputs.defectPhotos.insert(inputs.defects.first().id, {photo(250, 340)});
    for (int count = 0; count <= 36; ++count) {
        inputs.record.repairObjectComment = lines(count);
        const PdfReader pdf = render(inputs);
        EXPECT_EQ(firstFrom(pdf, QStringLiteral("Фотографии"), 1).page, pageOfImage(pdf, 330)) << count;
        EXPECT_EQ(firstFrom(pdf, QStringLiteral("Детализация"), 1).page,
                  pdf.first(QStringLiteral("Дефект")).page)
            << count;
    }
}

TEST(ReportPageGuards, StagesHeaderStaysWithTheFirstStage) {
    PdfInputs inputs = bareInputs(DocumentType::inspectionAct);
    inputs.stages = {stage(1, QStringLiteral("Гидравлика"))};
    inputs.stagePhotos.insert(inputs.stages.first().id, {photo(250, 340)});
    for (int count = 0; count <= 36; ++count) {
        inputs.record.inspectionLocation = lines(count);
        const PdfReader pdf = render(inputs);
        EXPECT_EQ(firstFrom(pdf, QStringLiteral("Этапы"), 1).page,
                  pdf.first(QStringLiteral("Гидравлика")).page)
            << count;
        EXPECT_EQ(pdf.first(QStringLiteral("Гидравлика")).page, pageOfImage(pdf, 250)) << count;
    }
}

}  // namespace
}  // namespace tobrin::test

namespace tobrin::test {
namespace {

// A heading never ends a page, however much stands above it: the summary's heading stands on the page
// of the table's first row, and each later heading on the page of the first line under it.
TEST(ReportPageGuards, EveryHeadingStandsWithTheFirstLineOfItsContent) {
    PdfInputs inputs = bareInputs(DocumentType::defectReport);
    inputs.record.repairObjectType = QStringLiteral("gearbox");
    inputs.record.conclusion = QStringLiteral("Итоговыйвывод");
    for (int number = 1; number <= 14; ++number) {
        inputs.defects.append(defect(number, QStringLiteral("Описание%1").arg(number)));
    }
    // A first row taller than the room the heading's guard asks for.
    inputs.defects.first().description = QStringLiteral("Описание1\n") + lines(9);
    // Through every place on the page: the summary after a block of any height.
    const double available = bodyHeight();
    for (int left = 60; left <= 260; left += 3) {
        std::vector<Node> body{sizedBox(10, available - left)};
        appendNodes(body,
                    PdfReportLayout::sectionWith(
                        QStringLiteral("4"), QStringLiteral("Заголовок"), defaultBranding(),
                        PdfReportLayout::defectsSummary(inputs.defects, {}, kLabels, defaultBranding())));
        const PdfReader pdf = renderFlow(std::move(body));
        EXPECT_EQ(pdf.first(QStringLiteral("Заголовок")).page, pdf.first(QStringLiteral("Описание1")).page)
            << "left " << left;
    }
    // And in whole reports, the summary and the conclusion pushed down the pages.
    for (int count = 0; count <= 60; count += 4) {
        inputs.record.repairObjectComment = lines(count);
        const PdfReader pdf = render(inputs);
        EXPECT_EQ(firstFrom(pdf, QStringLiteral("Общая"), 1).page,
                  pdf.first(QStringLiteral("Описание1")).page)
            << count;
        EXPECT_EQ(firstFrom(pdf, QStringLiteral("Заключение"), 1).page,
                  pdf.first(QStringLiteral("Итоговыйвывод")).page)
            << count;
    }
}

}  // namespace
}  // namespace tobrin::test
