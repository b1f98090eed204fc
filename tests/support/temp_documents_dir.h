#pragma once

#include <QString>
#include <QTemporaryDir>

namespace tobrin::test {

// A fresh, empty documents folder for one test; removed with everything in it afterwards.
class TempDocumentsDir {
public:
    TempDocumentsDir();

    bool isValid() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    // The absolute path of `relative` inside the folder.
    QString filePath(const QString& relative) const { return dir_.filePath(relative); }

    // Writes `bytes` to `relative`, creating folders; returns the absolute path.
    QString writeFile(const QString& relative, const QByteArray& bytes) const;
    QByteArray readFile(const QString& relative) const;
    bool exists(const QString& relative) const;

private:
    QTemporaryDir dir_;
};

}  // namespace tobrin::test
