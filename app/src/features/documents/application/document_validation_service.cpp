/*
 * Checks a document record and its child rows for completeness and sorts the gaps into errors and
 * warnings. validate picks the group of checks by document type and runs each one through two
 * small lambdas that append a finding when a condition fails. A failed check does not end the run,
 * so one call reports the gaps of that type together. Text checks go through hasText, which treats
 * unset and blank text alike.
 */
#include "features/documents/application/document_validation_service.h"

#include <algorithm>

#include "features/documents/domain/repair_object_type.h"

namespace tobrin {

bool DocumentValidationService::hasText(const std::optional<QString>& text) {
    return text && !text->trimmed().isEmpty();
}

bool DocumentValidationService::hasSignatureImage(const Signature& signature) {
    return hasText(signature.signatureImagePath);
}

DocumentValidationResult DocumentValidationService::validate(const DocumentRecord& document,
                                                             const QList<Defect>& defects,
                                                             const QList<Signature>& signatures,
                                                             const QList<InspectionStage>& stages,
                                                             const std::vector<WorkOrderOperation>& operations,
                                                             const std::vector<WorkOrderPeriod>& periods) const {
    DocumentValidationResult result;
    const auto error = [&](bool passes, DocumentBlock block) {
        if (!passes) {
            result.errors.append({block});
        }
    };
    const auto warning = [&](bool passes, DocumentBlock block) {
        if (!passes) {
            result.warnings.append({block});
        }
    };
    // One signature with an image path is enough, and an empty list counts as unsigned. Only the
    // path text is tested here; the image file is not opened.
    const bool anySigned = std::any_of(signatures.begin(), signatures.end(), hasSignatureImage);

    // There is no default case: a type without its own case would leave both lists empty, and
    // canGeneratePdf would then return true.
    switch (document.documentType) {
        case DocumentType::workOrder:
        case DocumentType::workCompletionAct:
            // Either id satisfies the customer check, so an order with only a clientId passes.
            error(hasText(document.workOrderCustomerId) || hasText(document.clientId), DocumentBlock::workOrderCustomer);
            error(hasText(document.workOrderMachineTypeModelArticle), DocumentBlock::workOrderMachine);
            error(!operations.empty(), DocumentBlock::workOrderOperations);
            error(!periods.empty(), DocumentBlock::workOrderPeriods);
            warning(anySigned, DocumentBlock::signatures);
            break;
        case DocumentType::defectReport:
        case DocumentType::inspectionAct:
            error(hasText(document.clientId), DocumentBlock::client);
            error(hasText(document.employeeName), DocumentBlock::employee);
            error(hasText(document.conclusion), DocumentBlock::conclusion);
            if (document.documentType == DocumentType::defectReport) {
                // A defect report may name a repair object or a piece of equipment; the inspection
                // act in the other branch accepts equipment only.
                error(hasRepairObject(document) || hasText(document.equipmentId), DocumentBlock::repairObject);
                error(!defects.isEmpty(), DocumentBlock::defects);
            } else {
                error(hasText(document.equipmentId), DocumentBlock::equipment);
                error(!stages.isEmpty(), DocumentBlock::stages);
            }
            warning(anySigned, DocumentBlock::signatures);
            warning(hasText(document.responsiblePersonName), DocumentBlock::responsiblePerson);
            break;
    }
    return result;
}

}  // namespace tobrin
