// Open content screens (defects, stages, photos, signatures) and rows written here from elsewhere (a pull,
// a peer exchange): the rows are written straight into this device's database, as a pull writes them, and
// the local data revision is bumped, as the pull does after it. Lists show the new rows where the user
// was, editors keep what was typed, take the rest and say so, and nothing brings back a deleted row.

#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>

#include "content_app.h"
#include "core/widgets/app_list_card.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/inspection_stage_edit_screen.h"
#include "features/documents/presentation/content/inspection_stages_list_screen.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "features/sync/application/local_data_revision.h"
#include "workflow_screens/follow_changes.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;
using test::pulled;
using test::typeInto;

namespace {


// A defect or a stage: how the test writes one "elsewhere" and reads the texts a list shows.
struct ItemKind {
    // Goes into SCOPED_TRACE, so a failed check inside a loop over both kinds tells which one it
    // was on.
    const char* name;
    // The path piece between the document id and the item id in a route, as in
    // "/documents/<id>/stages/<item>/edit". It is not the table name: stages live in
    // inspection_stages, so the SQL further down picks its table separately.
    const char* segment;
    // Without an id this adds a row and returns the new row's id; with an id it writes over that
    // row, which is how a change made elsewhere is imitated.
    std::function<QString(test::ContentApp&, const QString& documentId, const QString& text,
                          const std::optional<QString>& id)>
        save;
    // Deletes one row together with its photos and leaves the document in place, unlike
    // documents().remove().
    std::function<void(test::ContentApp&, const QString& documentId, const QString& id)> remove;
    // Reads the texts from the cards on screen, not from the database, so it shows what the list
    // has really picked up. The widget must be the list screen of the same kind, because the cast
    // inside is unchecked.
    std::function<QStringList(QWidget* list)> texts;
};

const ItemKind kDefects{
    "defects", "defects",
    [](test::ContentApp& running, const QString& documentId, const QString& text,
       const std::optional<QString>& id) {
        // Just the description carries a value. The five empty arguments are passed on a rewrite
        // too, so this helper suits tests that look at the text alone; the editor test calls the
        // repository itself to set comment and severity.
        return running.repos().defects().save(documentId, text, {}, {}, {}, {}, {}, id);
    },
    [](test::ContentApp& running, const QString& documentId, const QString& id) {
        running.repos().defects().removeWithPhotos(documentId, id, running.repos().photos());
    },
    [](QWidget* list) {
        QStringList texts;
        for (DefectCard* card : static_cast<DefectsListScreen*>(list)->cards()) {
            texts << card->defect().description;
        }
        return texts;
    }};

// The same operations for stages, where the title plays the part that the description plays for
// defects.
const ItemKind kStages{
    "stages", "stages",
    [](test::ContentApp& running, const QString& documentId, const QString& text,
       const std::optional<QString>& id) {
        // After the title come the comment and the conclusion, both left empty here, and then the
        // id.
        return running.repos().inspectionStages().save(documentId, text, {}, {}, id);
    },
    [](test::ContentApp& running, const QString& documentId, const QString& id) {
        running.repos().inspectionStages().removeWithPhotos(documentId, id, running.repos().photos());
    },
    [](QWidget* list) {
        QStringList texts;
        for (StageCard* card : static_cast<InspectionStagesListScreen*>(list)->cards()) {
            texts << card->stage().title;
        }
        return texts;
    }};

}  // namespace

