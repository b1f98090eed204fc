/*
 * Tests Dialogs in two ways: answered by a script, and shown for real over a page. The scripted
 * tests queue answers in test::ScriptedDialogs, call the static functions of Dialogs and compare
 * both the results and the recorded requests. The tests of the real dialog arm whenOpen first,
 * because the call that follows blocks until the dialog closes. The armed action then runs on the
 * open card inside that call, and the returned value is checked afterwards. For that reason
 * actions can capture the test's locals by reference.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "platform/dialogs/dialogs.h"
#include "support/scripted_dialogs.h"

namespace tobrin {
namespace {

TEST(Dialogs, ScriptedAnswersReplaceTheDialogsAndAreRecorded) {
    test::ScriptedDialogs dialogs;
    QWidget screen;
    // Answers are used up in the order they are queued, one for each dialog. The five below serve,
    // in turn, the two confirmations, the choice, the text input and the file selection, so adding
    // a dialog call in the middle shifts every later answer.
    dialogs.confirmNext();
    dialogs.cancelNext();
    dialogs.answerNext(2);
    dialogs.answerNext(QStringLiteral("Новая категория"));
    dialogs.answerNext(QStringList{QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg")});
    EXPECT_TRUE(Dialogs::confirm(&screen, QStringLiteral("Удалить черновик?"), {}, QStringLiteral("Удалить"),
                                 QStringLiteral("Отмена"), true));
    EXPECT_FALSE(Dialogs::confirm(&screen, QStringLiteral("Удалить запись?"), {}, QStringLiteral("Удалить"),
                                  QStringLiteral("Отмена")));
    // The scripted 2 is an index into the actions counted from zero, so it stands for the third
    // one, "Продолжить".
    EXPECT_EQ(
        Dialogs::choose(&screen, QStringLiteral("Не заполнены рекомендуемые данные"), {},
                        {QStringLiteral("Отмена"), QStringLiteral("Перейти"), QStringLiteral("Продолжить")}),
        2);
    EXPECT_EQ(Dialogs::textInput(&screen, QStringLiteral("Категория"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              QStringLiteral("Новая категория"));
    EXPECT_EQ(Dialogs::openFiles(&screen, QStringLiteral("Фото"), QStringLiteral("*.jpg")).size(), 2);
    // This has to be an ASSERT: the lines below index into the list, and a shorter one would be
    // read past its end.
    ASSERT_EQ(dialogs.requests().size(), 5);
    EXPECT_EQ(dialogs.requests()[0].kind, DialogRequest::Kind::confirm);
    EXPECT_EQ(dialogs.requests()[0].title, QStringLiteral("Удалить черновик?"));
    // A confirmation is recorded with the cancelling action first, the reverse of the argument
    // order of confirm(), which takes the confirming label before the cancelling one.
    EXPECT_EQ(dialogs.requests()[0].actions,
              (QStringList{QStringLiteral("Отмена"), QStringLiteral("Удалить")}));
    EXPECT_EQ(dialogs.requests()[2].actions.size(), 3);
    // Five answers were queued and five dialogs were asked for, so none had to do without a
    // script.
    EXPECT_EQ(dialogs.unscriptedCount(), 0);
}

TEST(Dialogs, AnUnscriptedOrMismatchedAnswerIsADismissal) {
    test::ScriptedDialogs dialogs;
    // Nothing is queued yet. A confirmation then comes back as false and a file selection as
    // nullopt, and both are counted as unscripted, which gives the 2 below.
    EXPECT_FALSE(
        Dialogs::confirm(nullptr, QStringLiteral("?"), {}, QStringLiteral("Да"), QStringLiteral("Нет")));
    EXPECT_EQ(Dialogs::openFile(nullptr, QStringLiteral("Excel"), QStringLiteral("*.xlsx")), std::nullopt);
    EXPECT_EQ(dialogs.unscriptedCount(), 2);
    dialogs.answerNext(7);  // no such action
    // Only the indexes 0 and 1 exist here, so the scripted 7 must end as nullopt and must not
    // reach the caller as an index.
    EXPECT_EQ(Dialogs::choose(nullptr, QStringLiteral("?"), {}, {QStringLiteral("a"), QStringLiteral("b")}),
              std::nullopt);
    dialogs.answerNext(1);  // a number where a path is expected
    EXPECT_EQ(Dialogs::saveFile(nullptr, QStringLiteral("PDF"), QStringLiteral("a.pdf"), {}), std::nullopt);
    dialogs.dismissNext();
    // A dismissed text input is nullopt, which callers can tell apart from an empty string that
    // was really entered.
    EXPECT_EQ(Dialogs::textInput(nullptr, {}, {}, QStringLiteral("x"), {}, {}), std::nullopt);
}

TEST(Dialogs, TheResponderIsRemovedWithTheScript) {
    {
        test::ScriptedDialogs outer;
        {
            // The second script is created while the first is still alive. It must answer while it
            // exists and hand back to the outer one when its scope ends.
            test::ScriptedDialogs inner;
            inner.confirmNext();
            EXPECT_TRUE(Dialogs::confirm(nullptr, {}, {}, {}, {}));
        }
        outer.confirmNext();
        EXPECT_TRUE(Dialogs::confirm(nullptr, {}, {}, {}, {}));
        // One request, not two: the confirmation answered by the inner script was not recorded by
        // the outer one.
        EXPECT_EQ(outer.requests().size(), 1);
    }
    // setResponder returns the responder that was installed before. An empty one here means both
    // scripts took theirs away, and a later test starts without a leftover.
    EXPECT_FALSE(static_cast<bool>(Dialogs::setResponder({})));
}

}  // namespace
}  // namespace tobrin

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include "core/theme/app_theme.h"
#include "platform/widgets/keyboard_focus.h"
#include "support/screenshot.h"
#include "widget_pixels.h"

namespace tobrin {
namespace {

// Drives the real dialog from inside its own event loop: `act` runs on the open dialog's card once it
// is up. A second timer dismisses any dialog still open, so the test can never hang.
void whenOpen(const std::function<void(QWidget*)>& act) {
    // The caller goes on to open a dialog that blocks, so this timer fires in the dialog's own
    // event loop. The action is copied into the lambda because the parameter is gone by then. If
    // no dialog is open after 50 ms the action is skipped silently, so a test that depends on it
    // needs a flag or a result that shows it ran.
    QTimer::singleShot(50, qApp, [act] {
        if (QWidget* card = Dialogs::openDialog()) {
            act(card);
        }
    });
    // Looks the dialog up again when it fires, five seconds on, and does nothing if none is open.
    // A dialog ended here returns a dismissal, so an action that failed to answer shows up as a
    // wrong result in the test.
    QTimer::singleShot(5000, qApp, [] {
        if (QWidget* card = Dialogs::openDialog()) {
            QTest::keyClick(card->parentWidget(), Qt::Key_Escape);
        }
    });
}

// Compares the whole visible text, so the label must be given in the language the dialog was
// opened with. The first match wins, and nullptr means there is no such button.
QPushButton* buttonLabelled(QWidget* dialog, const QString& label) {
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

// A page with a field and a button, as a screen behind a dialog.
struct Page {
    explicit Page(const AppTheme& theme) {
        AppTheme::applyTo(&window, theme);
        auto* column = new QVBoxLayout(&window);
        auto* heading = new QLabel(QStringLiteral("Дефектовочная ведомость ДВ-2026-000014"), &window);
        heading->setProperty("textStyle", QStringLiteral("titleLarge"));
        column->addWidget(heading);
        field = new QLineEdit(QStringLiteral("Гидроцилиндр стрелы"), &window);
        column->addWidget(field);
        button = new QPushButton(QStringLiteral("Удалить черновик"), &window);
        column->addWidget(button);
        // The stretch takes the spare height and keeps the widgets at the top, which leaves the
        // bottom of the page as bare background for the pixel check of the scrim.
        column->addStretch(1);
        window.resize(720, 520);
        window.show();
        // Geometry and grabbed pixels are only meaningful once the window is up. EXPECT is used
        // because the ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    QWidget window;
    // The field and the button belong to the window through Qt's parent link and are deleted with
    // it, so they are valid as long as the Page is.
    QLineEdit* field;
    QPushButton* button;
};

TEST(Dialogs, TheRealDialogIsACardOverAScrimOnItsWindow) {
    struct Case {
        const AppTheme* theme;
        const char* name;
        QString title;
        QString message;
        QString confirm;
        QString cancel;
    };
    // Each theme is paired with each language; the name becomes the name of the screenshot, so it
    // has to differ from row to row.
    const Case cases[] = {
        {&AppTheme::light(), "dialog_confirm_light_ru", QStringLiteral("Удалить черновик?"),
         QStringLiteral("Черновик и его фотографии будут удалены."), QStringLiteral("Удалить"), QStringLiteral("Отмена")},
        {&AppTheme::dark(), "dialog_confirm_dark_ru", QStringLiteral("Удалить черновик?"),
         QStringLiteral("Черновик и его фотографии будут удалены."), QStringLiteral("Удалить"), QStringLiteral("Отмена")},
        {&AppTheme::light(), "dialog_confirm_light_en", QStringLiteral("Delete draft?"),
         QStringLiteral("The draft and its photos will be deleted."), QStringLiteral("Delete"), QStringLiteral("Cancel")},
        {&AppTheme::dark(), "dialog_confirm_dark_en", QStringLiteral("Delete draft?"),
         QStringLiteral("The draft and its photos will be deleted."), QStringLiteral("Delete"), QStringLiteral("Cancel")},
    };
    for (const Case& c : cases) {
        Page page(*c.theme);
        // Set at the end of the action's checks. Without it a dialog that never opened would leave
        // all the expectations inside the lambda unevaluated and unnoticed.
        bool checked = false;
        whenOpen([&](QWidget* card) {
            QWidget* scrim = card->parentWidget();
            // Over the whole window, not a window of its own.
            EXPECT_FALSE(card->isWindow());
            EXPECT_EQ(scrim->parentWidget(), &page.window);
            EXPECT_EQ(scrim->geometry(), page.window.rect());
            // Centred and sized to its content.
            const QRect box = card->geometry();
            // QRect::center() gives whole pixels and an odd size has no exact middle, hence the
            // slack of two pixels.
            EXPECT_NEAR(box.center().x(), page.window.width() / 2, 2);
            EXPECT_NEAR(box.center().y(), page.window.height() / 2, 2);
            EXPECT_LE(box.width(), 560);
            EXPECT_LT(box.height(), 300);
            // The card is the surface colour; the page around it is dimmed by the scrim.
            const QImage shot = page.window.grab().toImage();
            const QRgb surface = c.theme->scheme().surface;
            // Taken six pixels in from the left edge at half height, away from the rounded
            // corners. The colour channels may differ from the theme's by up to 3.
            const QRgb inside = shot.pixel(box.left() + 6, box.center().y());
            EXPECT_NEAR(qRed(inside), qRed(surface), 3);
            EXPECT_NEAR(qBlue(inside), qBlue(surface), 3);
            // A point near the bottom left corner of the window, outside the centred card. Its
            // grey value must be under 80 % of the page's: for a background of 250 that means
            // below 200.
            const QRgb outside = shot.pixel(4, page.window.height() - 4);
            EXPECT_LT(qGray(outside), qGray(c.theme->pageBackground()) * 0.8);
            // The corner is rounded: the card's very corner pixel is not the surface colour.
            const QRgb corner = shot.pixel(box.left(), box.top());
            EXPECT_NE(corner, inside);
            test::saveScreenshot(&page.window, QString::fromLatin1(c.name));
            checked = true;
            // The click is what ends the blocked confirm() with true. If the button is not found,
            // the second timer of whenOpen dismisses the dialog and the expectation after the call
            // fails.
            if (QPushButton* remove = buttonLabelled(card, c.confirm)) {
                remove->click();
            }
        });
        // The dialog is asked for with a button deep in the page, yet the checks above want the
        // scrim over the whole window: any widget inside the window can be passed.
        EXPECT_TRUE(Dialogs::confirm(page.button, c.title, c.message, c.confirm, c.cancel, true));
        EXPECT_TRUE(checked);
        EXPECT_EQ(Dialogs::openDialog(), nullptr);
    }
}

TEST(Dialogs, KeyboardAndScrimCloseOrAnswerTheDialog) {
    installKeyboardFocus();
    Page page(AppTheme::light());
    // QApplication::focusWidget() is null while no window of the application is active, and the
    // key presses below are sent to it.
    page.window.activateWindow();
    // Esc dismisses: a confirmation closed that way is a no.
    whenOpen([](QWidget* card) { QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : card, Qt::Key_Escape); });
    EXPECT_FALSE(Dialogs::confirm(page.button, QStringLiteral("Удалить?"), {}, QStringLiteral("Удалить"),
                                  QStringLiteral("Отмена")));
    // A press on the scrim outside the card dismisses too.
    whenOpen([](QWidget* card) { QTest::mouseClick(card->parentWidget(), Qt::LeftButton, {}, QPoint(5, 5)); });
    EXPECT_EQ(Dialogs::choose(page.button, QStringLiteral("?"), {}, {QStringLiteral("a"), QStringLiteral("b")}),
              std::nullopt);
    // Tab goes round the card's buttons only; Enter presses the focused one.
    whenOpen([&](QWidget* card) {
        // Four Tabs over three buttons: the first lands on "a", the next two on "b" and "c", and
        // the fourth has to wrap round to "a" instead of leaving for the page.
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            EXPECT_TRUE(card->isAncestorOf(focused));
            if (auto* button = qobject_cast<QPushButton*>(focused)) {
                visited << button->text();
            }
        }
        EXPECT_EQ(visited, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
        // Focused from the keyboard: the ring is drawn around the button.
        ASSERT_NE(FocusRing::current(), nullptr);
        // A failed ASSERT above leaves only this lambda, not the test; the dialog then stays open
        // until the second timer of whenOpen closes it.
        EXPECT_EQ(FocusRing::current()->target(), QApplication::focusWidget());
        test::saveScreenshot(&page.window, QStringLiteral("dialog_focused_button_light_ru"));
        // The round ended on "a", so one more Tab gives "b", whose index 1 is what choose() must
        // return.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // "b"
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    EXPECT_EQ(Dialogs::choose(page.button, QStringLiteral("Выберите"), {},
                              {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}),
              1);
    // The page behind it kept its text and gets its focus back.
    EXPECT_EQ(page.field->text(), QStringLiteral("Гидроцилиндр стрелы"));
}

TEST(Dialogs, TheTextInputDialogReturnsTheTypedText) {
    Page page(AppTheme::light());
    whenOpen([](QWidget* card) {
        // The search starts at the card, so it finds the dialog's field and not the one on the
        // page behind it.
        if (auto* field = card->findChild<QLineEdit*>()) {
            field->setText(QStringLiteral("Гидроцилиндр стрелы"));
        }
        if (QPushButton* ok = buttonLabelled(card, QStringLiteral("Сохранить"))) {
            ok->click();
        }
    });
    EXPECT_EQ(Dialogs::textInput(page.button, QStringLiteral("Свой вариант"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              QStringLiteral("Гидроцилиндр стрелы"));
    // Closing the window under an open dialog ends it without an answer.
    whenOpen([&](QWidget*) { page.window.hide(); });
    // The page's window is hidden while this call is blocked. It must return by itself, with the
    // same nullopt as a dismissal, or the calling code would be stuck behind a window that is
    // gone.
    EXPECT_EQ(Dialogs::textInput(page.button, QStringLiteral("Свой вариант"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              std::nullopt);
}

TEST(Dialogs, TheAnsweringButtonsThePartsCallFilledAreFilled) {
    Page page(AppTheme::light());
    // An absent button yields "missing", so a wrong label fails as a readable comparison instead
    // of a null pointer access.
    const auto variant = [](QWidget* card, const QString& label) {
        QPushButton* button = buttonLabelled(card, label);
        return button != nullptr ? button->property("variant").toString() : QStringLiteral("missing");
    };
    // A confirmation: "Cancel" a text button, the confirming one filled.
    whenOpen([&](QWidget* card) {
        EXPECT_EQ(variant(card, QStringLiteral("Отмена")), "text");
        EXPECT_EQ(variant(card, QStringLiteral("Продолжить без подписей")), "filled");
        buttonLabelled(card, QStringLiteral("Продолжить без подписей"))->click();
    });
    EXPECT_TRUE(Dialogs::confirm(page.button, QStringLiteral("Не заполнены рекомендуемые данные"),
                                 QStringLiteral("Подписи"), QStringLiteral("Продолжить без подписей"),
                                 QStringLiteral("Отмена")));
    // A choice with the filled one named.
    whenOpen([&](QWidget* card) {
        EXPECT_EQ(variant(card, QStringLiteral("Отмена")), "text");
        EXPECT_EQ(variant(card, QStringLiteral("Отменить изменения")), "text");
        EXPECT_EQ(variant(card, QStringLiteral("Сохранить")), "filled");
        buttonLabelled(card, QStringLiteral("Сохранить"))->click();
    });
    // The last argument picks the filled button by index, and the expected 2 is the index of the
    // button clicked. They agree only because the action clicks the filled one.
    EXPECT_EQ(
        Dialogs::choose(
            page.button, QStringLiteral("Сохранить изменения разметки?"), {},
            {QStringLiteral("Отмена"), QStringLiteral("Отменить изменения"), QStringLiteral("Сохранить")}, 2),
        2);
    // The list of blocks to fill: its one closing action is filled, the row links are text buttons.
    whenOpen([&](QWidget* card) {
        // Here the cancelling button is the filled one, the opposite of the two dialogs above, and
        // clicking it returns nullopt, not a row.
        EXPECT_EQ(variant(card, QStringLiteral("Отмена")), "filled");
        EXPECT_EQ(variant(card, QStringLiteral("Перейти")), "text");
        buttonLabelled(card, QStringLiteral("Отмена"))->click();
    });
    EXPECT_EQ(
        Dialogs::rowLinks(page.button, QStringLiteral("Заполните обязательные блоки перед PDF"),
                          {QStringLiteral("Клиент")}, QStringLiteral("Перейти"), QStringLiteral("Отмена")),
        std::nullopt);
}

}  // namespace
}  // namespace tobrin
