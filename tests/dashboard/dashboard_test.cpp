/*
 * Drives the dashboard through a running test application and compares what the user would see
 * (counters, banner, recent cards, brand) with what was stored beforehand. Tests store documents
 * or companies first and then call freshDashboard, so that the screen loads exactly that state.
 * Loading finishes some time after the screen is built, so the helpers wait on its flags or load
 * counter and report a timeout as nullptr or false, which the tests assert before going on. Time
 * comes from a clock moved by hand, which makes "today" and "2 h ago" exact.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QtEndian>
#include <QTest>
#include <QToolButton>

#include "../documents/qstring_printer.h"
#include "core/l10n/app_localizations.h"
#include "core/navigation/home_shell.h"
#include "core/storage/app_paths.h"
#include "core/theme/app_theme.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/section_header.h"
#include "features/company_branding/data/company_profile_repository.h"
#include "features/dashboard/presentation/dashboard_screen.h"
#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "features/pilot/demo_data_service.h"
#include "features/sync/application/company_selection.h"
#include "platform/widgets/elided_label.h"
#include "support/screenshot.h"
#include "workflow_screens/workflow_app.h"

using namespace tobrin;

namespace {

// The dashboard of a home shell built afresh (so it loads what the test stored), loaded.
DashboardScreen* freshDashboard(test::WorkflowApp& running) {
    // Leaving for the history first is what makes the second step build a new shell. Pointers from
    // an earlier call belong to the earlier shell, so callers take the returned one instead.
    running.router().go(QStringLiteral("/documents/history"));
    running.router().go(QStringLiteral("/dashboard"));
    auto* shell = running.current<HomeShell>();
    // The tab's content may appear later than the shell, so its existence is awaited before the
    // cast.
    if (shell == nullptr || !test::waitUntil([&] { return shell->content(NavTab::home) != nullptr; })) {
        return nullptr;
    }
    auto* screen = qobject_cast<DashboardScreen*>(shell->content(NavTab::home));
    // A failed load ends the wait as well, so a caller can tell failure from a timeout. The brand
    // has its own flag because it loads separately from the documents; without that check the name
    // or logo could be read too early.
    if (screen == nullptr || !test::waitUntil([&] {
            return (screen->isLoaded() || screen->hasFailed()) && screen->isBrandLoaded();
        })) {
        return nullptr;
    }
    return screen;
}

// Works on a screen that is already shown. The counter is read before the reload starts, so a load
// that ends quickly is still noticed. It rises for a failed load too, so true means "finished",
// and the caller checks hasFailed itself.
bool reloadAndWait(DashboardScreen* screen) {
    const int before = screen->loadCount();
    screen->reload();
    return test::waitUntil([&] { return screen->loadCount() > before; });
}

// The texts come in the order drafts, ready, today, which the expected lists below rely on.
QStringList counters(DashboardScreen* screen) {
    QStringList texts;
    for (QLabel* label : screen->counterValues()) {
        texts << label->text();
    }
    return texts;
}

// A new document, changed at once (so the next creation of its type does not reuse it), then 90 s pass.
QString newDocument(test::WorkflowApp& running, DocumentType type, RowMap columns = {}) {
    const QString id = running.repos().documentCreation().create(type);
    columns.set("inspection_basis", QString("Осмотр"));
    running.documents().autosave(id, columns);
    // The gap gives documents distinct times, so newest-first order is unambiguous: three calls in
    // a row start at 0, 90 and 180 s.
    running.clock.advanceSeconds(90);
    return id;
}

// Writes to the table directly, past the document repository, to set up states that would
// otherwise take a PDF run or a sync. The assignments become part of the SQL text, so string
// values in them carry their own quotes; only the id is bound.
void setColumns(test::WorkflowApp& running, const QString& id, const QString& assignments) {
    running.db()->execute(QStringLiteral("UPDATE documents SET %1 WHERE id = ?").arg(assignments), {id});
}

}  // namespace

TEST(Dashboard, WithoutDocumentsEverythingIsZeroLocalAndEmpty) {
    test::WorkflowApp running;
    running.setEnglish(true);
    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(counters(screen), (QStringList{"0", "0", "0"}));
    // Without an organisation nothing is sent anywhere: the banner says so, once.
    EXPECT_EQ(screen->syncBannerText()->text(), "Local mode · offline");
    // The note beside the count stays hidden here, as the banner already carries the same words.
    EXPECT_FALSE(screen->offlineLabel()->isVisible());
    ASSERT_NE(screen->recentEmpty(), nullptr);
    EXPECT_TRUE(screen->recentEmpty()->findChild<QLabel*>()->text() == "No documents yet");
    EXPECT_EQ(screen->brandView()->shownText(), "Tobrin");
    EXPECT_FALSE(screen->brandView()->showsLogo());

    // The tab stays alive through a change of theme and takes its colours.
    const auto readyColour = [&] { return screen->counterValues().at(1)->styleSheet(); };
    EXPECT_TRUE(
        readyColour().contains(cssColor(AppTheme::light().palette().success.main), Qt::CaseInsensitive));
    running.setDark(true);
    EXPECT_TRUE(
        readyColour().contains(cssColor(AppTheme::dark().palette().success.main), Qt::CaseInsensitive))
        << readyColour().toStdString();
    EXPECT_NE(screen->recentEmpty(), nullptr);
}

TEST(Dashboard, WhileTheFirstLoadRunsTheCountersShowADashAndTheRecentSectionTurns) {
    test::WorkflowApp running;
    running.setEnglish(true);
    // Built directly rather than through freshDashboard, which would return only after the load.
    // No events are processed before the first checks, so they see the initial state. The screen
    // is declared after the application and so is destroyed first, which also takes it off its
    // parent's list of children.
    DashboardScreen screen(running.repos(), running.app.get());
    // A dash means "not known yet" and is kept apart from "0", the result of a finished load that
    // found nothing.
    EXPECT_EQ(counters(&screen), (QStringList{"—", "—", "—"}));
    EXPECT_EQ(screen.syncBannerText()->text(), "All documents synced");
    EXPECT_NE(screen.recentSpinner(), nullptr);
    EXPECT_TRUE(screen.recentCards().isEmpty());
    ASSERT_TRUE(test::waitUntil([&] { return screen.isLoaded(); }));
    EXPECT_EQ(screen.recentSpinner(), nullptr);
}

TEST(Dashboard, CountsDraftsReadyTodayAndWaitingDocuments) {
    test::WorkflowApp running;
    running.setEnglish(true);
    // 2026-03-01 10:00 on the test clock.
    const QString outdated = newDocument(running, DocumentType::defectReport);
    setColumns(running, outdated,
               "status = 'changed_after_pdf_generation', pdf_path = 'generated/a.pdf', "
               "is_pdf_outdated = 1");
    const QString sent = newDocument(running, DocumentType::inspectionAct);
    setColumns(running, sent, "status = 'sent', pdf_path = 'generated/b.pdf', is_pdf_outdated = 0");
    const QString synced = newDocument(running, DocumentType::workOrder);
    setColumns(running, synced, "status = 'synced', pdf_path = 'generated/c.pdf', is_pdf_outdated = 0");
    // A path of spaces counts as no PDF, so this document is not ready in spite of its status. It
    // is not a draft either.
    const QString blankPath = newDocument(running, DocumentType::workOrder);
    setColumns(running, blankPath, "status = 'pdf_generated', pdf_path = '  '");
    // Waiting for the sync: changed here, or with an outbox entry (a child's edit renews its document's).
    const QString changed = newDocument(running, DocumentType::defectReport);
    const QString queued = newDocument(running, DocumentType::defectReport);
    const QString draft = newDocument(running, DocumentType::defectReport);
    const QString oddStatus = newDocument(running, DocumentType::defectReport);
    setColumns(running, oddStatus, "status = 'archived'");  // reads as a draft
    const QString lateYesterday = newDocument(running, DocumentType::inspectionAct);
    // One minute before midnight: less than a day old on the test clock, yet not today. This shows
    // that the counter goes by calendar date and not by the last 24 hours.
    setColumns(running, lateYesterday, "updated_at = '2026-02-28T23:59:00.000'");
    const QString gone = newDocument(running, DocumentType::inspectionAct);
    running.documents().remove(gone);

    // Everything else is on the server, whatever its status says.
    setColumns(running, sent, "status = 'waiting_for_sync'");
    // Has to run after all documents are created, because creating and editing marks them as
    // changed. Afterwards one document waits by its dirty flag alone and another by its outbox
    // entry alone, so each of the two conditions is tested by itself. The sent document has the
    // waiting status but neither of these, and must not be counted.
    running.db()->execute("UPDATE documents SET dirty = 0");
    running.db()->execute("DELETE FROM sync_outbox WHERE entity_id <> ?", {queued});
    setColumns(running, changed, "dirty = 1");

    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    // Drafts: the draft, the odd status, the one updated yesterday and the two waiting ones; ready: sent
    // and synced with a current PDF; today: all but yesterday's.
    EXPECT_EQ(counters(screen), (QStringList{"5", "2", "8"}));
    EXPECT_EQ(screen->data().waitingForSync, 2);
    EXPECT_EQ(screen->syncBannerText()->text(), "Waiting for sync: 2");
    // They wait because the device works locally, which the note beside the count says.
    EXPECT_TRUE(screen->offlineLabel()->isVisible());
    EXPECT_EQ(screen->offlineLabel()->text(), "Local mode · offline");
    Q_UNUSED(draft);
}

TEST(Dashboard, ListsTheFourNewestWithTypeClientStatusAndTime) {
    test::WorkflowApp running;
    running.setEnglish(true);
    const QString client = running.repos().directories().save("clients", {{"name", QString("ООО Ромашка")}});
    const QString oldest = newDocument(running, DocumentType::defectReport);
    const QString act = newDocument(running, DocumentType::workCompletionAct);
    const QString report = newDocument(running, DocumentType::defectReport);
    const QString inspection = newDocument(running, DocumentType::inspectionAct);
    // Puts two hours between the first four documents and the last, so that the cards show both
    // minutes and hours.
    running.clock.advanceSeconds(2 * 3600);
    const QString order = newDocument(running, DocumentType::workOrder, {{"work_order_customer_id", client}});

    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    // Stops the test here if cards are missing, since the checks below index up to 3.
    ASSERT_EQ(screen->recentCards().size(), 4);
    QStringList numbers;
    for (const DocumentHistoryItem& item : screen->data().recent) {
        numbers << item.record.id;
    }
    EXPECT_EQ(numbers, (QStringList{order, inspection, report, act}));
    EXPECT_FALSE(numbers.contains(oldest));
    AppListCard* first = screen->recentCards().at(0);
    // The device has never signed in: the number is its own until a server gives it.
    EXPECT_EQ(first->titleLabel()->fullText(),
              running.column(order, "document_number").toText() + " (provisional)");
    EXPECT_EQ(first->subtitleLabel()->fullText(), "Work order · ООО Ромашка");
    // The order was created 90 s before the clock's final position, which is cut down to one
    // minute. The inspection is 90 + 7200 + 90 = 7380 s old, that is 2 h 3 min, shown as two
    // hours.
    EXPECT_EQ(first->findChild<QLabel*>("dashboardRecentTime")->text(), "1 min ago");
    EXPECT_EQ(screen->recentCards().at(1)->findChild<QLabel*>("dashboardRecentTime")->text(), "2 h ago");
    EXPECT_EQ(screen->recentCards().at(3)->subtitleLabel()->fullText(), "Work completion act")
        << "without a client only the type";
    EXPECT_EQ(screen->recentCards().at(3)->iconTile()->icon(), AppIcon::taskAlt);

    // Opens the card from the keyboard, which needs the focus on it first. Each pop below returns
    // to the dashboard, so the next button is pressed from the same starting point.
    screen->recentCards().at(0)->setFocus();
    QTest::keyClick(screen->recentCards().at(0), Qt::Key_Return);
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + order + "/preview?source=history");
    running.router().pop();
    screen->createButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/documents/new");
    running.router().pop();
    screen->recentHeader()->actionButton()->click();
    EXPECT_EQ(running.router().currentLocation(), "/documents/history");
    // Two levels are the dashboard and the history above it. A replaced dashboard would leave a
    // depth of one and no way back.
    EXPECT_EQ(running.router().depth(), 2) << "everything opens on top of the dashboard";
}

TEST(Dashboard, RelativeTimeCountsWholeUnitsByTheElapsedTime) {
    const auto l10n = std::make_shared<AppLocalizations>(QLocale(QStringLiteral("en")));
    const auto ru = std::make_shared<AppLocalizations>(QLocale(QStringLiteral("ru")));
    const LocalDateTime now = LocalDateTime::fromParts(2026, 3, 10, 12, 0, 0);
    // The values sit on both sides of each limit: 59 and 60 s, 3599 and 3600 s, just under and
    // exactly 24 h and 48 h. A negative value is a time in the future, as when another device's
    // clock runs ahead, and reads as "just now".
    const struct {
        std::int64_t secondsAgo;
        const char* en;
        const char* ru;
    } cases[] = {
        {-3600, "just now", "сейчас"},
        {0, "just now", "сейчас"},
        {59, "just now", "сейчас"},
        {60, "1 min ago", "1 мин назад"},
        {59 * 60 + 59, "59 min ago", "59 мин назад"},
        {3600, "1 h ago", "1 ч назад"},
        {23 * 3600 + 59 * 60, "23 h ago", "23 ч назад"},
        {24 * 3600, "yesterday", "вчера"},
        {47 * 3600 + 59 * 60, "yesterday", "вчера"},
        {48 * 3600, "08.03.2026", "08.03.2026"},
        {400 * 86400, "03.02.2025", "03.02.2025"},
    };
    for (const auto& c : cases) {
        // Elapsed time decides, not the calendar: 47 h 59 min before 10 March 12:00 is 8 March
        // 12:01, two dates back but still "yesterday". One minute earlier the date is shown
        // instead.
        const LocalDateTime time = now.addSeconds(-c.secondsAgo);
        EXPECT_EQ(relativeTime(*l10n, time, now), QString::fromUtf8(c.en)) << c.secondsAgo;
        EXPECT_EQ(relativeTime(*ru, time, now), QString::fromUtf8(c.ru)) << c.secondsAgo;
    }
}

TEST(Dashboard, TheBrandShowsTheLogoInTheBoxOfItsShapeElseTheName) {
    // Covers the box chosen for each logo type, the scaling into it, and the fallbacks to the
    // company name and then to the default text. An unknown type gets the same box as a horizontal
    // logo.
    const struct {
        CompanyLogoType type;
        QSize image;
        QSize box;
    } cases[] = {
        {CompanyLogoType::square, {400, 400}, {56, 48}},
        {CompanyLogoType::vertical, {300, 600}, {48, 64}},
        {CompanyLogoType::horizontal, {800, 200}, {160, 48}},
        {CompanyLogoType::unknown, {500, 500}, {160, 48}},
    };
    for (const auto& c : cases) {
        // A new application per case keeps the cases apart: each has its own folder and a single,
        // active company.
        test::WorkflowApp running;
        const QString folder = running.dir.path() + "/companies/c/logo";
        QDir().mkpath(folder);
        QImage image(c.image, QImage::Format_RGB32);
        image.fill(QColor(30, 80, 160));
        ASSERT_TRUE(image.save(folder + "/logo.png"));
        CompanyProfileDraft draft;
        draft.name = "ООО Сервис";
        draft.logoOptimizedPath = folder + "/logo.png";
        draft.logoType = c.type;
        draft.makeActive = true;
        running.repos().companies().save(draft);
        DashboardScreen* screen = freshDashboard(running);
        ASSERT_NE(screen, nullptr);
        ASSERT_TRUE(screen->brandView()->showsLogo()) << storageText(c.type).toStdString();
        EXPECT_EQ(screen->brandView()->logoBox(), c.box);
        EXPECT_EQ(dashboardLogoBox(c.type), c.box);
        const QPixmap pixmap = screen->brandView()->logoLabel()->pixmap();
        // The pixmap is measured in device pixels and the box in logical ones, so on a screen with
        // ratio 2 the size has to be halved before comparing.
        const QSizeF shown = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        EXPECT_LE(shown.width(), c.box.width() + 0.5);
        EXPECT_LE(shown.height(), c.box.height() + 0.5);
        // Keeping the proportions, only one side need reach the box. The 800 × 200 image is scaled
        // by 0.2 to 160 × 40 and fills the width; the 300 × 600 one becomes 32 × 64 and fills the
        // height. The tolerance allows for rounding to whole pixels.
        EXPECT_TRUE(qAbs(shown.width() - c.box.width()) < 1 || qAbs(shown.height() - c.box.height()) < 1)
            << "fitted to the box";
        if (c.type == CompanyLogoType::horizontal) {
            test::saveScreenshot(running.app.get(), "dashboard_logo_horizontal_1280_ru_light");
        }
    }

    // A logo file that is gone, and a name of spaces.
    test::WorkflowApp running;
    CompanyProfileDraft draft;
    draft.name = "ООО Очень Длинное Название Сервисной Компании";
    draft.logoOptimizedPath = running.dir.path() + "/companies/c/logo/missing.png";
    draft.makeActive = true;
    const QString id = running.repos().companies().save(draft);
    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_FALSE(screen->brandView()->showsLogo());
    EXPECT_EQ(screen->brandView()->shownText(), "ООО Очень Длинное Название Сервисной Компании");
    auto* text = screen->brandView()->findChild<ElidedLabel*>("dashboardBrandText");
    ASSERT_NE(text, nullptr);
    // The label is limited in width and shortens what it draws, while shownText above still
    // returns the full name.
    EXPECT_LE(text->width(), 180);
    // Changes the stored name behind the screen's back, so a new dashboard is needed to read it.
    // Spaces alone count as no name, and the default text appears.
    running.db()->execute("UPDATE companies SET name = '  ' WHERE id = ?", {id});
    screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->brandView()->shownText(), "Tobrin");
}

TEST(Dashboard, ALogoPastTheDecodeLimitShowsTheNameInstead) {
    test::WorkflowApp running;
    const QString folder = running.dir.path() + "/companies/c/logo";
    QDir().mkpath(folder);
    // A real small JPEG whose frame header claims 30000 × 30000 pixels (3.6 GB decoded).
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(small.save(&buffer, "JPG"));
    // Finds the marker that opens the baseline frame header. After its two bytes come a two-byte
    // length and one byte of precision, so the height lies at offset 5 and the width at offset 7,
    // both big-endian. The assertion matters because a result of -1 would make the writes below
    // hit unrelated bytes.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GE(sof, 0);
    qToBigEndian<quint16>(30'000, jpeg.data() + sof + 5);
    qToBigEndian<quint16>(30'000, jpeg.data() + sof + 7);
    QFile file(folder + "/logo.png");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpeg);
    // Closing flushes the bytes to disk before the dashboard opens the file.
    file.close();
    CompanyProfileDraft draft;
    draft.name = "ООО Сервис";
    draft.logoOptimizedPath = file.fileName();
    draft.logoType = CompanyLogoType::square;
    draft.makeActive = true;
    running.repos().companies().save(draft);
    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    // The file itself is tiny, so it is the claimed size that has to stop the logo. The outcome is
    // the same as for a missing file: the company name is shown.
    EXPECT_FALSE(screen->brandView()->showsLogo());
    EXPECT_EQ(screen->brandView()->shownText(), "ООО Сервис");
}

TEST(Dashboard, ADemoCompanyLeftBehindByAKeptReportIsNeverTheDevicesCompany) {
    // A device without a company of its own tries the demo data and types into the demo report, then
    // deletes the demo data: the report is kept with the company it names.
    test::WorkflowApp running;
    running.setEnglish(true);
    ASSERT_TRUE(running.repos().demoData().createDemoData().created);
    ASSERT_TRUE(running.documents().autosave(QStringLiteral("demo-doc-defect-report"),
                                             {{"conclusion", QStringLiteral("Мой вывод")}}));
    running.clock.advanceSeconds(60);
    running.repos().demoData().deleteDemoData();
    // Looked up by the typed text, so the test does not depend on which id the kept report has
    // after the deletion.
    const QString report =
        running.db()
            ->queryValue(QStringLiteral("SELECT id FROM documents WHERE conclusion = 'Мой вывод'"))
            .toText();
    ASSERT_FALSE(report.isEmpty());
    const QString demoCompany = running.column(report, "company_id").toText();
    ASSERT_EQ(running.db()
                  ->queryValue(QStringLiteral("SELECT name FROM companies WHERE id = ?"), {demoCompany})
                  .toText(),
              QStringLiteral("Tobrin Demo Contractor"));

    // It is not the device's company: not sent, not chosen after a pull, not on the dashboard, and a new
    // act names no company.
    CompanyProfileRepository& companies = running.repos().companies();
    EXPECT_EQ(
        running.db()
            ->queryValue(QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'companies'"))
            .toInt64(),
        0);
    // False although a company row exists: one left over from the demo data does not count as the
    // only profile to choose.
    EXPECT_FALSE(activateOnlyProfile(companies));
    EXPECT_FALSE(companies.active().has_value());
    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->brandView()->shownText(), "Tobrin");
    const QString act = running.repos().documentCreation().create(DocumentType::workCompletionAct);
    EXPECT_TRUE(running.column(act, "company_id").isNull());
    // The kept report still names it, as before.
    EXPECT_EQ(running.column(report, "company_id").toText(), demoCompany);

    // The company the user makes is the device's from then on.
    running.clock.advanceSeconds(60);
    CompanyProfileDraft own;
    own.name = QStringLiteral("ООО Своё");
    // The draft does not ask to be made active, yet the next document and the dashboard both use
    // this company.
    const QString ownId = companies.save(own);
    // A different type from the act above on purpose: that act was never edited, so creating
    // another could hand back the same document, still without a company.
    const QString order = running.repos().documentCreation().create(DocumentType::workOrder);
    EXPECT_EQ(running.column(order, "company_id").toText(), ownId);
    screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->brandView()->shownText(), "ООО Своё");

    // Chosen by the user, the demo company is theirs: it is the active one and is sent like any other.
    companies.setActive(demoCompany);
    EXPECT_EQ(companies.active()->id, demoCompany);
    EXPECT_EQ(running.db()
                  ->queryValue(
                      QStringLiteral("SELECT COUNT(*) FROM sync_outbox WHERE entity_table = 'companies' AND "
                                     "entity_id = ?"),
                      {demoCompany})
                  .toInt64(),
              1);
}

TEST(Dashboard, AFailedLoadShowsDashesAndAnErrorLineAndARefreshRecovers) {
    test::WorkflowApp running;
    running.setEnglish(true);
    newDocument(running, DocumentType::defectReport);
    DashboardScreen* screen = freshDashboard(running);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(counters(screen), (QStringList{"1", "0", "1"}));

    // With the table renamed, the dashboard's query fails while the rest of the database stays
    // usable. The same screen is reloaded instead of a new one, to show that the earlier numbers
    // are replaced by dashes and not left standing.
    running.db()->execute("ALTER TABLE documents RENAME TO documents_away");
    ASSERT_TRUE(reloadAndWait(screen));
    EXPECT_TRUE(screen->hasFailed());
    EXPECT_EQ(counters(screen), (QStringList{"—", "—", "—"}));
    EXPECT_EQ(screen->syncBannerText()->text(), "Could not load the documents");
    EXPECT_EQ(screen->recentEmpty(), nullptr) << "no claim that there are no documents";
    EXPECT_TRUE(screen->recentCards().isEmpty());

    // The table must be back before the next document is stored. That second document makes the
    // recovered counters differ from the first load, so old values cannot pass for new ones.
    running.db()->execute("ALTER TABLE documents_away RENAME TO documents");
    newDocument(running, DocumentType::workOrder);
    const int before = screen->loadCount();
    // Qt gives keyboard focus and shortcuts only to the active window, so it is activated first.
    // The key goes to a button inside the screen, which shows that F5 refreshes while a child has
    // the focus.
    QApplication::setActiveWindow(running.app.get());
    screen->createButton()->setFocus();
    QTest::keyClick(screen->createButton(), Qt::Key_F5);
    ASSERT_TRUE(test::waitUntil([&] { return screen->loadCount() > before; }));
    EXPECT_EQ(counters(screen), (QStringList{"2", "0", "2"}));
    EXPECT_EQ(screen->recentCards().size(), 2);
    EXPECT_EQ(screen->syncBannerText()->text(), "Waiting for sync: 2");
}