// Eight items are shown and the list is scrolled. Then one is rewritten, a ninth is added, and the
// list must show both without moving. Deleting the document afterwards must turn the same open
// page into its not-found state.
TEST(ContentFollowsChanges, ListsShowChangedItemsWhereTheUserWasAndThenTheDeletion) {
    for (const ItemKind* kind : {&kDefects, &kStages}) {
        SCOPED_TRACE(kind->name);
        // The window is low on purpose: eight cards have to overflow 420 pixels by more than 120,
        // or there would be no scroll position to keep. A new application for each kind also keeps
        // the rows of one pass out of the next.
        test::ContentApp running(900, 420);
        const QString id = running.newDocument();
        QStringList ids;
        for (int i = 1; i <= 8; ++i) {
            ids << kind->save(running, id, QString("Пункт %1").arg(i), std::nullopt);
        }
        // ContentListPage is the common base of both list screens, so one call serves either kind;
        // the kind's own texts() casts down to the concrete screen.
        auto* list = test::openScreen<ContentListPage>(
            running, "/documents/" + id + "/" + kind->segment, [](ContentListPage* s) { return s->isLoaded(); });
        ASSERT_NE(list, nullptr);
        QScrollBar* bar = list->scrollArea()->verticalScrollBar();
        // The scroll range is known only after layout, and QScrollBar clamps setValue to its
        // maximum. Setting 120 before the range has grown would leave a smaller value and fail the
        // later comparison.
        ASSERT_TRUE(test::waitUntil([&] { return bar->maximum() > 120; }));
        bar->setValue(120);
        // Taken before the rows are written, so the wait below can tell a new load from the one
        // that opened the page. Without it the cards might be read while they still show the old
        // rows.
        const int loads = list->loads();

        // ids[1] is the second of the eight, so the new text must turn up at index 1: a rewritten
        // row keeps its place. The ninth item goes to the end, index 8 of 9.
        kind->save(running, id, "Изменено там", ids[1]);
        kind->save(running, id, "Пункт 9", std::nullopt);
        // Comes after both writes, so the load it sets off finds the changed row and the new one
        // together.
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return list->loads() > loads; }));
        const QStringList texts = kind->texts(list);
        ASSERT_EQ(texts.size(), 9);
        EXPECT_EQ(texts[1], "Изменено там");
        EXPECT_EQ(texts[8], "Пункт 9");
        // A list rebuilt from the top would stand at 0 here.
        EXPECT_EQ(list->scrollArea()->verticalScrollBar()->value(), 120);

        // This time the whole document goes, not one item, so the list has nothing left to belong
        // to and must say so rather than show an empty page.
        running.documents().remove(id);
        pulled(running);
        EXPECT_TRUE(test::waitUntil([&] { return list->isNotFound(); }));
    }
}

// The stored row changes in description, comment and severity while the editor is open. Fields the
// user has not touched take the new values, a typed field keeps its text, and the notice differs
// between the two outcomes. Saving afterwards must not put the old values back.
TEST(ContentFollowsChanges, TheDefectEditorKeepsTypedTextTakesTheOtherFieldsAndSaysSo) {
    struct Case {
        const char* name;
        // Null means nothing is typed, which is the case where the description is replaced as
        // well.
        const char* typed;
        const char* description;
        const QString* notice;
    };
    // Typing lands after the loaded text: "Трещина" plus " у крепления" gives "Трещина у
    // крепления", and the "Трещина рамы" written elsewhere is then not taken. Untouched, the same
    // field ends as "Трещина рамы".
    const Case cases[] = {
        {"untouched", nullptr, "Трещина рамы", &test::kChangedElsewhere},
        {"typed", " у крепления", "Трещина у крепления", &test::kChangedElsewhereKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ContentApp running;
        const QString id = running.newDocument();
        // With no id at the end this creates the row. The fourth argument is the comment and the
        // seventh the severity, the two fields followed below.
        const QString defect =
            running.repos().defects().save(id, "Трещина", QString("Рама"), QString("Старый"), {}, {}, QString("low"));
        auto* editor =
            test::openScreen<DefectEditScreen>(running, "/documents/" + id + "/defects/" + defect + "/edit",
                                               [](DefectEditScreen* s) { return s->isLoaded(); });
        ASSERT_NE(editor, nullptr);
        // Typing has to come before the outside write, since the editor must already hold unsaved
        // text when the change arrives.
        if (c.typed != nullptr) {
            typeInto(editor->field("description"), QString::fromUtf8(c.typed));
        }

        // The trailing id makes this a rewrite of the open row. "Рама" is passed again unchanged,
        // while description, comment and severity all differ from what the editor loaded.
        running.repos().defects().save(id, "Трещина рамы", QString("Рама"), QString("Новый"), {}, {},
                                       QString("critical"), defect);
        pulled(running);
        // The notice marks that the editor has taken in the change, so the fields are checked
        // after this wait and not before. On failure the notice actually shown is printed.
        ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == *c.notice; }))
            << editor->changeNotice().toStdString();
        EXPECT_EQ(editor->field("description")->text(), QString::fromUtf8(c.description));
        EXPECT_EQ(editor->field("comment")->text(), "Новый");
        EXPECT_EQ(editor->severityChoice()->currentValue(), "critical");
        EXPECT_TRUE(test::waitUntil([&] { return running.snackText() == *c.notice; }));

        // Saving writes the merged form. An editor that had changed only its display, or still
        // held the loaded values, would store "Старый" and "low" over the newer ones, so the row
        // is read back from the repository.
        editor->save();
        const auto saved = running.repos().defects().byId(defect);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->description, QString::fromUtf8(c.description));
        EXPECT_EQ(saved->comment, "Новый");
        EXPECT_EQ(saved->severity, "critical");
    }
}

