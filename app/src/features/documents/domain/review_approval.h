#pragma once

#include <QString>

namespace tobrin {

// The review's decision on a document sent for approval is stored in documents.agreement_status as
// "pending", "approved" or "rejected" (the agreement a user picks in the agreement block is stored there
// as "agreed" or "disagreed" and is not the review's).

// True when `agreementStatus` (as stored) is the review's approval.
bool isReviewApproval(const QString& agreementStatus);

// True when a change of `column` of a document edits its review or agreement (agreement_status,
// agreement_comment) rather than what the document says: such a change leaves an approval in place.
bool isAgreementColumn(const QString& column);

}  // namespace tobrin
