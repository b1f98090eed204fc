/*
 * Renders the work-order screens over seeded data, in Russian and English, and saves an image of
 * each state. Both tests start a fresh application per language (the first one also per theme),
 * seed it with fill, open screens by route and pass the whole application widget to the screenshot
 * helper. The edit routes are built from the ids that fill returns, so seeding has to come before
 * any navigation. The assertions check that each screen opens; no image is compared with an
 * earlier one here.
 */
#include <gtest/gtest.h>

#include "features/documents/presentation/widgets/directory_picker.h"
#include "support/screenshot.h"
#include "work_order_app.h"

using namespace tobrin;

namespace {

// Runs the event loop for a fixed 80 ms, so that layout and repaints still queued after a
// navigation or an edit are done before the image is taken.
void settle() {
    QTest::qWait(80);
}

// Ids handed back by fill: order and act are documents, the other three are line ids that end up
// inside the edit routes.
struct Filled {
    QString order;
    QString act;
    QString material;
    QString period;
    QString operation;
};

// Seeds directory rows first, because the documents and the material line refer to them by id. The
// id of the second client is dropped: no document uses it, it only gives the client directory a
// second row.
Filled fill(test::WorkOrderApp& running) {
    Filled ids;
    const QString customer = running.client("ООО «Северный карьер»");
    running.client("АО «Горняк»");
    const QString person =
        running.directories().save("responsibles", RowMap{{"client_id", customer},
                                                          {"full_name", QString("Иванов Иван Петрович")},
                                                          {"position", QString("Главный механик")},
                                                          {"phone", QString("+7 912 345-67-89")}});
    const QString machine =
        running.directories().save("equipment", RowMap{{"name", QString("Экскаватор")},
                                                       {"brand", QString("Уралмаш")},
                                                       {"equipment_type", QString("Экскаватор")},
                                                       {"model", QString("ЭКГ-5А")},
                                                       {"serial_number", QString("1187")},
                                                       {"operating_hours", QString("12 400")}});
    const QString part =
        running.directories().save("parts", RowMap{{"article_number", QString("HF-6553")},
                                                   {"name", QString("Фильтр гидравлический")},
                                                   {"unit", QString("шт")},
                                                   {"unit_price", QString("4 350")}});
    // The braced list is evaluated from left to right before the loop body runs, so both documents
    // exist and both ids are stored in the result by the first pass.
    for (const QString& id : {ids.order = running.newWorkOrder(),
                             ids.act = running.newWorkOrder(DocumentType::workCompletionAct)}) {
        // The directory ids and the texts taken from those rows are written side by side, since a
        // direct repository write has no form that would copy one into the other. The columns for
        // the act are written to both documents.
        running.documents().autosave(id,
                                     {{"work_order_customer_id", customer},
                                      {"client_id", customer},
                                      {"responsible_id", person},
                                      {"responsible_person_name", QString("Иванов Иван Петрович")},
                                      {"responsible_person_position", QString("Главный механик")},
                                      {"responsible_person_phone", QString("+7 912 345-67-89")},
                                      {"equipment_id", machine},
                                      {"work_order_brand", QString("Уралмаш")},
                                      {"work_order_machine_type_model_article", QString("Экскаватор ЭКГ-5А")},
                                      {"work_order_chassis_or_serial_number", QString("1187")},
                                      {"work_order_operating_hours", QString("12 400")},
                                      {"work_order_client_reported_issue",
                                       QString("Течь масла из гидроцилиндра рукояти, рывки при подъёме")},
                                      {"act_warranty_work", QString("no")},
                                      {"act_paid_work", QString("yes")},
                                      {"act_start_date", QString("02.03.2026")},
                                      {"act_end_date", QString("04.03.2026")}});
        ids.operation = running.lines().saveOperation({id, std::nullopt, QString("Износ уплотнений штока"),
                                                       "Замена уплотнений гидроцилиндра", QString("3,5")});
        // A second operation under the same wear text as the one before. Its id is not kept,
        // because no route below needs it.
        running.lines().saveOperation(
            {id, std::nullopt, QString("Износ уплотнений штока"), "Опрессовка", QString("1")});
        // The total is passed in as ready text and has to agree with the other values by hand: 2 ×
        // 4 350 = 8 700,00, grouped with a no-break space. The part id ties the line to the
        // directory row saved above.
        ids.material =
            running.lines().saveMaterial({id, std::nullopt, "Фильтр гидравлический", QString("шт"),
                                          QString("2"), QString("4 350"), QString("8\u00A0700,00"), part});
        // The day lies within the dates of the act, 02.03 to 04.03. The second test relies on the
        // start of 08:00 when it picks an earlier end.
        ids.period = running.lines().savePeriod({id, std::nullopt, QString("03.03.2026"), QString("08:00"),
                                                 QString("17:30"), QString("Выезд на карьер")});
    }
    return ids;
}

}  // namespace