// The same rule for the stage editor, with the title as the typed field. The comment is empty when
// the editor opens, so this also covers a field that gains its first value from elsewhere.
TEST(ContentFollowsChanges, TheStageEditorKeepsTypedTextAndTakesTheOtherFields) {
    struct Case {
        const char* name;
        const char* typed;
        const char* title;
        const QString* notice;
    };
    // "Разборка" plus " и мойка" stays "Разборка и мойка" although "Разборка узла" was written
    // elsewhere in the meantime.
    const Case cases[] = {
        {"untouched", nullptr, "Разборка узла", &test::kChangedElsewhere},
        {"typed", " и мойка", "Разборка и мойка", &test::kChangedElsewhereKept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ContentApp running;
        const QString id = running.newDocument();
        const QString stage = running.repos().inspectionStages().save(id, "Разборка", {}, QString("Было"));
        auto* editor = test::openScreen<InspectionStageEditScreen>(
            running, "/documents/" + id + "/stages/" + stage + "/edit",
            [](InspectionStageEditScreen* s) { return s->isLoaded(); });
        ASSERT_NE(editor, nullptr);
        if (c.typed != nullptr) {
            typeInto(editor->field("title"), QString::fromUtf8(c.typed));
        }

        // Title, comment and conclusion are all written in one save, so in the typed case a single
        // change has one field to keep and two to take.
        running.repos().inspectionStages().save(id, "Разборка узла", QString("Замечание"), QString("Стало"), stage);
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == *c.notice; }))
            << editor->changeNotice().toStdString();
        EXPECT_EQ(editor->field("title")->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(editor->field("comment")->text(), "Замечание");
        EXPECT_EQ(editor->field("conclusion")->text(), "Стало");

        // After the merge the conclusion must be stored as "Стало"; "Было" here would mean the
        // editor wrote back what it had loaded.
        editor->save();
        const auto saved = running.repos().inspectionStages().byId(stage);
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->title, QString::fromUtf8(c.title));
        EXPECT_EQ(saved->conclusion, "Стало");
    }
}

