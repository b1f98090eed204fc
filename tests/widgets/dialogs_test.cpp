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
    EXPECT_EQ(Dialogs::choose(&screen, QStringLiteral("Не заполнены рекомендуемые данные"), {},
                              {QStringLiteral("Отмена"), QStringLiteral("Перейти"), QStringLiteral("Продолжить")}),
              2);
    EXPECT_EQ(Dialogs::textInput(&screen, QStringLiteral("Категория"), QStringLiteral("Название"), {},
                                 QStringLiteral("Сохранить"), QStringLiteral("Отмена")),
              QStringLiteral("Новая категория"));
    EXPECT_EQ(Dialogs::openFiles(&screen, QStringLiteral("Фото"), QStringLiteral("*.jpg")).size(), 2);
    ASSERT_EQ(dialogs.requests().size(), 5);
    EXPECT_EQ(dialogs.requests()[0].kind, DialogRequest::Kind::confirm);
    EXPECT_EQ(dialogs.requests()[0].title, QStringLiteral("Удалить черновик?"));
    EXPECT_EQ(dialogs.requests()[0].actions, (QStringList{QStringLiteral("Отмена"), QStringLiteral("Удалить")}));
    EXPECT_EQ(dialogs.requests()[2].actions.size(), 3);
    EXPECT_EQ(dialogs.unscriptedCount(), 0);
}

TEST(Dialogs, AnUnscriptedOrMismatchedAnswerIsADismissal) {
    test::ScriptedDialogs dialogs;
    EXPECT_FALSE(Dialogs::confirm(nullptr, QStringLiteral("?"), {}, QStringLiteral("Да"), QStringLiteral("Нет")));
    EXPECT_EQ(Dialogs::openFile(nullptr, QStringLiteral("Excel"), QStringLiteral("*.xlsx")), std::nullopt);
    EXPECT_EQ(dialogs.unscriptedCount(), 2);
    dialogs.answerNext(7);  // no such action
    EXPECT_EQ(Dialogs::choose(nullptr, QStringLiteral("?"), {}, {QStringLiteral("a"), QStringLiteral("b")}), std::nullopt);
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
