#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include "features/documents/application/document_creation_service.h"
#include "features/documents/data/directory_repository.h"
#include "platform/widgets/form_text_field.h"
#include "workflow_app.h"

using namespace tobrin;

namespace {

// The widget a press lands on: a multi-line field is pressed on its viewport, as a mouse does.
QWidget* pressTarget(FormTextField* field) {
    if (QPlainTextEdit* plain = field->plainTextEdit()) {
        return plain->viewport();
    }
    return field->lineEdit();
}

QWidget* input(FormTextField* field) {
    return field->plainTextEdit() != nullptr ? static_cast<QWidget*>(field->plainTextEdit())
                                             : static_cast<QWidget*>(field->lineEdit());
}

struct FormCase {
    const char* name;
    QString route;       // %1 = the document id, %2 = a client id
    QStringList fields;  // object names of the fields, single- and multi-line
};

}  // namespace

// Every field of the forms takes a press of the mouse: it gets the focus, keeps it and holds what is
// typed next, also right after another field had the focus.
TEST(MouseInput, EveryKindOfFieldTakesAClickAndTheTextTypedAfterIt) {
    const QList<FormCase> cases = {
        {"conclusion block", "/documents/%1/block/conclusion", {"field_conclusion"}},
        {"location block", "/documents/%1/block/inspectionLocation", {"field_inspection_location"}},
        {"responsible person",
         "/documents/%1/block/responsiblePerson",
         {"field_responsible_person_name", "field_responsible_person_comment",
          "field_responsible_person_phone"}},
        {"defect", "/documents/%1/defects/new", {"description", "comment", "recommendation"}},
        {"stage", "/documents/%1/stages/new", {"title", "comment", "conclusion"}},
        {"client", "/directory/clients/%2/edit", {"field_name", "field_comment", "field_phone"}},
        {"company", "/settings/companies/new", {"name", "address", "phone"}},
    };
    test::WorkflowApp running;
    const QString id = running.repos().documentCreation().create(DocumentType::inspectionAct);
    const QString clientId = running.repos().directories().save(
        "clients", RowMap{{"name", QString("ООО Поле")}, {"client_type", QString("organization")}});
    for (const FormCase& form : cases) {
        SCOPED_TRACE(form.name);
        running.router().go(QString(form.route).replace("%1", id).replace("%2", clientId));
        QWidget* page = running.page();
        ASSERT_NE(page, nullptr);
        for (const QString& name : form.fields) {
            SCOPED_TRACE(name.toStdString());
            FormTextField* field = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                field = page->findChild<FormTextField*>(name);
                return field != nullptr && field->isVisible();
            }));
            const QString before = field->text();
            QWidget* target = pressTarget(field);
            QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(8, target->height() / 2));
            QCoreApplication::processEvents();
            ASSERT_EQ(QApplication::focusWidget(), input(field));
            test::typeText(QApplication::focusWidget(), "Ж1");
            EXPECT_EQ(field->text().size(), before.size() + 2);
            EXPECT_TRUE(field->text().contains("Ж1"));
        }
    }
}
