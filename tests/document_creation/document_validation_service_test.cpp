/*
 * Table-driven checks of which document blocks validation reports as errors and which as warnings
 * for four document types. A case starts from a filled-in record and child rows, applies its
 * change, and compares the reported blocks with two expected lists. Both the record and the rows
 * are built afresh for each case, so changes cannot leak into the next one. Defect reports and
 * inspection acts start from the same header, while work orders and work completion acts share one
 * case table. Warnings leave PDF generation allowed; errors block it.
 */
#include "features/documents/application/document_validation_service.h"

#include <gtest/gtest.h>

#include <functional>

namespace tobrin {
namespace {

using Blocks = QList<DocumentBlock>;
using B = DocumentBlock;

// The live child rows a document is validated with.
struct Children {
    // Default-constructed rows are enough: the "complete" cases expect no issue with them, so the
    // tables depend on a row being present, not on what it holds.
    QList<Defect> defects{Defect{}};
    QList<Signature> signatures;
    QList<InspectionStage> stages{InspectionStage{}};
    std::vector<WorkOrderOperation> operations{WorkOrderOperation{}};
    std::vector<WorkOrderPeriod> periods{WorkOrderPeriod{}};

    // One unsigned and one signed signature: the "complete" cases expect no signature warning, so
    // a single signed row among several has to be enough. The path is plain text here; the tests
    // create no file for it.
    Children() {
        Signature signed_;
        signed_.signatureImagePath = QStringLiteral("/docs/documents/d/signatures/s.png");
        signatures = {Signature{}, signed_};
    }
};

// The change runs after the record has been completed, so it states just the difference from a
// valid document. An empty errors or warnings list means that none are expected.
struct Case {
    const char* name;
    std::function<void(DocumentRecord&, Children&)> change;
    Blocks errors;
    Blocks warnings;
};

// Keeps order and duplicates, so a block reported twice or in the wrong place fails the
// comparison.
Blocks blocksOf(const QList<DocumentValidationIssue>& issues) {
    Blocks blocks;
    for (const auto& issue : issues) {
        blocks << issue.block;
    }
    return blocks;
}

// The type is set before complete and change run. A change that assigns a new DocumentRecord
// therefore loses it and must set it again, unless the default type is the one under test.
void runTable(DocumentType type, const std::function<void(DocumentRecord&)>& complete,
              const std::vector<Case>& cases) {
    const DocumentValidationService service;
    for (const Case& c : cases) {
        DocumentRecord document;
        document.documentType = type;
        complete(document);
        Children children;
        c.change(document, children);
        const DocumentValidationResult result = service.validate(document, children.defects, children.signatures,
                                                                 children.stages, children.operations,
                                                                 children.periods);
        // Non-fatal checks let the remaining cases run after a failure, and the case name tells
        // which one failed.
        EXPECT_EQ(blocksOf(result.errors), c.errors) << c.name;
        EXPECT_EQ(blocksOf(result.warnings), c.warnings) << c.name;
        EXPECT_EQ(result.canGeneratePdf(), c.errors.isEmpty()) << c.name;
    }
}

// Keeps the rows and blanks their image paths, which covers signatures that exist but are
// unsigned. Clearing the list is tested separately.
void noSignedSignature(Children& children) {
    for (Signature& s : children.signatures) {
        s.signatureImagePath = QStringLiteral("");
    }
}

// Leaves the repair object fields unset, so the equipment id alone has to satisfy the check for
// what was repaired or inspected.
void completeReport(DocumentRecord& d) {
    d.clientId = "client-1";
    d.employeeName = "Ivanov";
    d.conclusion = "Fit for use";
    d.equipmentId = "eq-1";
    d.responsiblePersonName = "Petrov";
}

TEST(DocumentValidation, DefectReport) {
    runTable(DocumentType::defectReport, completeReport,
             {
                 {"complete", [](DocumentRecord&, Children&) {}, {}, {}},
                 {"nothing signed: one warning, PDF allowed",
                  [](DocumentRecord&, Children& c) { noSignedSignature(c); }, {}, {B::signatures}},
                 {"no signatures at all", [](DocumentRecord&, Children& c) { c.signatures.clear(); }, {},
                  {B::signatures}},
                 {"image path of only spaces counts as unsigned",
                  [](DocumentRecord&, Children& c) {
                      // Both rows get a blank path, since one signed row would be enough to avoid
                      // the warning.
                      for (Signature& s : c.signatures) s.signatureImagePath = QStringLiteral("  ");
                  },
                  {},
                  {B::signatures}},
                 {"conclusion of spaces and line breaks",
                  [](DocumentRecord& d, Children&) { d.conclusion = QStringLiteral(" \n\t \r\n"); }, {B::conclusion},
                  {}},
                 {"custom repair object without custom type, but equipment set",
                  [](DocumentRecord& d, Children&) {
                      // The equipment id from completeReport is still set, so the unfinished
                      // repair object causes no error.
                      d.repairObjectType = "custom";
                      d.repairObjectCustomType = "";
                      d.repairObjectName = "Pump";
                  },
                  {},
                  {}},
                 {"repair object instead of equipment",
                  [](DocumentRecord& d, Children&) {
                      // With the equipment gone, a type and a name are enough for a type other
                      // than "custom".
                      d.equipmentId = std::nullopt;
                      d.repairObjectType = "crane";
                      d.repairObjectName = "KS-45717";
                  },
                  {},
                  {}},
                 {"custom repair object without custom type and no equipment",
                  [](DocumentRecord& d, Children&) {
                      // A custom type needs its own text as well. Here that is a single space,
                      // which counts as empty, so the name does not help.
                      d.equipmentId = std::nullopt;
                      d.repairObjectType = "custom";
                      d.repairObjectCustomType = " ";
                      d.repairObjectName = "Pump";
                  },
                  {B::repairObject},
                  {}},
                 {"stages and work-order lines do not matter",
                  [](DocumentRecord&, Children& c) {
                      // Stages are required of inspection acts, operations and periods of work
                      // orders; a defect report is valid without them.
                      c.stages.clear();
                      c.operations.clear();
                      c.periods.clear();
                  },
                  {},
                  {}},
                 {"empty report, errors and warnings in order",
                  [](DocumentRecord& d, Children& c) {
                      // The reset also drops the type set by runTable and does not restore it, so
                      // the expected blocks rely on a default record being validated as a defect
                      // report.
                      d = DocumentRecord{};
                      c.defects.clear();
                      c.signatures.clear();
                  },
                  {B::client, B::employee, B::conclusion, B::repairObject, B::defects},
                  {B::signatures, B::responsiblePerson}},
             });
}

// Uses the same header as the defect report, but needs stages instead of defects and accepts no
// substitute for the equipment.
TEST(DocumentValidation, InspectionAct) {
    runTable(DocumentType::inspectionAct, completeReport,
             {
                 {"complete", [](DocumentRecord&, Children&) {}, {}, {}},
                 {"defects do not matter", [](DocumentRecord&, Children& c) { c.defects.clear(); }, {}, {}},
                 {"repair object does not stand in for equipment",
                  [](DocumentRecord& d, Children&) {
                      d.equipmentId = QStringLiteral("   ");
                      d.repairObjectType = "crane";
                      d.repairObjectName = "KS";
                  },
                  {B::equipment},
                  {}},
                 {"responsible person blank",
                  [](DocumentRecord& d, Children&) { d.responsiblePersonName = QStringLiteral(" "); }, {},
                  {B::responsiblePerson}},
                 {"nothing filled: five errors, then two warnings",
                  [](DocumentRecord& d, Children& c) {
                      // Fields are cleared one by one rather than by resetting the record, which
                      // keeps the inspection act type.
                      d.clientId = std::nullopt;
                      d.employeeName = std::nullopt;
                      d.conclusion = std::nullopt;
                      d.equipmentId = std::nullopt;
                      d.responsiblePersonName = std::nullopt;
                      c.stages.clear();
                      noSignedSignature(c);
                  },
                  {B::client, B::employee, B::conclusion, B::equipment, B::stages},
                  {B::signatures, B::responsiblePerson}},
             });
}

// The client id stays unset, so the customer id alone satisfies the customer check in the
// "complete" case.
void completeWorkOrder(DocumentRecord& d) {
    d.workOrderCustomerId = "client-1";
    d.workOrderMachineTypeModelArticle = "Loader L-90";
}

// Built once and returned by reference, so a caller that needs changes must copy it. The reset
// case has to stay last, because the work completion act test replaces it through back().
const std::vector<Case>& workOrderCases() {
    static const std::vector<Case> cases = {
        {"complete", [](DocumentRecord&, Children&) {}, {}, {}},
        {"client id stands in for the customer",
         [](DocumentRecord& d, Children&) {
             // An empty customer id counts as missing, and the client id is then used instead.
             d.workOrderCustomerId = QStringLiteral("");
             d.clientId = "client-2";
         },
         {},
         {}},
        {"no customer at all",
         [](DocumentRecord& d, Children&) {
             d.workOrderCustomerId = QStringLiteral(" ");
             d.clientId = std::nullopt;
         },
         {B::workOrderCustomer},
         {}},
        {"header checks of reports do not apply",
         [](DocumentRecord& d, Children& c) {
             d.employeeName = std::nullopt;
             d.conclusion = std::nullopt;
             d.responsiblePersonName = std::nullopt;
             c.defects.clear();
             c.stages.clear();
         },
         {},
         {}},
        {"nothing signed", [](DocumentRecord&, Children& c) { noSignedSignature(c); }, {}, {B::signatures}},
        {"nothing filled, in order",
         [](DocumentRecord& d, Children& c) {
             d = DocumentRecord{};
             // Without this the reset record would be validated under the default type.
             d.documentType = DocumentType::workOrder;
             c.operations.clear();
             c.periods.clear();
             c.signatures.clear();
         },
         {B::workOrderCustomer, B::workOrderMachine, B::workOrderOperations, B::workOrderPeriods},
         {B::signatures}},
    };
    return cases;
}

TEST(DocumentValidation, WorkOrder) {
    runTable(DocumentType::workOrder, completeWorkOrder, workOrderCases());
}

TEST(DocumentValidation, WorkCompletionActFollowsTheWorkOrderRules) {
    // A copy, so the shared table stays intact for the work order test. Only the change of the
    // last case is replaced; its expected blocks and their order remain those of a work order.
    std::vector<Case> cases = workOrderCases();
    // the last case resets the record: keep its type
    cases.back().change = [](DocumentRecord& d, Children& c) {
        d = DocumentRecord{};
        d.documentType = DocumentType::workCompletionAct;
        c.operations.clear();
        c.periods.clear();
        c.signatures.clear();
    };
    runTable(DocumentType::workCompletionAct, completeWorkOrder, cases);
}

}  // namespace
}  // namespace tobrin