// Runs both editors through two deletions, of the row alone and of its document. The typed text
// must stay in the field, Save must keep the page open and repeat the notice, and the row must not
// come back to life.
TEST(ContentFollowsChanges, AnEditorWhoseRowOrDocumentWasDeletedSaysSoAndBringsNothingBack) {
    struct Case {
        const ItemKind* kind;
        bool wholeDocument;
        const QString* notice;
    };
    // Each kind appears twice because the wording depends on what was deleted: the entry has one
    // notice, the document another.
    const Case cases[] = {{&kDefects, false, &test::kEntryDeletedElsewhere},
                          {&kDefects, true, &test::kDocumentDeletedElsewhere},
                          {&kStages, false, &test::kEntryDeletedElsewhere},
                          {&kStages, true, &test::kDocumentDeletedElsewhere}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind->name) + (c.wholeDocument ? " document" : " row"));
        test::ContentApp running;
        const QString id = running.newDocument();
        const QString item = c.kind->save(running, id, "Исходный", std::nullopt);
        const QString location = "/documents/" + id + "/" + c.kind->segment + "/" + item + "/edit";
        // The two editors are reached here through their own types, so the page, its field, notice
        // and save are put into common variables and the checks below are written once. The
        // lambdas hold plain pointers, which are good only while the page stays open.
        QWidget* editor = nullptr;
        std::function<QString()> notice;
        std::function<void()> save;
        FormTextField* field = nullptr;
        if (c.kind == &kDefects) {
            auto* defect = test::openScreen<DefectEditScreen>(running, location,
                                                              [](DefectEditScreen* s) { return s->isLoaded(); });
            ASSERT_NE(defect, nullptr);
            editor = defect;
            field = defect->field("description");
            notice = [defect] { return defect->changeNotice(); };
            save = [defect] { defect->save(); };
        } else {
            auto* stage = test::openScreen<InspectionStageEditScreen>(
                running, location, [](InspectionStageEditScreen* s) { return s->isLoaded(); });
            ASSERT_NE(stage, nullptr);
            editor = stage;
            field = stage->field("title");
            notice = [stage] { return stage->changeNotice(); };
            save = [stage] { stage->save(); };
        }
        // Unsaved text gives Save something to store; this is the situation in which a deleted row
        // could be written anew.
        typeInto(field, " и дописанный");

        if (c.wholeDocument) {
            running.documents().remove(id);
        } else {
            c.kind->remove(running, id, item);
        }
        pulled(running);
        ASSERT_TRUE(test::waitUntil([&] { return notice() == *c.notice; })) << notice().toStdString();
        EXPECT_EQ(field->text(), "Исходный и дописанный");  // still there to be copied
        save();  // stays, and says it again
        EXPECT_EQ(running.page(), editor);
        EXPECT_EQ(running.snackText(), *c.notice);
        // Counts live rows with this id, those whose deleted_at is NULL. A Save that stored the
        // form under the old id would make it 1. Zero is expected after the document's deletion
        // too, so its items must not stay live.
        EXPECT_EQ(running.count(QString("SELECT COUNT(*) FROM %1 WHERE id = ? AND deleted_at IS NULL")
                                    .arg(c.kind == &kDefects ? "defects" : "inspection_stages"),
                                {item}),
                  0);
    }
}

