#pragma once

// What the tests of work killed part-way use: a copy of a documents folder for each run, and a helper
// program run to its end or its death.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace tobrin::test {

// Copies every file below `from` (hidden ones too, symbolic links left out) to the same place below `to`.
inline void copyTree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(file);
        QDir().mkpath(QFileInfo(target).absolutePath());
        ASSERT_TRUE(QFile::copy(file, target)) << target.toStdString();
    }
}

// Runs `program`; true when it was killed, false when it ended by itself (with code 0).
inline bool runKilled(const QString& program, const QStringList& arguments, int timeoutMs = 120'000) {
    QProcess process;
    process.start(program, arguments);
    EXPECT_TRUE(process.waitForFinished(timeoutMs)) << "the helper did not end";
    if (process.exitStatus() == QProcess::CrashExit) {
        return true;
    }
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return false;
}

}  // namespace tobrin::test
