/*
 * Answers questions about a document's stored agreement: whether it is an approval, whether a
 * column belongs to it, and which comment goes with it.
 */
#include "features/documents/domain/review_approval.h"

namespace tobrin {

bool isReviewApproval(const QString& agreementStatus) {
    return agreementStatus.trimmed() == QLatin1String("approved");
}

bool isAgreementColumn(const QString& column) {
    return column == QLatin1String("agreement_status") || column == QLatin1String("agreement_comment");
}

std::optional<QString> standingAgreementComment(const std::optional<QString>& agreementStatus,
                                                const std::optional<QString>& agreementComment) {
    const QString status = agreementStatus.value_or(QString()).trimmed();
    // With "rejected" and "Worn seal" the comment is returned, untrimmed; with "pending" the same
    // comment is withheld.
    if (status.isEmpty() || status == QLatin1String("pending") || !agreementComment ||
        agreementComment->trimmed().isEmpty()) {
        return std::nullopt;
    }
    return agreementComment;
}

}  // namespace tobrin
