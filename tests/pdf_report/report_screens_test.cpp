// Page pictures of complete reports under build/screens for a person to look at; the checks only make sure
// that every page was drawn.

#include <gtest/gtest.h>

#include "report_fixtures.h"

namespace tobrin::test {
namespace {

// A failed ASSERT leaves this function but not the calling test, so the next report is still
// drawn.
void savePages(const PdfInputs& inputs, const QString& name) {
    const PdfReader pdf = render(inputs);
    ASSERT_TRUE(pdf.isValid());
    for (int page = 0; page < pdf.pageCount(); ++page) {
        // The file name counts pages from 1 while the reader counts from 0: page 0 becomes
        // "pdf_defect_report_ru_page1". Each call needs its own name to keep the pictures apart.
        const QImage picture = pdf.pageImage(page, 100, QStringLiteral("%1_page%2").arg(name).arg(page + 1));
        EXPECT_FALSE(picture.isNull()) << name.toStdString() << " page " << page + 1;
    }
}

TEST(ReportScreens, DefectReportPages) {
    PdfInputs russian = fullDefectReport(QStringLiteral("ru"));
    // Just the Russian copy gets a logo, so the English pages show the header without one.
    russian.branding.logoBytes = pictureBytes(360, 120, "png", QColor(20, 60, 120));
    savePages(russian, QStringLiteral("pdf_defect_report_ru"));
    savePages(fullDefectReport(QStringLiteral("en")), QStringLiteral("pdf_defect_report_en"));
}

TEST(ReportScreens, InspectionActPages) {
    PdfInputs russian = fullInspectionAct(QStringLiteral("ru"));
    // Colour and footer change on this copy alone; the English act keeps the default branding.
    russian.branding.primaryColor = PdfBrandingService::fromArgb(0xFF0F766E);
    russian.branding.footerText = QStringLiteral("ООО «Гидросервис» · сервис гидравлики · +7 900 000-00-00");
    savePages(russian, QStringLiteral("pdf_inspection_act_ru"));
    savePages(fullInspectionAct(QStringLiteral("en")), QStringLiteral("pdf_inspection_act_en"));
}

}  // namespace
}  // namespace tobrin::test
