/*
 * Serves a fixed list of text keys; the returned span points into a static array, so it stays
 * valid while the program runs.
 */
#include "features/pilot/known_issues_service.h"

namespace tobrin {

namespace {
constexpr KnownIssue kIssues[] = {{"known_issue_camera_permission"},
                                  {"known_issue_large_photos"},
                                  {"known_issue_excel_columns"},
                                  {"known_issue_ios_debug"}};
}  // namespace

std::span<const KnownIssue> KnownIssuesService::issues() const {
    return kIssues;
}

}  // namespace tobrin