// Photos and the general comment of a group are followed separately: first both arrive from
// elsewhere into an untouched group, then a second comment arrives after typing and must not
// replace what was typed.
TEST(ContentFollowsChanges, APhotoGroupShowsPhotosAndACommentFromElsewhere) {
    test::ContentApp running;
    const QString id = running.newDocument();
    // The section, its data and its comment field are all waited for, because the test uses each
    // of them straight away.
    auto* screen = test::openScreen<PhotoGroupScreen>(running, "/documents/" + id + "/photos", [](PhotoGroupScreen* s) {
        return s->section() != nullptr && s->section()->isLoaded() && s->section()->commentField() != nullptr;
    });
    ASSERT_NE(screen, nullptr);
    PhotoGroupSection* section = screen->section();
    ASSERT_TRUE(section->photos().isEmpty());

    // Passing neither a defect nor a stage ties the photo to the document itself, the group that
    // this screen shows.
    running.addPhoto(id);
    running.documents().autosave(id, {{"general_photo_comment", QString("Снято на другом устройстве")}});
    pulled(running);
    // On failure the message prints the stored photo count, the error-log count, the photos shown,
    // and whether the screen still has the same section. That separates a photo that was not
    // stored from one that was not displayed.
    ASSERT_TRUE(test::waitUntil([&] { return section->photos().size() == 1; }))
        << running.repos().photos().list(id).size() << " " << running.errorLogs() << " " << section->photos().size()
        << " " << (screen->section() == section);
    ASSERT_TRUE(test::waitUntil([&] { return section->changeNotice() == test::kChangedElsewhere; }));
    EXPECT_EQ(section->commentField()->text(), "Снято на другом устройстве");

    // A comment typed here stays, and is written over the other device's on leaving.
    typeInto(section->commentField(), ", и здесь");
    running.documents().autosave(id, {{"general_photo_comment", QString("Ещё раз оттуда")}});
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return section->changeNotice() == test::kChangedElsewhereKept; }));
    EXPECT_EQ(section->commentField()->text(), "Снято на другом устройстве, и здесь");
    // Leaving the screen is what stores the typed comment; no save is called. The column is read
    // right after go() without a wait, so the write has to be finished by the time navigation
    // returns.
    running.router().go("/documents/" + id + "/edit");
    EXPECT_EQ(running.column(id, "general_photo_comment").toText(), "Снято на другом устройстве, и здесь");
}

// One signature is renamed from elsewhere twice: first with the list open, then with its editor
// open and a name being typed.
TEST(ContentFollowsChanges, SignaturesFollowNamesFromElsewhereInTheListAndTheEditor) {
    test::ContentApp running;
    const QString id = running.newDocument();
    auto* list = test::openScreen<SignaturesListScreen>(running, "/documents/" + id + "/signatures",
                                                        [](SignaturesListScreen* s) { return s->isLoaded(); });
    ASSERT_NE(list, nullptr);
    // The test adds no signature itself; a newly created document has to bring at least one.
    ASSERT_FALSE(list->signatures().isEmpty());
    // A copy, not a reference, since the list reloads below and the id and type are still needed
    // after that.
    Signature first = list->signatures().first();
    const int loads = list->loads();

    // The request is filled once and reused for the second write, where just the name and position
    // change; id and type stay, so both saves hit the same signature.
    SignatureRepository::SaveRequest request;
    request.documentId = id;
    request.id = first.id;
    request.personName = "Иванов И. И.";
    request.personPosition = QString("Мастер");
    request.signatureType = first.signatureType;
    running.repos().signatures().save(request);
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return list->loads() > loads; }));
    ASSERT_FALSE(list->cards().isEmpty());
    EXPECT_EQ(list->cards().first()->titleLabel()->fullText(), "Иванов И. И.");

    // The editor: the typed name stays, the position changed elsewhere is taken.
    auto* editor = test::openScreen<SignatureEditScreen>(
        running, "/documents/" + id + "/signatures/" + first.id + "/edit",
        [](SignatureEditScreen* s) { return s->isLoaded(); });
    ASSERT_NE(editor, nullptr);
    // The editor was opened after the first write, so it holds "Иванов И. И." and the typing
    // follows that name.
    typeInto(editor->nameField(), " мл.");
    request.personName = "Петров П. П.";
    request.personPosition = QString("Начальник участка");
    running.repos().signatures().save(request);
    pulled(running);
    ASSERT_TRUE(test::waitUntil([&] { return editor->changeNotice() == test::kChangedElsewhereKept; }))
        << editor->changeNotice().toStdString();
    // The expected text has a capital "Мл." although "мл." was typed: the name field capitalises
    // the word. "Петров П. П." does not appear, because the typed name is kept.
    EXPECT_EQ(editor->nameField()->text(), "Иванов И. И. Мл.");
    EXPECT_EQ(editor->positionField()->text(), "Начальник участка");
}
