#pragma once

#include <QList>
#include <QString>

#include <optional>
#include <vector>

#include "features/documents/domain/document_block.h"
#include "features/documents/domain/document_child_records.h"
#include "features/documents/domain/document_record.h"
#include "features/work_order/domain/work_order_line.h"

namespace tobrin {

// One finding of the check before a PDF: the block it is about.
struct DocumentValidationIssue {
    DocumentBlock block;

    friend bool operator==(const DocumentValidationIssue&, const DocumentValidationIssue&) = default;
};

// Errors block PDF generation; warnings may be confirmed. Both lists keep the order of the checks.
struct DocumentValidationResult {
    QList<DocumentValidationIssue> errors;
    QList<DocumentValidationIssue> warnings;

    bool canGeneratePdf() const { return errors.isEmpty(); }

    friend bool operator==(const DocumentValidationResult&, const DocumentValidationResult&) = default;
};

// The completeness check of a document before its PDF. It reads only what it is given (the document and
// the live child rows of its kind) and touches neither the database nor files; stateless.
class DocumentValidationService {
public:
    // Work orders and work completion acts look at the operations, periods and signatures; the other types
    // at the defects or inspection stages and the signatures. Lists of the other types are ignored.
    DocumentValidationResult validate(const DocumentRecord& document, const QList<Defect>& defects,
                                      const QList<Signature>& signatures, const QList<InspectionStage>& stages,
                                      const std::vector<WorkOrderOperation>& operations,
                                      const std::vector<WorkOrderPeriod>& periods) const;

    // True when the text is set and not empty after trimming white space at both ends.
    static bool hasText(const std::optional<QString>& text);
    static bool hasSignatureImage(const Signature& signature);
};

}  // namespace tobrin
