#pragma once

#include <QString>

#include <optional>

namespace tobrin {

// The review's decision on a document sent for approval is stored in documents.agreement_status as
// "pending", "approved" or "rejected" (the agreement a user picks in the agreement block is stored there
// as "agreed" or "disagreed" and is not the review's).

// True when `agreementStatus` (as stored) is the review's approval.
bool isReviewApproval(const QString& agreementStatus);

// True when a change of `column` of a document edits its review or agreement (agreement_status,
// agreement_comment) rather than what the document says: such a change leaves an approval in place.
bool isAgreementColumn(const QString& column);

// The comment of the decision that stands, as the screens and the PDF show it. A comment is stored beside
// its decision (agreement_comment) and goes with it: none while no decision stands (no status, or a
// document sent for approval and not decided yet), whatever an older row still holds.
std::optional<QString> standingAgreementComment(const std::optional<QString>& agreementStatus,
                                                const std::optional<QString>& agreementComment);

}  // namespace tobrin
