#include <gtest/gtest.h>

#include <QWidget>

#include "platform/dialogs/dialogs.h"
#include "support/scripted_dialogs.h"

namespace tobrin {
namespace {

TEST(Dialogs, ScriptedAnswersReplaceTheDialogsAndAreRecorded) {
    test::ScriptedDialogs dialogs;
    QWidget screen;
    dialogs.confirmNext();
    dialogs.cancelNext();
    dialogs.answerNext(2);
    dialogs.answerNext(QStringLiteral("Новая категория"));
    dialogs.answerNext(QStringList{QStringLiteral("/tmp/a.jpg"), QStringLiteral("/tmp/b.jpg")});
    EXPECT_TRUE(Dialogs::confirm(&screen, QStringLiteral("Удалить черновик?"), {}, QStringLiteral("Удалить"),
                                 QStringLiteral("Отмена"), true));
    EXPECT_FALSE(Dialogs::confirm(&screen, QStringLiteral("Удалить запись?"), {}, QStringLiteral("Удалить"),
                                  QStringLiteral("Отмена")));
    EXPECT_EQ(
        Dialogs::choose(&screen, QStringLiteral("Не заполнены рекомендуемые данные"), {},
                        {QStringLiteral("Отмена"), QStringLiteral("Перейти"), QStringLiteral("Продолжить")}),
        2);
    EXPECT_EQ(Dialogs::textInput(&screen, QStringLiteral("Категория"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              QStringLiteral("Новая категория"));
    EXPECT_EQ(Dialogs::openFiles(&screen, QStringLiteral("Фото"), QStringLiteral("*.jpg")).size(), 2);
    ASSERT_EQ(dialogs.requests().size(), 5);
    EXPECT_EQ(dialogs.requests()[0].kind, DialogRequest::Kind::confirm);
    EXPECT_EQ(dialogs.requests()[0].title, QStringLiteral("Удалить черновик?"));
    EXPECT_EQ(dialogs.requests()[0].actions,
              (QStringList{QStringLiteral("Отмена"), QStringLiteral("Удалить")}));
    EXPECT_EQ(dialogs.requests()[2].actions.size(), 3);
    EXPECT_EQ(dialogs.unscriptedCount(), 0);
}

TEST(Dialogs, AnUnscriptedOrMismatchedAnswerIsADismissal) {
    test::ScriptedDialogs dialogs;
    EXPECT_FALSE(
        Dialogs::confirm(nullptr, QStringLiteral("?"), {}, QStringLiteral("Да"), QStringLiteral("Нет")));
    EXPECT_EQ(Dialogs::openFile(nullptr, QStringLiteral("Excel"), QStringLiteral("*.xlsx")), std::nullopt);
    EXPECT_EQ(dialogs.unscriptedCount(), 2);
    dialogs.answerNext(7);  // no such action
    EXPECT_EQ(Dialogs::choose(nullptr, QStringLiteral("?"), {}, {QStringLiteral("a"), QStringLiteral("b")}),
              std::nullopt);
    dialogs.answerNext(1);  // a number where a path is expected
    EXPECT_EQ(Dialogs::saveFile(nullptr, QStringLiteral("PDF"), QStringLiteral("a.pdf"), {}), std::nullopt);
    dialogs.dismissNext();
    EXPECT_EQ(Dialogs::textInput(nullptr, {}, {}, QStringLiteral("x"), {}, {}), std::nullopt);
}

TEST(Dialogs, TheResponderIsRemovedWithTheScript) {
    {
        test::ScriptedDialogs outer;
        {
            test::ScriptedDialogs inner;
            inner.confirmNext();
            EXPECT_TRUE(Dialogs::confirm(nullptr, {}, {}, {}, {}));
        }
        outer.confirmNext();
        EXPECT_TRUE(Dialogs::confirm(nullptr, {}, {}, {}, {}));
        EXPECT_EQ(outer.requests().size(), 1);
    }
    EXPECT_FALSE(static_cast<bool>(Dialogs::setResponder({})));
}

}  // namespace
}  // namespace tobrin

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "core/theme/app_theme.h"
#include "support/screenshot.h"

namespace tobrin {
namespace {

// Drives the real dialog from inside its own event loop: `act` runs on the modal dialog once it is up.
// A second timer closes any dialog still open, so the test can never hang.
void whenModal(const std::function<void(QWidget*)>& act) {
    QTimer::singleShot(50, qApp, [act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            act(modal);
        }
    });
    QTimer::singleShot(5000, qApp, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            modal->close();
        }
    });
}

QPushButton* buttonLabelled(QWidget* dialog, const QString& label) {
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == label) {
            return button;
        }
    }
    return nullptr;
}

TEST(Dialogs, WithoutAResponderTheRealDialogAsksAndAnswers) {
    for (const AppTheme* theme : {&AppTheme::light(), &AppTheme::dark()}) {
        QWidget screen;
        AppTheme::applyTo(&screen, *theme);
        screen.resize(480, 320);
        screen.show();
        whenModal([theme](QWidget* dialog) {
            test::saveScreenshot(dialog, theme->isDark() ? QStringLiteral("dialog_confirm_dark_ru")
                                                         : QStringLiteral("dialog_confirm_light_ru"));
            if (QPushButton* remove = buttonLabelled(dialog, QStringLiteral("Удалить"))) {
                remove->click();
            }
        });
        EXPECT_TRUE(Dialogs::confirm(&screen, QStringLiteral("Удалить черновик?"),
                                     QStringLiteral("Черновик и его фотографии будут удалены."),
                                     QStringLiteral("Удалить"), QStringLiteral("Отмена"), true));
    }
    QWidget screen;
    whenModal([](QWidget* dialog) { dialog->close(); });  // closed without a choice
    EXPECT_EQ(Dialogs::choose(&screen, QStringLiteral("?"), {}, {QStringLiteral("a"), QStringLiteral("b")}),
              std::nullopt);
    whenModal([](QWidget* dialog) {
        if (auto* field = dialog->findChild<QLineEdit*>()) {
            field->setText(QStringLiteral("Гидроцилиндр стрелы"));
        }
        if (QPushButton* ok = buttonLabelled(dialog, QStringLiteral("Сохранить"))) {
            ok->click();
        }
    });
    EXPECT_EQ(Dialogs::textInput(&screen, QStringLiteral("Свой вариант"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              QStringLiteral("Гидроцилиндр стрелы"));
}

}  // namespace
}  // namespace tobrin
