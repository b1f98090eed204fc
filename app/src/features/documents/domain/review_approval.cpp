#include "features/documents/domain/review_approval.h"

namespace tobrin {

bool isReviewApproval(const QString& agreementStatus) {
    return agreementStatus.trimmed() == QLatin1String("approved");
}

bool isAgreementColumn(const QString& column) {
    return column == QLatin1String("agreement_status") || column == QLatin1String("agreement_comment");
}

}  // namespace tobrin