// Four combinations of language and theme with 18 images each (1 overview, 8 blocks, 4 lists, 5
// editors) make 72 in all. A failed ASSERT leaves the whole test, so the combinations after it
// produce no images.
TEST(WorkOrderScreens, Screenshots) {
    for (bool english : {false, true}) {
        for (bool dark : {false, true}) {
            test::WorkOrderApp running(1280, 860);
            // Language and theme are set before any work-order screen is opened, so each one is
            // built in them and no image catches a switch halfway.
            running.setEnglish(english);
            running.setDark(dark);
            const QString suffix = QString("%1_%2").arg(english ? "en" : "ru", dark ? "dark" : "light");
            const Filled ids = fill(running);
            // The name and the suffix together tell the images apart, as in
            // "work_order_block_act_workOrderNote_en_dark". The lambda holds references to locals
            // of this pass and must not outlive it.
            const auto shot = [&](const QString& name) {
                settle();
                test::saveScreenshot(running.app.get(), "work_order_" + name + "_" + suffix);
            };

            ASSERT_NE(running.overview(ids.order), nullptr);
            shot("overview");
            for (const auto& [id, type] :
                 {std::pair{ids.order, QString("order")}, std::pair{ids.act, QString("act")}}) {
                for (const char* block :
                     {"workOrderMainInfo", "workOrderMachine", "workOrderClientInfo", "workOrderNote"}) {
                    WorkOrderBlockEditScreen* screen =
                        running.block("/documents/" + id + "/work-order/block/" + QString(block));
                    ASSERT_NE(screen, nullptr);
                    // A screen can report itself loaded while its directory pickers are still
                    // fetching rows, so the image waits for them too. A block without pickers
                    // passes at the first check. The result is not asserted: this wait serves the
                    // image, not the verdict of the test.
                    test::waitUntil([&] {
                        for (auto* picker : screen->findChildren<DirectoryPicker*>()) {
                            if (picker->isLoading()) {
                                return false;
                            }
                        }
                        return true;
                    });
                    shot("block_" + type + "_" + block);
                }
            }
            const QString items = "/documents/" + ids.order + "/work-order/items/";
            // Each word serves both as the last segment of the route and as part of the image
            // name.
            for (const char* kind : {"operations", "cost", "materials", "periods"}) {
                ASSERT_NE(running.items(items + kind), nullptr);
                shot(QString("list_") + kind);
            }
            // Routes ending in "new" show an empty form; those with an id and "edit" show a seeded
            // line.
            const struct {
                QString name;
                QString route;
            } editors[] = {
                {"operations_group", items + "operations/new"},
                {"operations_line", items + "operations/" + ids.operation + "/edit"},
                {"cost", items + "cost/new"},
                {"materials", items + "materials/" + ids.material + "/edit"},
                {"periods", items + "periods/" + ids.period + "/edit"},
            };
            for (const auto& editor : editors) {
                WorkOrderItemEditScreen* screen = running.item(editor.route);
                ASSERT_NE(screen, nullptr);
                // One more row is added so that the image shows how the form for new operations
                // repeats its rows.
                if (editor.name == "operations_group") {
                    screen->addOperationRow();
                }
                // The picker is null in editors that have no part to choose. Where it exists, the
                // part saved by fill guarantees at least one row to wait for.
                if (screen->partPicker() != nullptr) {
                    test::waitUntil([&] { return !screen->partPicker()->rows().isEmpty(); });
                }
                shot("editor_" + editor.name);
            }
        }
    }
}

// The values the editors refuse or name, in both languages: a quantity that is no number beside a grouped
// price, a period that ends before it starts, an act that ends before it starts, and a work order's photos.
TEST(WorkOrderScreens, ScreenshotsOfNamedValues) {
    for (bool english : {false, true}) {
        test::WorkOrderApp running(1280, 860);
        test::ScriptedDialogs dialogs;
        running.setEnglish(english);
        // The theme is left alone in this test, so the language is enough to keep the names apart.
        const QString suffix = english ? "en" : "ru";
        const Filled ids = fill(running);
        const auto shot = [&](const QString& name) {
            settle();
            test::saveScreenshot(running.app.get(), "work_order_" + name + "_" + suffix);
        };
        const QString items = "/documents/" + ids.order + "/work-order/items/";
        WorkOrderItemEditScreen* cost = running.item(items + "cost/new");
        ASSERT_NE(cost, nullptr);
        test::typeInto(cost->field("name"), "Шлифовка");
        test::typeInto(cost->field("unit_price"), "2.850,50");
        // The dot comes after the comma here, so the text cannot be read as a number with either
        // mark as the decimal sign.
        test::typeInto(cost->field("quantity"), "12,5.0");
        shot("editor_cost_not_a_number");
        // Only the quantity changes between the two images; the price stays as typed, now beside a
        // quantity that is a number.
        test::clearField(cost->field("quantity"));
        test::typeInto(cost->field("quantity"), "1,25");
        shot("editor_cost_grouped_price");

        WorkOrderItemEditScreen* period = running.item(items + "periods/" + ids.period + "/edit");
        ASSERT_NE(period, nullptr);
        // The answer is queued before pick, because the dialog takes it as soon as it opens. 07:15
        // is earlier than the seeded start of 08:00.
        dialogs.answerNext(QString("07:15"));
        period->pick("end_time");
        shot("editor_period_end_before_start");

        WorkOrderBlockEditScreen* act = running.block("/documents/" + ids.act + "/work-order/block/workOrderMainInfo");
        ASSERT_NE(act, nullptr);
        // The dialog is answered with an ISO date, while the seeded dates are written day first. 1
        // March is one day before the seeded start of 02.03.2026.
        dialogs.answerNext(QString("2026-03-01"));
        act->pickDate("act_end_date");
        shot("block_act_end_before_start");

        // The photo page is opened as a plain widget, so it counts as ready once its group comment
        // field exists.
        ASSERT_NE(test::openScreen<QWidget>(running, "/documents/" + ids.order + "/photos",
                                            [](QWidget* page) { return page->findChild<QWidget*>("photoGroupComment"); }),
                  nullptr);
        shot("photos");
    }
}
