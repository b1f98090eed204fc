/*
 * Tests the form, list, dialog and document workflow widgets one at a time, without the
 * application or its router. Callbacks and signals append to local lists or counters, so a test
 * can tell a user's action from a value set by code, and navigation is checked as route strings.
 * Only the tests of the loader and the save bar need a database; they share one document
 * repository and a manual clock. Dialogs are answered by a script that must be queued before the
 * call that opens them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "core/l10n/app_localizations.h"
#include "core/widgets/status_chips.h"
#include "features/documents/data/document_repository.h"
#include "features/documents/presentation/document_workflow_controls.h"
#include "features/documents/presentation/list_card_parts.h"
#include "platform/dialogs/dialogs.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/form_text_field.h"
#include "platform/widgets/pill.h"
#include "support/scripted_dialogs.h"
#include "support/test_database.h"

using namespace tobrin;

TEST(FormTextField, ExactlyNLinesAndAnInlineMessage) {
    FormTextField single(QStringLiteral("ФИО"));
    EXPECT_NE(single.lineEdit(), nullptr);
    EXPECT_EQ(single.plainTextEdit(), nullptr);

    int changes = 0;
    FormTextField three(QStringLiteral("Комментарий"), 3);
    QObject::connect(&three, &FormTextField::textChanged, [&] { ++changes; });
    ASSERT_NE(three.plainTextEdit(), nullptr);
    // Comparing a field of four lines with one of three cancels out frame and margins, so the
    // difference must be exactly one line spacing. Equal minimum and maximum heights then show
    // that the field can't be stretched or squeezed.
    const int line = QFontMetrics(three.plainTextEdit()->font()).lineSpacing();
    FormTextField four(QStringLiteral("Заключение"), 4);
    EXPECT_EQ(four.plainTextEdit()->height() - three.plainTextEdit()->height(), line);
    EXPECT_EQ(three.plainTextEdit()->minimumHeight(), three.plainTextEdit()->maximumHeight());

    three.setText(QStringLiteral("a\nb"));
    three.setText(QStringLiteral("a\nb"));  // the same text is no change
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(three.text(), "a\nb");

    // isVisible() is true only when the parents are visible too, so without this the error label
    // would count as hidden even with a message set.
    three.show();
    auto* message = three.findChild<QLabel*>(QStringLiteral("fieldError"));
    ASSERT_NE(message, nullptr);
    EXPECT_FALSE(message->isVisible());
    three.setErrorText(QStringLiteral("Обязательное поле"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(three.errorText(), "Обязательное поле");
    // The error state is also kept as a property on the editor itself, and an empty error text has
    // to clear it together with the label.
    EXPECT_TRUE(three.plainTextEdit()->property("error").toBool());
    three.setErrorText({});
    EXPECT_FALSE(message->isVisible());
    EXPECT_FALSE(three.plainTextEdit()->property("error").toBool());
}

TEST(ChoiceList, APlaceholderWithoutSelectionAndChoicesOnlyFromTheUser) {
    ChoiceList list(QStringLiteral("Выберите запись"), QStringLiteral("Не выбрано"));
    QStringList chosen;
    QObject::connect(&list, &ChoiceList::chosen, [&](const QString& value) { chosen << value; });
    // The entries are pairs of label and value. "gone" matches neither c1 nor c2, so nothing is
    // selected and the placeholder is shown instead of a stale value.
    list.setEntries({{QStringLiteral("ООО Ромашка"), QStringLiteral("c1")},
                     {QStringLiteral("ИП Иванов"), QStringLiteral("c2")}},
                    QStringLiteral("gone"));
    EXPECT_EQ(list.currentValue(), std::nullopt);
    EXPECT_EQ(list.shownText(), "Не выбрано");
    // Setting the value from code changes the shown label but emits no signal; choose() stands for
    // the user and does emit. An unknown value such as c9 is refused: it returns false, emits
    // nothing and leaves c1 selected.
    list.setCurrentValue(QStringLiteral("c2"));
    EXPECT_EQ(list.shownText(), "ИП Иванов");
    EXPECT_TRUE(chosen.isEmpty());
    EXPECT_TRUE(list.choose(QStringLiteral("c1")));
    EXPECT_FALSE(list.choose(QStringLiteral("c9")));
    EXPECT_EQ(chosen, QStringList{QStringLiteral("c1")});
    EXPECT_EQ(list.currentValue(), "c1");
}

TEST(TechnicalDetailsDialog, CopyKeepsItOpenUntilClosed) {
    test::ScriptedDialogs dialogs;
    // Answer 0 copies and asks again, answer 1 closes. One call therefore uses up all three
    // answers: two copies, then the close, which makes three requests.
    dialogs.answerNext(0);
    dialogs.answerNext(0);
    dialogs.answerNext(1);
    int copies = 0;
    Dialogs::technicalDetails(nullptr, QStringLiteral("Ошибка сохранения"), QStringLiteral("boom\n\nreport"),
                              QStringLiteral("Скопировать"), QStringLiteral("Закрыть"),
                              [&](QWidget*) { ++copies; });
    EXPECT_EQ(copies, 2);
    ASSERT_EQ(dialogs.requests().size(), 3);
    EXPECT_EQ(dialogs.requests().at(0).message, "boom\n\nreport");
    // Dismissed without an answer: closed, nothing copied.
    Dialogs::technicalDetails(nullptr, {}, {}, {}, {}, [&](QWidget*) { ++copies; });
    EXPECT_EQ(copies, 2);
    EXPECT_EQ(dialogs.unscriptedCount(), 1);
}

TEST(WorkflowControls, NavBarRoutesAndTheBusyReviewButton) {
    const AppLocalizations en{QLocale(QLocale::English)};
    QStringList routes;
    // The neighbours come from the block order of the document type: photos lie between
    // repairObject and defects. The flag true adds "?from=preview" to both routes, so the origin
    // is carried from block to block.
    DocumentBlockNavBar photos(en, QStringLiteral("D"), DocumentType::defectReport, DocumentBlock::photos,
                               true, [&](const QString& route) { routes << route; });
    EXPECT_EQ(photos.backRoute(), "/documents/D/block/repairObject?from=preview");
    EXPECT_EQ(photos.nextRoute(), "/documents/D/defects?from=preview");
    // Signatures end the order for this type, so next leads back to the overview. A block outside
    // the order, like the work order customer below, has no neighbours and gets the overview on
    // both sides.
    DocumentBlockNavBar last(en, QStringLiteral("D"), DocumentType::defectReport, DocumentBlock::signatures,
                             false, [&](const QString& route) { routes << route; });
    EXPECT_EQ(last.nextRoute(), "/documents/D/edit");
    DocumentBlockNavBar unlisted(en, QStringLiteral("D"), DocumentType::workOrder,
                                 DocumentBlock::workOrderCustomer, false,
                                 [&](const QString& route) { routes << route; });
    EXPECT_EQ(unlisted.backRoute(), "/documents/D/edit");
    EXPECT_EQ(unlisted.nextRoute(), "/documents/D/edit");
    // The bar reports every press and does not navigate itself, so two clicks give two routes.
    QTest::mouseClick(photos.nextButton(), Qt::LeftButton);
    QTest::mouseClick(photos.nextButton(), Qt::LeftButton);
    EXPECT_EQ(routes.size(), 2);

    int presses = 0;
    DocumentReviewSaveButton button(en, [&] { ++presses; });
    EXPECT_EQ(button.text(), "Review and save");
    // While saving, the button is disabled as well as relabelled, and a disabled button ignores
    // clicks, so the callback can't start a second save.
    button.setSaving(true);
    EXPECT_EQ(button.text(), "Saving...");
    EXPECT_FALSE(button.isEnabled());
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 0);
    button.setSaving(false);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
}

TEST(ListCardParts, MenuEntriesFollowTheMovesAndDeleteIsLastAndDestructive) {
    const AppLocalizations en{QLocale(QLocale::English)};
    QStringList ran;
    // The callbacks are given in the order edit, photos, up, down, delete, and each records its
    // name, so `ran` shows exactly which one was called.
    const ListCardActionsMenu::Actions actions{[&] { ran << "edit"; }, [&] { ran << "photos"; },
                                               [&] { ran << "up"; }, [&] { ran << "down"; },
                                               [&] { ran << "delete"; }};
    // The two flags say whether the card can move up and down. A first card can only move down, so
    // "move up" is left out, not shown disabled; a single card has neither move.
    ListCardActionsMenu first(en, false, true, QStringLiteral("Defect photos"), actions);
    EXPECT_EQ(first.entries(), (QList<ListCardAction>{ListCardAction::edit, ListCardAction::photos,
                                                      ListCardAction::moveDown, ListCardAction::remove}));
    EXPECT_EQ(first.toolTip(), "Actions");
    QStringList labels;
    for (ListCardMenuRow* row : first.rows()) {
        labels << row->label();
    }
    EXPECT_EQ(labels, (QStringList{"Edit", "Defect photos", "Move down", "Delete"}));
    EXPECT_TRUE(first.rows().last()->isDestructive());
    EXPECT_NE(first.rows().last()->labelColor(), first.rows().first()->labelColor());

    ListCardActionsMenu single(en, false, false, QStringLiteral("Stage photos"), actions);
    EXPECT_EQ(single.entries(),
              (QList<ListCardAction>{ListCardAction::edit, ListCardAction::photos, ListCardAction::remove}));
    single.choose(ListCardAction::moveUp);  // not offered: nothing runs
    single.choose(ListCardAction::remove);
    EXPECT_EQ(ran, QStringList{"delete"});
}

TEST(ListCardParts, ALongPillLabelIsCutAtItsWidth) {
    ListCardPill pill(QStringLiteral("Гидравлическая система высокого давления и её уплотнения"),
                      WorkflowIcon::tag, false);
    // The pill is never laid out by a parent, so it gets its own size hint as its size before the
    // label is read. The hint stops at kMaxWidth, and a label that needs more ends in an ellipsis;
    // a short one keeps its full text and a narrower hint.
    pill.resize(pill.sizeHint());
    EXPECT_EQ(pill.sizeHint().width(), ListCardPill::kMaxWidth);
    EXPECT_TRUE(pill.shownLabel().endsWith(QChar(0x2026)));
    ListCardPill shortPill(QStringLiteral("Коррозия"), WorkflowIcon::tag, true);
    shortPill.resize(shortPill.sizeHint());
    EXPECT_LT(shortPill.sizeHint().width(), ListCardPill::kMaxWidth);
    EXPECT_EQ(shortPill.shownLabel(), "Коррозия");
}

TEST(WorkflowControls, TheLoaderShowsNothingForAMissingDocumentAndTheSaveBarKeepsAPdfCurrent) {
    const AppLocalizations en{QLocale(QLocale::English)};
    test::TestDatabase t;
    DocumentRepository documents(*t.database, t.paths, t.clock);
    // No document has this id, so the loader builds no bar and takes up no space.
    DocumentBlockNavBarLoader missing(en, documents, QStringLiteral("none"), DocumentBlock::defects, false);
    EXPECT_EQ(missing.bar(), nullptr);
    EXPECT_EQ(missing.size(), QSize(0, 0));

    const QString id = documents.create(DocumentType::defectReport, std::nullopt);
    DocumentBlockNavBarLoader loader(en, documents, id, DocumentBlock::defects, true);
    ASSERT_NE(loader.bar(), nullptr);
    EXPECT_EQ(loader.bar()->backRoute(), "/documents/" + id + "/photos?from=preview");

    // The status is written straight to the table, which puts the document in the PDF state
    // without producing a file. For such a document the bar's button reads "Save".
    t.connection()->execute(
        "UPDATE documents SET status = 'pdf_generated', pdf_generated_at = '2026-01-01T00:00:00.000' "
        "WHERE id = ?",
        {id});
    DocumentReviewSaveBar bar(en, documents, id);
    EXPECT_EQ(bar.button()->text(), "Save");
    // Moving the clock sets the save apart from the creation: updated_at must equal the new time
    // while the status stays pdf_generated. The columns are read right after save(), so it has to
    // finish before it returns.
    t.clock.advanceSeconds(10);
    bar.save();
    EXPECT_EQ(t.connection()->queryValue("SELECT status FROM documents WHERE id = ?", {id}).toText(),
              "pdf_generated");
    EXPECT_EQ(t.connection()->queryValue("SELECT updated_at FROM documents WHERE id = ?", {id}).toText(),
              t.clock.now().toIsoString());

    // A failed save enables the button again.
    t.connection()->execute(
        "CREATE TRIGGER fail BEFORE UPDATE ON documents BEGIN SELECT RAISE(ABORT, 'x'); END");
    QWidget window;
    // The window owns this bar and deletes it at the end of the test.
    auto* failing = new DocumentReviewSaveBar(en, documents, id, &window);
    failing->save();
    EXPECT_TRUE(failing->button()->isEnabled());
    EXPECT_EQ(failing->button()->text(), "Save");
}

TEST(AgreementChip, TheAgreementBlocksAnswersReadAsItsLabels) {
    QWidget window;
    // The chip receives only the stored value and a parent, so its language has to come from the
    // window; the texts are installed before the first chip is built.
    AppLocalizations::installOn(&window, std::make_shared<AppLocalizations>(QLocale(QLocale::English)));
    struct Case {
        const char* stored;
        const char* shown;
    };
    // Known values get a translated label. One that isn't known, like "something", is shown as
    // stored, so unexpected data stays readable.
    for (const Case& c : {Case{"agreed", "Agreed"}, Case{"disagreed", "Disagreed"},
                          Case{"pending", "Pending approval"}, Case{"something", "something"}}) {
        auto* chip = new AgreementStatusChip(QString::fromUtf8(c.stored), &window);
        EXPECT_EQ(chip->pill()->text(), QString::fromUtf8(c.shown)) << c.stored;
    }
}
