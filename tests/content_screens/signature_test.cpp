/*
 * Drives the signatures list, the signer editor and the drawing pad inside a running application
 * and checks what reaches the signatures table and the stored image. Each test creates a document,
 * opens a screen by its route, then clicks cards or calls the screen's own methods and reads the
 * row back through the repository or SQL. The route is part of the contract: it names the
 * document, the signature and where the user came from. Answers for dialogs have to be queued
 * before the call that asks, and screen pointers are fetched again after a move to another page.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cmath>

#include "content_app.h"
#include "core/widgets/app_list_card.h"
#include "core/widgets/tobrin_app_bar.h"
#include "features/documents/presentation/content/signature_pad_screen.h"
#include "features/documents/presentation/content/signature_screens.h"
#include "platform/widgets/choice_list.h"
#include "platform/widgets/elided_label.h"
#include "platform/widgets/form_text_field.h"

using namespace tobrin;

namespace {

// The query is appended as it stands, so it must bring its own "?". A list that reports "not
// found" counts as ready too, so a missing document ends the wait as well as a loaded one. Callers
// check the result for null.
SignaturesListScreen* openList(test::WorkflowApp& running, const QString& id, const QString& query = {}) {
    return test::openScreen<SignaturesListScreen>(
        running, "/documents/" + id + "/signatures" + query,
        [](SignaturesListScreen* s) { return s->isLoaded() || s->isNotFound(); });
}

SignatureEditScreen* openEditor(test::WorkflowApp& running, const QString& location) {
    return test::openScreen<SignatureEditScreen>(running, location,
                                                 [](SignatureEditScreen* s) { return s->isLoaded(); });
}

// Gives the screen a fixed size and lets the pending events run, so that the layout can settle
// before a test draws. The strokes below use coordinates up to (200, 120), which have to fall
// inside the drawing area.
SignaturePadScreen* openPad(test::WorkflowApp& running, const QString& id, const QString& signature) {
    auto* pad = running.open<SignaturePadScreen>("/documents/" + id + "/signatures/" + signature + "/pad");
    if (pad != nullptr) {
        pad->resize(600, 500);
        QCoreApplication::processEvents();
    }
    return pad;
}

}  // namespace

TEST(SignatureList, ANewDefectReportListsExecutorThenCustomerNamedFromTheDocument) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    // The test saves no signature itself: the names and the position the cards show can come only
    // from these document fields.
    running.documents().autosave(id, {{"employee_name", QString("Петров П.П.")},
                                      {"employee_position", QString("Мастер")},
                                      {"responsible_person_name", QString("Сидоров С.С.")}});
    SignaturesListScreen* list = openList(running, id);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->cards().size(), 2);
    EXPECT_EQ(list->cards()[0]->titleLabel()->text(), "Петров П.П.");
    EXPECT_EQ(list->cards()[0]->subtitleLabel()->text(), "Компания · Мастер");
    EXPECT_EQ(list->cards()[1]->titleLabel()->text(), "Сидоров С.С.");
    EXPECT_EQ(list->cards()[1]->subtitleLabel()->text(), "Заказчик");
    // Slate is the accent of a party that has not signed; the pad test below expects the success
    // accent once an image is stored.
    EXPECT_EQ(list->cards()[0]->accent().main, AppColors::of(list).slate.main);

    // Deleting the executor: the reload shows the executor as the document names it, without a row and
    // without a delete button, until the user opens it.
    const QString executor = list->signatures()[0].id;
    // The answer is queued first because remove() asks during the call: the next check reads the
    // request without waiting.
    dialogs.confirmNext();
    list->remove(executor);
    EXPECT_EQ(dialogs.requests()[0].title, "Удалить запись?");
    ASSERT_TRUE(test::waitUntil([&] { return list->isLoaded(); }));
    ASSERT_EQ(list->cards().size(), 2);
    // Counts live rows only, so a row that is merely marked as deleted does not pass for an
    // executor.
    const auto liveExecutors = [&] {
        return running.count("SELECT COUNT(*) FROM signatures WHERE document_id = ? AND deleted_at IS NULL AND "
                             "signature_type = 'executor'",
                             {id});
    };
    EXPECT_EQ(liveExecutors(), 0);
    // The order is now reversed: the customer still has a row and comes first, while the executor,
    // known only from the document, follows.
    EXPECT_EQ(list->cards()[0]->titleLabel()->text(), "Сидоров С.С.");
    EXPECT_EQ(list->cards()[1]->titleLabel()->text(), "Петров П.П.");
    // An empty id is how the list marks a party without a row. There is nothing to delete for it,
    // hence no delete button on its card.
    EXPECT_TRUE(list->signatures()[1].id.isEmpty());
    EXPECT_EQ(list->cards()[1]->findChild<QToolButton*>("deleteSignatureButton"), nullptr);
    EXPECT_NE(list->cards()[0]->findChild<QToolButton*>("deleteSignatureButton"), nullptr);

    // Opening it makes its row, once however often it is tapped, and opens it in the editor.
    QTest::mouseClick(list->cards()[1], Qt::LeftButton);
    // This second click comes before the test waits for the editor. If the first click did not
    // block it, two executor rows would be made and the count below would be 2.
    QTest::mouseClick(list->cards()[1], Qt::LeftButton);
    ASSERT_TRUE(test::waitUntil([&] { return running.current<SignatureEditScreen>() != nullptr; }));
    EXPECT_EQ(liveExecutors(), 1);
    // The screen chose the id of the new row, so the test reads it back to build the route it
    // expects.
    const QString made = running.db()
                             ->queryValue("SELECT id FROM signatures WHERE document_id = ? AND deleted_at IS NULL "
                                          "AND signature_type = 'executor'",
                                          {id})
                             .toText();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/signatures/" + made + "/edit");
    auto* editor = running.current<SignatureEditScreen>();
    ASSERT_TRUE(test::waitUntil([&] { return editor->isLoaded(); }));
    EXPECT_EQ(editor->nameField()->text(), "Петров П.П.");
    EXPECT_EQ(editor->positionField()->text(), "Мастер");
}

TEST(SignatureEditor, CompanyReadsCompanyAndSavesAsExecutorAndSignSavesTypedChangesFirst) {
    test::ContentApp running;
    const QString id = running.newDocument();
    SignatureRepository::SaveRequest request;
    request.documentId = id;
    request.personName = "ООО Ромашка";
    // "company" is a stored type that the editor has no separate choice for: the list reads it as
    // "Компания", the editor maps it to "executor", and saving writes the mapped value back.
    request.signatureType = "company";
    const QString signature = running.repos().signatures().save(request);
    // With from=preview the app bar falls back to the preview. The same query has to survive the
    // step from the editor to the pad, which the route check after sign() shows.
    SignaturesListScreen* list = openList(running, id, "?from=preview");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->appBar()->fallbackLocation(), "/documents/" + id + "/preview");
    EXPECT_EQ(list->cards()[0]->subtitleLabel()->text(), "Компания");

    SignatureEditScreen* editor =
        openEditor(running, "/documents/" + id + "/signatures/" + signature + "/edit?from=preview");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appBar()->title(), "Редактировать подписанта");
    EXPECT_EQ(editor->party(), "executor");
    EXPECT_EQ(editor->partyChoice()->entries().size(), 2);
    EXPECT_TRUE(editor->signButton()->isEnabled());

    // "Sign" with a blank name stops at the field.
    editor->nameField()->setText("   ");
    editor->sign();
    EXPECT_EQ(editor->nameField()->errorText(), "Обязательное поле");
    // The same editor is still the current page, so the refused name led to no navigation.
    EXPECT_EQ(running.page(), editor);
    // With a name, the typed change is stored before the pad opens.
    editor->nameField()->setText(" Иванов И.И. ");
    editor->sign();
    EXPECT_EQ(running.router().currentLocation(),
              "/documents/" + id + "/signatures/" + signature + "/pad?from=preview");
    // Read afresh from the repository: the name is stored without its outer spaces, and the type
    // has changed from "company" to "executor" although the test did not touch the choice.
    const auto stored = running.repos().signatures().byId(signature);
    EXPECT_EQ(stored->personName, "Иванов И.И.");
    EXPECT_EQ(stored->signatureType, "executor");

    // A new party: "Sign" is disabled, the party is "customer".
    editor = openEditor(running, "/documents/" + id + "/signatures/new");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->appBar()->title(), "Добавить подписанта");
    // The pad's route contains a signature id, and a party that has not been saved has none yet.
    EXPECT_FALSE(editor->signButton()->isEnabled());
    EXPECT_EQ(editor->partyChoice()->currentValue(), "customer");
    editor->nameField()->setText("Новый");
    editor->save();
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/signatures");
    // The id of the new row is not known here, so it is found by the name and by the default
    // party.
    EXPECT_EQ(
        running.count(
            "SELECT COUNT(*) FROM signatures WHERE person_name = 'Новый' AND signature_type = 'customer'"),
        1);
}

TEST(SignaturePad, TapsOnlyStoreNothingAndTwoPointsMakeTheImage) {
    test::ContentApp running;
    test::ScriptedDialogs dialogs;
    const QString id = running.newDocument();
    SignatureRepository::SaveRequest request;
    request.documentId = id;
    request.personName = "Иванов";
    request.signatureType = "executor";
    const QString signature = running.repos().signatures().save(request);

    SignaturePadScreen* pad = openPad(running, id, signature);
    ASSERT_NE(pad, nullptr);
    pad->leave();  // nothing drawn: no question
    EXPECT_TRUE(dialogs.requests().isEmpty());
    EXPECT_EQ(running.router().currentLocation(), "/documents/" + id + "/signatures/" + signature + "/edit");

    pad = openPad(running, id, signature);
    ASSERT_NE(pad, nullptr);
    // A stroke that starts and ends without being extended holds a single point, which is a tap.
    pad->pad()->startStroke({20, 20});
    pad->pad()->endStroke();
    pad->save();
    EXPECT_EQ(running.snackText(), "Подпишите в поле перед сохранением");
    EXPECT_FALSE(running.repos().signatures().byId(signature)->signatureImagePath.has_value());
    // The tap is too little to save but still counts as something drawn: leaving now asks, and
    // cancelling keeps the user on the pad.
    dialogs.cancelNext();
    pad->leave();
    EXPECT_EQ(dialogs.requests().last().title, "Выйти без сохранения подписи?");
    EXPECT_EQ(running.page(), pad);

    pad->pad()->startStroke({30, 40});
    pad->pad()->extendStroke({200, 120});
    pad->pad()->endStroke();
    // Taken before saving, because a successful save leaves the pad for the editor.
    const QSize padSize = pad->pad()->size();
    pad->save();
    // The save finishes later than the call, and the return to the edit route is the sign that the
    // row and the image can be read.
    ASSERT_TRUE(test::waitUntil([&] {
        return running.router().currentLocation() ==
               "/documents/" + id + "/signatures/" + signature + "/edit";
    }));
    const auto stored = running.repos().signatures().byId(signature);
    ASSERT_TRUE(stored->signatureImagePath.has_value());
    ASSERT_TRUE(stored->signedAt.has_value());
    QImage png(*stored->signatureImagePath);
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.width(), int(std::ceil(padSize.width() * 3.0)));
    EXPECT_EQ(png.height(), int(std::ceil(padSize.height() * 3.0)));
    EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);                           // a corner outside the rounded area
    // The row at y = 20 lies above the long stroke, which runs from y = 40 to y = 120, so only the
    // background shows there.
    EXPECT_EQ(png.pixel(png.width() / 2, 20 * 3) | 0, 0xFFFFFFFFu);  // white inside
    // The stroke runs from (30, 40) to (200, 120), so its middle is ((30 + 200) / 2, (40 + 120) /
    // 2) = (115, 80), which is pixel (345, 240) at three pixels to a unit.
    const QRgb stroke = png.pixel(115 * 3, 80 * 3);                  // on the stroke's middle
    // The three channels together must stay under 120, about 40 each: dark ink, with some room for
    // smoothing at the edges.
    EXPECT_LT(qRed(stroke) + qGreen(stroke) + qBlue(stroke), 3 * 40);

    // The signed card switches accent; Clear removes the stored image at once.
    SignaturesListScreen* list = openList(running, id);
    ASSERT_NE(list, nullptr);
    // Cards and signatures share their order, so the index of the signature found here picks its
    // card.
    const auto signedCard = std::find_if(list->signatures().begin(), list->signatures().end(),
                                         [&](const Signature& shown) { return shown.id == signature; });
    ASSERT_NE(signedCard, list->signatures().end());
    EXPECT_EQ(list->cards()[signedCard - list->signatures().begin()]->accent().main,
              AppColors::of(list).success.main);
    pad = openPad(running, id, signature);
    ASSERT_NE(pad, nullptr);
    // No save() follows: clearing alone must take the signing time out of the row, and the pad
    // still counts as changed afterwards.
    pad->clear();
    EXPECT_FALSE(running.repos().signatures().byId(signature)->signedAt.has_value());
    EXPECT_TRUE(pad->isDirty());
}

TEST(SignaturePad, TheStoredImageIsTheSameInTheDarkTheme) {
    const QList<SignatureStroke> strokes = {{QPointF(10, 10), QPointF(90, 50)}};
    const QImage light = renderSignaturePad(QSizeF(200.5, 100), strokes, AppTheme::light().scheme().outline);
    // Three pixels to a unit, with a part of a pixel rounded up: 200.5 × 3 = 601.5 becomes 602,
    // and 100 × 3 = 300.
    EXPECT_EQ(light.size(), QSize(602, 300));
    EXPECT_EQ(light.format(), QImage::Format_ARGB32_Premultiplied);
    EXPECT_DOUBLE_EQ(light.devicePixelRatio(), 3.0);

    test::ContentApp running;
    running.setDark(true);
    const QString id = running.newDocument();
    SignatureRepository::SaveRequest request;
    request.documentId = id;
    request.personName = "Иванов";
    request.signatureType = "executor";
    const QString signature = running.repos().signatures().save(request);
    SignaturePadScreen* pad = openPad(running, id, signature);
    ASSERT_NE(pad, nullptr);
    pad->pad()->resize(200, 100);
    pad->pad()->startStroke({10, 10});
    // The same two points as in strokes above, so the renderer can produce the expected picture.
    // The stroke is left open, and the save has to include it all the same.
    pad->pad()->extendStroke({90, 50});
    // The pad keeps its size for the save when nothing lays it out again.
    const QSizeF size = pad->pad()->size();
    pad->save();
    ASSERT_TRUE(test::waitUntil([&] { return !pad->isSaving(); }));
    const auto stored = running.repos().signatures().byId(signature);
    ASSERT_TRUE(stored->signatureImagePath.has_value());
    const QImage dark(*stored->signatureImagePath);
    // Rendered with the light outline although the application runs dark: a colour taken from the
    // current theme would make the images differ.
    const QImage expected = renderSignaturePad(size, strokes, AppTheme::light().scheme().outline);
    ASSERT_EQ(dark.size(), expected.size());
    // QImage tells images of different pixel formats apart, and a PNG read from disk need not have
    // the renderer's format, so both are brought to one format first.
    EXPECT_EQ(dark.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32));
}
