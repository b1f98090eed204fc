// Drop-down lists as a real X display shows them: the list opens as a window of its own, sized with the
// display's metrics and the theme's style sheet. Run on an X server (the area's xvfb-run test); skipped
// on the offscreen platform, whose metrics are not the ones that cut rows.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/l10n/app_localizations.h"
#include "core/theme/app_theme.h"
#include "platform/dialogs/dialogs.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/choice_list.h"
#include "support/screenshot.h"
#include "support/test_wait.h"

namespace tobrin {
namespace {

QList<ChoiceList::Entry> entriesOf(const QStringList& labels) {
    QList<ChoiceList::Entry> entries;
    for (const QString& label : labels) {
        entries.append({label, label});
    }
    return entries;
}

// Opens the box's list, checks that every row it holds is shown whole without scrolling (or, for a list
// longer than the box shows at once, that the shown rows are whole), and closes it again.
void expectWholeRows(QComboBox* combo, const QString& screenshot) {
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    ASSERT_TRUE(test::waitUntil([&] { return view->isVisible() && view->window()->isVisible(); }));
    QTest::qWait(100);  // the window manager's first layout of the popup
    const int rows = combo->count();
    const int viewportHeight = view->viewport()->height();
    for (int row = 0; row < rows; ++row) {
        const QRect rect = view->visualRect(combo->model()->index(row, 0));
        if (rows > combo->maxVisibleItems() && !rect.intersects(view->viewport()->rect())) {
            continue;  // a long list shows some of its rows; those it shows are whole
        }
        EXPECT_GE(rect.top(), 0) << "row " << row;
        EXPECT_LE(rect.bottom(), viewportHeight - 1) << "row " << row << " of " << rows << " is cut";
    }
    if (rows <= combo->maxVisibleItems()) {
        EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "a list that fits must not scroll";
    }
    // The list lies on the screen, whole.
    const QRect popup = view->window()->frameGeometry();
    const QRect screen = view->window()->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(popup)) << "list " << popup.x() << "," << popup.y() << " " << popup.width() << "x"
                                        << popup.height() << " on a screen of " << screen.width() << "x"
                                        << screen.height();
    test::saveScreenshot(view->window(), screenshot);
    combo->hidePopup();
}

TEST(DropDownListsOnARealDisplay, EveryEntryIsShownWhole) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X display: run under xvfb-run";
    }
    AppTheme::applyToApplication(AppTheme::light());
    const struct {
        const char* name;
        QStringList entries;
    } lists[] = {
        {"severity", {"Критическая", "Высокая", "Средняя", "Низкая"}},
        {"category",
         {"Двигатель", "Гидравлика", "Трансмиссия", "Ходовая часть", "Электрика", "Кабина", "Навесное оборудование",
          "Прочее"}},
        {"repair_object_type", {"Техника", "Узел", "Агрегат", "Гидроцилиндр", "Насос", "Другое"}},
        {"many", QStringList(30, QStringLiteral("Строка"))},
    };
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* choice = new ChoiceList(QStringLiteral("Список"), QStringLiteral("Не выбрано"), &window);
    column->addWidget(choice);
    auto* picker = new DirectoryPicker(QStringLiteral("Клиент"), QStringLiteral("Не выбрано"), &window);
    column->addWidget(picker);
    column->addStretch(1);
    window.resize(600, 300);
    window.move(40, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Near the top of the screen the list opens below the box; with the window's bottom on the screen's
    // bottom it has to fit above it. The window stays whole on the screen whatever the display's scale.
    const QRect screen = window.screen()->availableGeometry();
    const int lowest = screen.bottom() - window.frameGeometry().height() - 8;
    for (const int top : {screen.top() + 40, lowest}) {
        window.move(40, top);
        QTest::qWait(50);
        ASSERT_TRUE(screen.contains(window.frameGeometry()));
        for (const auto& list : lists) {
            SCOPED_TRACE(std::string(list.name) + " at " + std::to_string(top));
            choice->setEntries(entriesOf(list.entries), std::nullopt);
            expectWholeRows(choice->comboBox(),
                            QStringLiteral("drop_down_%1_%2").arg(QLatin1String(list.name)).arg(top));
        }
    }

    // The client list of the directory pickers.
    QList<DirectoryEntity> clients;
    for (const char* name : {"ООО Ромашка", "ИП Петров", "АО СтройТех", "ООО Север", "ООО Юг"}) {
        DirectoryEntity client;
        client.id = QString::fromUtf8(name);
        client.title = QString::fromUtf8(name);
        clients.append(client);
    }
    picker->setRows(clients);
    expectWholeRows(picker->findChild<QComboBox*>(), QStringLiteral("drop_down_clients"));
}

}  // namespace
}  // namespace tobrin

