#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <functional>

#include "features/company_branding/domain/logo_analyzer_service.h"

namespace tobrin {

class AppPaths;
class Clock;

// A stored logo: the full-size PNG, the PNG fitted into 1600 x 1200 (both absolute paths) and the shape.
struct StoredLogo {
    QString originalPath;
    QString optimizedPath;
    LogoAnalysis analysis;

    friend bool operator==(const StoredLogo&, const StoredLogo&) = default;
};

// Keeps a company's logo as two PNG files in "companies/<company id>/logo" under the documents directory:
// "logo_original_<T>.png", the decoded picture at full size, and "logo_optimized_<T>.png", the same fitted
// into 1600 x 1200 with area averaging (T: milliseconds since the epoch, the same for both). A picture is
// accepted by the extension of its name (png, jpg, jpeg in any case) and decoded by its content, with its
// EXIF orientation applied and within the shared decode limit.
//
// Blocking (decoding, scaling and PNG encoding of a large picture take a while): call it off the UI thread.
// Without state; callers serialise the stores of one company.
//
// Failures name their cause in the text, which the screens look for: "unsupported_logo_format" (a wrong
// extension, or bytes in which no picture format is recognised), "logo_file_not_found" (no such file),
// "logo_damaged" (an empty file, or a picture that does not decode completely) and "logo_too_large" (a
// picture past the decode limit). Reading and writing failures pass as they are. A failed store leaves
// the folder as it was.
class LogoStorageService {
  public:
    static constexpr int kMaxOptimizedWidth = 1600;
    static constexpr int kMaxOptimizedHeight = 1200;

    // Records a stored logo (in the profile) before the files of the previous one are removed.
    using Commit = std::function<void(const StoredLogo&)>;

    LogoStorageService(const AppPaths& paths, const Clock& clock);

    // Stores the picture at `sourcePath` as the logo of `companyId`. The new pair is written first (each
    // file under a temporary name, then renamed); then `commit` runs; only when it succeeds are the other
    // files of the folder removed. When writing or `commit` fails, the new files are removed again and the
    // failure passes on, so the previous logo and the profile that names it stay as they were.
    StoredLogo saveLogo(const QString& companyId, const QString& sourcePath, const Commit& commit = {}) const;

    // Removes the company's logo folder with everything in it; nothing when there is none. Throws
    // StateError when something could not be removed.
    void deleteLogoFiles(const QString& companyId) const;

    // "<documents>/companies/<company id>/logo"; ArgumentError for an id that is no safe path segment.
    QString logoFolder(const QString& companyId) const;

    // The size of the optimized copy: the size itself when it fits into 1600 x 1200, else scaled down by
    // the smaller of 1600 / width and 1200 / height, each side rounded half away from zero.
    static QSize optimizedSize(QSize size);
    // The picture in `bytes`, decoded as `saveLogo` does; `name` only appears in failure texts.
    static QImage decode(const QByteArray& bytes, const QString& name);
    // The picture of a stored logo file, decoded the same way; a file that cannot be read fails too.
    static QImage decodeFile(const QString& path);

    const LogoAnalyzerService& analyzer() const { return analyzer_; }

  private:
    void removeOthers(const QString& folder, const StoredLogo& keep) const;

    const AppPaths& paths_;
    const Clock& clock_;
    LogoAnalyzerService analyzer_;
};

}  // namespace tobrin
