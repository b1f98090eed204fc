/*
 * Runs a table of navigation cases, each against its own app: a page is opened over another, data
 * is changed on the upper one, and the lower one must end up showing that change. A case supplies
 * its two routes and the callbacks that prepare, wait, act and check, while the loop at the end of
 * the test runs them in a fixed order. The callbacks share the current document's id through a
 * file-level variable, because setup returns routes only. The checks poll the page that is on
 * screen after the return, and several compare it with what the database holds.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QToolButton>

#include "content_app.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/directories/presentation/directory_edit_screen.h"
#include "features/directories/presentation/directory_list_model.h"
#include "features/directories/presentation/directory_list_screen.h"
#include "features/documents/data/directory_repository.h"
#include "features/documents/presentation/content/content_cards.h"
#include "features/documents/presentation/content/defect_edit_screen.h"
#include "features/documents/presentation/content/defects_list_screen.h"
#include "features/documents/presentation/content/photo_grid.h"
#include "features/documents/presentation/content/photo_group_section.h"
#include "features/documents/presentation/content/photo_viewer_screen.h"
#include "features/documents/presentation/document_block_edit_screen.h"
#include "features/documents/presentation/document_block_presentation.h"
#include "features/documents/presentation/document_edit_screen.h"
#include "features/documents/presentation/documents_history_screen.h"
#include "features/documents/presentation/draft_preview_screen.h"
#include "features/documents/presentation/widgets/directory_picker.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

namespace {

// A page opened over another changes data and returns: the page it returns to shows the change.
struct ReturnCase {
    // Passed to SCOPED_TRACE, so a failing assertion in the shared loop tells which case it came
    // from.
    const char* name;
    // Prepares the data; gives the page below and the page opened over it (as a tap opens it).
    std::function<QPair<QString, QString>(test::ContentApp&, test::ScriptedDialogs&)> setup;
    // Whether the page opened over it has loaded.
    std::function<bool(QWidget*)> ready;
    // What the user does on it.
    std::function<void(test::ContentApp&, test::ScriptedDialogs&, QWidget*)> act;
    // Whether the page returned to shows the change (checked until it does, within a bound).
    std::function<bool(test::ContentApp&, QWidget*)> shows;
};

// Gives the files of the tiles on screen, or a marker set while the page is another one or still
// loading. An empty set there would look like a loaded group without photos. The marker set has
// size 1, so a size check alone would accept it after a deletion; callers must also compare with
// the stored files.
QSet<QString> shownPhotoFiles(QWidget* page) {
    auto* group = qobject_cast<PhotoGroupScreen*>(page);
    if (group == nullptr || group->section() == nullptr || !group->section()->isLoaded()) {
        return {QStringLiteral("not loaded")};
    }
    QSet<QString> files;
    for (int i = 0; i < group->section()->grid()->count(); ++i) {
        files.insert(group->section()->grid()->tileFile(i));
    }
    return files;
}

// The expected side of the comparison, read from the repository and not from the page. A photo
// without a path is counted as an empty string, so it makes the sets differ instead of dropping
// out unnoticed.
QSet<QString> storedPhotoFiles(test::ContentApp& running, const QString& documentId) {
    QSet<QString> files;
    for (const DocumentPhoto& photo : running.repos().photos().list(documentId)) {
        files.insert(photo.originalPath.value_or(QString()));
    }
    return files;
}

// Id of the running case's document, written by its setup and read later by its checks. The cases
// run one after another, so each setup simply overwrites it. A case that makes no document, such
// as the client directory one, must not read it, since it would still hold the previous case's id.
QString documentId;

// The viewer is opened on the first photo. The second is there so that the group still has a tile
// after the first is deleted, which tells a refreshed group from an empty one.
QPair<QString, QString> twoPhotos(test::ContentApp& running) {
    documentId = running.newDocument(DocumentType::inspectionAct);
    const QString first = running.addPhoto(documentId, std::nullopt, std::nullopt, "a.jpg");
    running.addPhoto(documentId, std::nullopt, std::nullopt, "b.jpg");
    return {"/documents/" + documentId + "/photos", "/documents/" + documentId + "/photos/" + first};
}

// The cast gives null while a different page is on screen, so the wait goes on until the viewer
// itself is there and loaded. That is why the act callbacks can cast the same page without a null
// check.
bool viewerReady(QWidget* page) {
    auto* viewer = qobject_cast<PhotoViewerScreen*>(page);
    return viewer != nullptr && viewer->isLoaded();
}

bool directoryEditorReady(QWidget* page) {
    auto* editor = qobject_cast<DirectoryEditScreen*>(page);
    return editor != nullptr && editor->isLoaded();
}

// The client block of a new defect report, with the directory editor opened from its picker over it.
QPair<QString, QString> clientBlockWithEditor(test::ContentApp& running, bool existing) {
    documentId = running.newDocument(DocumentType::defectReport);
    // A second client that is never chosen. It makes the picker end with two rows in both
    // variants: this one plus the client created in the editor, or this one plus the client that
    // gets renamed.
    running.repos().directories().save("clients", {{"name", QString("ООО Старый клиент")}});
    const QString clientId =
        existing ? running.repos().directories().save("clients", {{"name", QString("ООО Прежнее имя")}})
                 : QString();
    if (existing) {
        // The document must refer to the client before the block is opened. The rename then leaves
        // the id as it was and changes the name alone.
        running.documents().autosave(documentId, {{"client_id", clientId}});
    }
    return {
        "/documents/" + documentId + "/block/client",
        DocumentBlockEditScreen::directoryRoute("clients", existing ? std::optional(clientId) : std::nullopt,
                                                documentId, DocumentBlock::client, false, std::nullopt)};
}

// The client block's picker shows `name` as the chosen row, the block holding the row's id.
bool clientChosen(test::ContentApp& running, QWidget* page, const QString& name) {
    // Checked anew on every poll, so a page that is still loading counts as not yet rather than as
    // a failure.
    auto* editor = qobject_cast<DocumentBlockEditScreen*>(page);
    if (editor == nullptr || !editor->isLoaded()) {
        return false;
    }
    auto* picker = editor->findChild<DirectoryPicker*>("directoryPicker");
    // Read from the document's row, so a choice that is visible in the picker but was not written
    // to the document does not pass.
    const SqlValue stored = running.column(documentId, "client_id");
    // The null test comes before the id comparisons, so that a document without a client cannot
    // match a picker without a selection. After that the name, the block's id and the picker's id
    // must all agree with the stored one.
    return picker != nullptr && !picker->isLoading() && picker->rows().size() == 2 && !stored.isNull() &&
           picker->shownText() == name && editor->selectedRecordId() == stored.toText() &&
           picker->currentId() == stored.toText();
}

}  // namespace

TEST(ReturnShowsChange, EveryPageReturnedToAfterAChangeShowsTheChange) {
    const QList<ReturnCase> cases = {
        {"photo deleted in the viewer, back to its group",
         [](test::ContentApp& running, test::ScriptedDialogs&) { return twoPhotos(running); }, viewerReady,
         [](test::ContentApp&, test::ScriptedDialogs& dialogs, QWidget* page) {
             // The answer is scripted before the call that needs it, as nobody is there to click
             // once the question is asked.
             dialogs.confirmNext();
             qobject_cast<PhotoViewerScreen*>(page)->deletePhoto();
         },
         [](test::ContentApp& running, QWidget* page) {
             // Two photos less one leaves one. The size guards against a group and a repository
             // that agree because nothing was deleted.
             return shownPhotoFiles(page) == storedPhotoFiles(running, documentId) &&
                    shownPhotoFiles(page).size() == 1;
         }},
        {"photo replaced in the viewer, back to its group",
         [](test::ContentApp& running, test::ScriptedDialogs&) { return twoPhotos(running); }, viewerReady,
         [](test::ContentApp& running, test::ScriptedDialogs& dialogs, QWidget* page) {
             // Both the picked file and the dialog answer have to be in place before the
             // replacement starts.
             running.panelAnswers({running.picture("new.jpg", 640, 480)});
             dialogs.answerNext(1);
             qobject_cast<PhotoViewerScreen*>(page)->replacePhoto();
         },
         [](test::ContentApp& running, QWidget* page) {
             // The count is two before and after a replacement, so it cannot reveal a stale tile;
             // the match with the stored paths has to do that.
             return shownPhotoFiles(page) == storedPhotoFiles(running, documentId) &&
                    shownPhotoFiles(page).size() == 2;
         }},
        {"defect saved, back to the defect list",
         [](test::ContentApp& running, test::ScriptedDialogs&) {
             documentId = running.newDocument(DocumentType::defectReport);
             return QPair<QString, QString>("/documents/" + documentId + "/defects",
                                            "/documents/" + documentId + "/defects/new");
         },
         [](QWidget* page) {
             auto* editor = qobject_cast<DefectEditScreen*>(page);
             return editor != nullptr && editor->isLoaded();
         },
         [](test::ContentApp&, test::ScriptedDialogs&, QWidget* page) {
             auto* editor = qobject_cast<DefectEditScreen*>(page);
             editor->field("description")->setText("Трещина корпуса");
             editor->save();
         },
         [](test::ContentApp&, QWidget* page) {
             // The setup saves no defects, so a single card can only be the one just saved.
             auto* list = qobject_cast<DefectsListScreen*>(page);
             return list != nullptr && list->isLoaded() && list->findChildren<DefectCard*>().size() == 1;
         }},
        {"client saved, back to the client directory",
         [](test::ContentApp&, test::ScriptedDialogs&) {
             return QPair<QString, QString>("/directory/clients", "/directory/clients/new");
         },
         [](QWidget* page) {
             auto* editor = qobject_cast<DirectoryEditScreen*>(page);
             return editor != nullptr && editor->isLoaded();
         },
         [](test::ContentApp&, test::ScriptedDialogs&, QWidget* page) {
             auto* editor = qobject_cast<DirectoryEditScreen*>(page);
             editor->textField("name")->setText("ООО Новый клиент");
             editor->save();
         },
         [](test::ContentApp&, QWidget* page) {
             auto* list = qobject_cast<DirectoryListScreen*>(page);
             return list != nullptr && list->isLoaded() && list->model()->visibleIds().size() == 1;
         }},
        {"block edited from the preview, back to the preview",
         [](test::ContentApp& running, test::ScriptedDialogs&) {
             documentId = running.newDocument(DocumentType::defectReport);
             return QPair<QString, QString>("/documents/" + documentId + "/preview",
                                            documentBlockRoute(documentId, DocumentBlock::conclusion, true));
         },
         [](QWidget* page) {
             auto* editor = qobject_cast<DocumentBlockEditScreen*>(page);
             // The field is waited for as well, because the next step uses it without a null
             // check.
             return editor != nullptr && editor->isLoaded() && editor->field("conclusion") != nullptr;
         },
         [](test::ContentApp&, test::ScriptedDialogs&, QWidget* page) {
             // Typed, then Back at once: the debounce has not written it yet.
             auto* editor = qobject_cast<DocumentBlockEditScreen*>(page);
             editor->field("conclusion")->setText("Годен к эксплуатации");
             QTest::mouseClick(editor->appBar()->backButton(), Qt::LeftButton);
         },
         [](test::ContentApp&, QWidget* page) {
             // The text reaches the preview only if leaving the editor writes it and the preview
             // then reads the record again.
             auto* preview = qobject_cast<DraftPreviewScreen*>(page);
             return preview != nullptr && preview->isLoaded() &&
                    preview->state()->record.conclusion == QStringLiteral("Годен к эксплуатации");
         }},
        {"client created from the block's picker, back to the block",
         [](test::ContentApp& running, test::ScriptedDialogs&) {
             return clientBlockWithEditor(running, false);
         },
         directoryEditorReady,
         [](test::ContentApp&, test::ScriptedDialogs&, QWidget* page) {
             auto* editor = qobject_cast<DirectoryEditScreen*>(page);
             editor->textField("name")->setText("ООО Новый клиент");
             editor->save();
         },
         [](test::ContentApp& running, QWidget* page) {
             // This document starts without a client, so a stored id also shows that the new
             // client was chosen for it, not merely added to the directory.
             return clientChosen(running, page, "ООО Новый клиент");
         }},
        {"chosen client renamed from the block's picker, back to the block",
         [](test::ContentApp& running, test::ScriptedDialogs&) {
             return clientBlockWithEditor(running, true);
         },
         directoryEditorReady,
         [](test::ContentApp&, test::ScriptedDialogs&, QWidget* page) {
             auto* editor = qobject_cast<DirectoryEditScreen*>(page);
             editor->textField("name")->setText("ООО Новое имя");
             editor->save();
         },
         [](test::ContentApp& running, QWidget* page) {
             // The ids already matched before the rename, so here the shown name is what proves
             // the refresh.
             return clientChosen(running, page, "ООО Новое имя");
         }},
        {"document created based on another, back to the history",
         [](test::ContentApp& running, test::ScriptedDialogs&) {
             // An inspection act: the defect report made from it opens on the document overview.
             documentId = running.newDocument(DocumentType::inspectionAct);
             return QPair<QString, QString>("/documents/history",
                                            "/documents/" + documentId + "/preview?source=history");
         },
         [](QWidget* page) {
             auto* preview = qobject_cast<DraftPreviewScreen*>(page);
             return preview != nullptr && preview->isLoaded();
         },
         [](test::ContentApp& running, test::ScriptedDialogs&, QWidget* page) {
             qobject_cast<DraftPreviewScreen*>(page)->createDerived();
             // The new document opens over the preview; Back from it, then Back from the preview.
             ASSERT_TRUE(test::waitUntil([&] {
                 auto* overview = running.current<DocumentEditScreen>();
                 return overview != nullptr && overview->appBar() != nullptr;
             }));
             QTest::mouseClick(running.current<DocumentEditScreen>()->appBar()->backButton(), Qt::LeftButton);
             // The preview has to be the current page again before its Back button is looked up
             // and clicked.
             ASSERT_TRUE(test::waitUntil([&] { return running.current<DraftPreviewScreen>() != nullptr; }));
             QTest::mouseClick(running.current<DraftPreviewScreen>()->appBar()->backButton(), Qt::LeftButton);
         },
         [](test::ContentApp& running, QWidget* page) {
             auto* history = qobject_cast<DocumentsHistoryScreen*>(page);
             // The new document is found through its parent, as its id is not handed back to the
             // test. An empty id means that it does not exist yet.
             const QString created =
                 running.db()
                     ->queryValue("SELECT id FROM documents WHERE parent_document_id = ?", {documentId})
                     .toText();
             // Two rows are expected, the source act and the report made from it. The id check
             // makes sure that the second row is the new document.
             return history != nullptr && history->isLoaded() && !created.isEmpty() &&
                    history->model()->rowCount() == 2 && history->model()->containsId(created);
         }},
    };
    for (const ReturnCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new app for each case, so the row counts in the checks do not include data from
        // earlier cases.
        test::ContentApp running;
        test::ScriptedDialogs dialogs;
        const auto [below, top] = c.setup(running, dialogs);
        running.router().go(below);
        // The page below has loaded before the user opens the other one.
        ASSERT_TRUE(test::waitUntil([&] { return BackgroundTask::pool()->activeThreadCount() == 0; }));
        // An idle pool means that the work is done, not that its results have arrived; this lets
        // the events queued for the main thread be handled.
        QCoreApplication::processEvents();
        running.router().push(top);
        ASSERT_TRUE(test::waitUntil([&] { return c.ready(running.page()); }));
        c.act(running, dialogs, running.page());
        // The act must close the upper page by itself, since the loop never pops it.
        ASSERT_TRUE(test::waitUntil([&] { return running.router().depth() == 1; }));
        EXPECT_EQ(running.router().currentLocation(), below);
        // The page is fetched again on each poll, so no pointer from before the return is used.
        // EXPECT lets the remaining cases run after a miss, while a failed ASSERT above ends the
        // whole test.
        EXPECT_TRUE(test::waitUntil([&] { return c.shows(running, running.page()); }, 5000));
    }
}