namespace tobrin {
namespace {

// The date dialog's calendar in the interface's language, with all six week rows whole.
void checkCalendar(const QString& language, const QString& screenshot) {
    QWidget window;
    AppTheme::applyTo(&window, AppTheme::light());
    AppLocalizations::installOn(&window, std::make_shared<AppLocalizations>(QLocale(language)));
    auto* column = new QVBoxLayout(&window);
    auto* button = new QPushButton(QStringLiteral("…"), &window);
    column->addWidget(button);
    window.resize(720, 700);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool checked = false;
    QTimer::singleShot(100, qApp, [&] {
        QWidget* card = Dialogs::openDialog();
        if (card == nullptr) {
            return;
        }
        auto* calendar = card->findChild<QCalendarWidget*>(QStringLiteral("dialogCalendar"));
        EXPECT_NE(calendar, nullptr);
        if (calendar != nullptr) {
            EXPECT_EQ(calendar->locale().language(), QLocale(language).language());
            EXPECT_EQ(calendar->firstDayOfWeek(), QLocale(language).firstDayOfWeek());
            auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
            EXPECT_NE(month, nullptr);
            if (month != nullptr) {
                EXPECT_EQ(month->text(), QLocale(language).standaloneMonthName(1));  // January 2026
            }
            auto* days = calendar->findChild<QTableView*>(QStringLiteral("qt_calendar_calendarview"));
            EXPECT_NE(days, nullptr);
            if (days != nullptr) {
                // The header row and six week rows, each whole.
                EXPECT_EQ(days->model()->rowCount(), 7);
                for (int row = 0; row < days->model()->rowCount(); ++row) {
                    EXPECT_LE(days->rowViewportPosition(row) + days->rowHeight(row), days->viewport()->height())
                        << "week row " << row << " is cut";
                }
            }
            test::saveScreenshot(&window, screenshot);
            checked = true;
        }
        QTest::keyClick(card->parentWidget(), Qt::Key_Escape);
    });
    QTimer::singleShot(5000, qApp, [] {
        if (QWidget* card = Dialogs::openDialog()) {
            QTest::keyClick(card->parentWidget(), Qt::Key_Escape);
        }
    });
    Dialogs::pickDate(button, {}, QDate(2026, 1, 15), QDate(2000, 1, 1), QDate(2026, 12, 31), QStringLiteral("OK"),
                      QStringLiteral("Cancel"));
    EXPECT_TRUE(checked);
}

TEST(Dialogs, TheCalendarSpeaksTheInterfaceLanguageAndShowsEveryWeek) {
    checkCalendar(QStringLiteral("ru"), QStringLiteral("dialog_calendar_ru"));
    checkCalendar(QStringLiteral("en"), QStringLiteral("dialog_calendar_en"));
}

TEST(DialogsOnARealDisplay, TheCalendarShowsEveryWeek) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X display: run under xvfb-run";
    }
    checkCalendar(QStringLiteral("ru"), QStringLiteral("dialog_calendar_x11_ru"));
    checkCalendar(QStringLiteral("en"), QStringLiteral("dialog_calendar_x11_en"));
}

}  // namespace
}  // namespace tobrin

#include "content_screens/content_app.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/content/defect_edit_screen.h"

namespace tobrin {
namespace {

// The lists of the running application's own editor, in its window, with its theme and fonts.
TEST(DropDownListsOnARealDisplay, TheDefectEditorsListsShowEveryEntry) {
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs an X display: run under xvfb-run";
    }
    test::ContentApp running;
    running.repos().directories().save(QStringLiteral("defect_categories"), RowMap{{QStringLiteral("name"), QStringLiteral("Гидравлика")}});
    const QString id = running.newDocument();
    auto* editor = test::openScreen<DefectEditScreen>(running, "/documents/" + id + "/defects/new",
                                                      [](DefectEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    QTest::qWait(200);
    expectWholeRows(editor->severityChoice()->comboBox(), QStringLiteral("drop_down_app_severity"));
    expectWholeRows(editor->categoryChoice()->comboBox(), QStringLiteral("drop_down_app_category"));
}

}  // namespace
}  // namespace tobrin
