#pragma once

#include <QString>

#include <span>

namespace tobrin {

// One known issue of the test build: the text key of its description.
struct KnownIssue {
    const char* textKey;

    QString key() const { return QString::fromLatin1(textKey); }
};

// The fixed list of known issues of the test build. Holds no state.
class KnownIssuesService {
  public:
    std::span<const KnownIssue> issues() const;
};

}  // namespace tobrin
