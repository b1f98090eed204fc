/*
 * Photographs the company screens in Russian and English, light and dark, narrow and wide, as
 * pictures to compare by eye; the assertions only make sure that a screen has opened. Each
 * combination runs its own app: the list is shot while still empty, then companies, logos and
 * employees are stored, then the filled list, the dashboard tab and the editor are shot. Logos
 * load after a page opens, so pages that show them go through waitForLogos before the picture is
 * taken.
 */
#include <gtest/gtest.h>

#include "company_app.h"
#include "features/company_branding/presentation/company_logo_preview.h"
#include "support/screenshot.h"

#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

using namespace tobrin;

namespace {

// A wordmark logo: a coloured band with a light square, the shape of many real ones.
QByteArray wordmark(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // All measures follow the height: at 1600 by 500 the corners have a radius of 100, the disc is
    // 300 across and starts at (100, 100), and the text begins at x = 500.
    painter.drawRoundedRect(QRectF(0, 0, w, h), h * 0.2, h * 0.2);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(h * 0.2, h * 0.2, h * 0.6, h * 0.6));
    painter.setPen(Qt::white);
    QFont font;
    font.setPixelSize(int(h * 0.3));
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(QRectF(h, 0, w - h, h), Qt::AlignVCenter | Qt::AlignLeft, "TEHSERVIS");
    // The painter must let go of the image before it is encoded.
    painter.end();
    return test::encodeImage(image, "png");
}

// Looks up the previews afresh at every poll, so ones created while waiting count too; a page
// without previews passes at once.
void waitForLogos(QWidget* page) {
    test::waitUntil([&] {
        for (const CompanyLogoPreview* preview : page->findChildren<CompanyLogoPreview*>()) {
            if (preview->isLoading()) {
                return false;
            }
        }
        return true;
    });
    // Gives the event loop time to paint the logos after the last loading flag has dropped.
    QTest::qWait(60);
}

}  // namespace

TEST(CompanyScreens, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            for (int width : {600, 1280}) {
                // A new app for each of the eight combinations, so the list is empty again and no
                // setting carries over.
                test::CompanyApp running(width, 900);
                running.setEnglish(english);
                running.setDark(dark);
                const QString suffix =
                    QString("%1_%2_%3").arg(english ? "en" : "ru", dark ? "dark" : "light").arg(width);

                CompaniesScreen* empty = running.openList();
                ASSERT_NE(empty, nullptr);
                test::saveScreenshot(running.app.get(), "company_list_empty_" + suffix);

                CompanyProfileDraft draft;
                draft.name = "АО «Техсервис Северо-Запад» — ремонт и обслуживание спецтехники";
                draft.inn = "7707083893";
                draft.address = "Санкт-Петербург, Выборгское шоссе, 212";
                draft.phone = "+7 812 555-12-34";
                draft.email = "office@tehservis.example";
                draft.website = "tehservis.example";
                draft.brandPrimaryColor = "#0B3D91";
                draft.brandAccentColor = "#F59E0B";
                draft.makeActive = true;
                // The company is saved first because storing the logo needs its id.
                const QString active = running.repos().companies().save(draft);
                const QString logoPath =
                    running.bytesFile("wordmark.png", wordmark(1600, 500, QColor(11, 61, 145)));
                running.repos().logoStorage().saveLogo(active, logoPath, [&](const StoredLogo& stored) {
                    CompanyProfileDraft withLogo = draft;
                    // With the id set, this second save updates the company just stored instead of
                    // adding another; the rest of the draft is repeated so its fields stay filled.
                    withLogo.id = active;
                    withLogo.makeActive = false;
                    withLogo.logoOriginalPath = stored.originalPath;
                    withLogo.logoOptimizedPath = stored.optimizedPath;
                    withLogo.logoType = stored.analysis.type;
                    running.repos().companies().save(withLogo);
                });
                running.clock.advanceSeconds(1);
                running.addCompany("ООО «Ромашка»", QString("7702070139"), QString("Москва, ул. Лесная, 5"));
                running.addCompany("ИП Петров Пётр Петрович", std::nullopt,
                                   QString("Казань, ул. Баумана, 1"));
                const QString squareLogo = running.addCompany("ООО «Гидравлика Плюс»", QString("5405000001"));
                running.addLogo(squareLogo, 800, 800, QColor(22, 163, 74));
                running.addEmployee(active, "Иванов Иван Иванович", "Главный инженер", true);
                running.addEmployee(active, "Петров Пётр", "Механик", false);
                running.addEmployee(active, "Сидорова Анна", "Диагност", false);

                CompaniesScreen* list = running.openList();
                ASSERT_NE(list, nullptr);
                waitForLogos(list);
                test::saveScreenshot(running.app.get(), "company_list_" + suffix);

                running.router().go("/dashboard?tab=company");
                QTest::qWait(80);
                // Here the list sits inside the dashboard page, so it is searched for as a child
                // rather than returned by openList.
                if (auto* tab = running.page()->findChild<CompaniesScreen*>()) {
                    test::waitUntil([&] { return tab->isLoaded(); });
                    waitForLogos(tab);
                }
                test::saveScreenshot(running.app.get(), "company_list_tab_" + suffix);

                // Eight combinations give three list pictures each, but only the four narrow ones
                // go on to the three editor pictures: 24 + 12 = 36 files.
                if (width != 600) {
                    // The editor's layout is the same at both widths (a centred column).
                    continue;
                }
                CompanyEditScreen* filled = running.openEditor(active);
                ASSERT_NE(filled, nullptr);
                waitForLogos(filled);
                test::saveScreenshot(running.app.get(), "company_edit_" + suffix);
                if (auto* scroll = filled->findChild<QScrollArea*>("companyForm")) {
                    // The form is taller than the window, so its lower part needs a picture of its
                    // own.
                    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
                    QTest::qWait(30);
                }
                test::saveScreenshot(running.app.get(), "company_edit_bottom_" + suffix);

                CompanyEditScreen* fresh = running.openEditor();
                ASSERT_NE(fresh, nullptr);
                test::saveScreenshot(running.app.get(), "company_edit_new_" + suffix);
            }
        }
    }
}
