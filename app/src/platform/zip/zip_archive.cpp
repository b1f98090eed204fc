#include "platform/zip/zip_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <cstdio>

#include "core/app_error.h"

namespace tobrin {

namespace {

constexpr std::int64_t kReadChunk = 64 * 1024;

QString archiveError(zip_t* archive) {
    return QString::fromUtf8(zip_strerror(archive));
}

QString openErrorText(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

}  // namespace

// --- writer ------------------------------------------------------------------------------------------

ZipWriter::ZipWriter(const QString& targetPath) : target_(targetPath) {
    const QFileInfo target(targetPath);
    temporary_ = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".") +
                 QString::number(QRandomGenerator::system()->generate64(), 16) + QStringLiteral(".part");
    int code = 0;
    archive_ = zip_open(QFile::encodeName(temporary_).constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("Cannot create %1: %2").arg(targetPath, openErrorText(code)));
    }
}

ZipWriter::~ZipWriter() {
    discard();
}

void ZipWriter::discard() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
        archive_ = nullptr;
    }
    if (!temporary_.isEmpty()) {
        QFile::remove(temporary_);
    }
}

void ZipWriter::addSource(const QString& entryName, zip_source_t* source) {
    if (source == nullptr) {
        throw StateError(QStringLiteral("Cannot add %1: %2").arg(entryName, archiveError(archive_)));
    }
    if (zip_file_add(archive_, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw StateError(QStringLiteral("Cannot add %1: %2").arg(entryName, archiveError(archive_)));
    }
}

void ZipWriter::addBytes(const QString& entryName, QByteArray bytes) {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    held_.push_back(std::make_unique<QByteArray>(std::move(bytes)));
    const QByteArray& data = *held_.back();
    addSource(entryName,
              zip_source_buffer(archive_, data.constData(), static_cast<zip_uint64_t>(data.size()), 0));
}

void ZipWriter::addFile(const QString& entryName, const QString& sourcePath) {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    if (!QFileInfo(sourcePath).isFile()) {
        throw StateError(QStringLiteral("Cannot add %1: no file at %2").arg(entryName, sourcePath));
    }
    addSource(entryName, zip_source_file(archive_, QFile::encodeName(sourcePath).constData(), 0, -1));
}

void ZipWriter::commit() {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    // An archive without entries is not written by libzip at all; no caller needs one.
    if (zip_get_num_entries(archive_, 0) == 0) {
        throw StateError(QStringLiteral("Cannot write %1: the archive has no entries").arg(target_));
    }
    if (zip_close(archive_) != 0) {
        const QString error = archiveError(archive_);
        discard();
        throw StateError(QStringLiteral("Cannot write %1: %2").arg(target_, error));
    }
    archive_ = nullptr;
    held_.clear();
    if (std::rename(QFile::encodeName(temporary_).constData(), QFile::encodeName(target_).constData()) != 0) {
        discard();
        throw StateError(
            QStringLiteral("Cannot write %1: the finished archive could not be moved in place").arg(target_));
    }
    temporary_.clear();
}

// --- reader ------------------------------------------------------------------------------------------

ZipReader::ZipReader(const QString& path, std::int64_t inflateLimit, Budget shared)
    : path_(path),
      limit_(inflateLimit),
      inflated_(shared ? std::move(shared) : std::make_shared<std::atomic<std::int64_t>>(0)) {
    int code = 0;
    archive_ = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive_ == nullptr) {
        throw FormatError(
            QStringLiteral("The file is not a readable ZIP archive (%1)").arg(openErrorText(code)));
    }
}

ZipReader::~ZipReader() {
    if (archive_ != nullptr) {
        zip_discard(archive_);
    }
}

bool ZipReader::contains(const QString& entryName) const {
    return zip_name_locate(archive_, entryName.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

QStringList ZipReader::entryNames() const {
    QStringList names;
    const zip_int64_t count = zip_get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = zip_get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS)) {
            names.append(QString::fromUtf8(name));
        }
    }
    return names;
}

std::unique_ptr<ZipReader::Entry> ZipReader::open(const QString& entryName) {
    const zip_int64_t index = zip_name_locate(archive_, entryName.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0) {
        throw FormatError(QStringLiteral("Archive entry not found: %1").arg(entryName));
    }
    zip_file_t* file = zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        throw FormatError(
            QStringLiteral("Cannot read %1 from the archive (%2)").arg(entryName, archiveError(archive_)));
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    const std::int64_t declared = zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
                                          (stat.valid & ZIP_STAT_SIZE) != 0
                                      ? static_cast<std::int64_t>(stat.size)
                                      : -1;
    return std::unique_ptr<Entry>(new Entry(*this, entryName, file, declared));
}

QByteArray ZipReader::readAll(const QString& entryName) {
    const std::unique_ptr<Entry> entry = open(entryName);
    QByteArray all;
    for (QByteArray piece = entry->next(); !piece.isEmpty(); piece = entry->next()) {
        all.append(piece);
    }
    return all;
}

ZipReader::Entry::Entry(ZipReader& reader, const QString& name, zip_file_t* file, std::int64_t declaredSize)
    : reader_(reader), name_(name), file_(file), declaredSize_(declaredSize) {}

ZipReader::Entry::~Entry() {
    zip_fclose(file_);
}

QByteArray ZipReader::Entry::next() {
    if (finished_) {
        return {};
    }
    // Never more than the budget leaves, plus one byte to notice that the entry goes on past it.
    const std::int64_t room = std::max<std::int64_t>(0, reader_.limit_ - reader_.inflated_->load());
    const std::int64_t want = std::min(kReadChunk, room + 1);
    QByteArray piece(static_cast<qsizetype>(want), Qt::Uninitialized);
    const zip_int64_t got = zip_fread(file_, piece.data(), static_cast<zip_uint64_t>(want));
    if (got < 0) {
        finished_ = true;
        throw FormatError(QStringLiteral("Cannot read %1 from the archive (%2)")
                              .arg(name_, QString::fromUtf8(zip_file_strerror(file_))));
    }
    if (got == 0) {
        finished_ = true;
        if (declaredSize_ >= 0 && read_ != declaredSize_) {
            throw FormatError(
                QStringLiteral("Cannot read %1 from the archive (it is shorter than its header says)")
                    .arg(name_));
        }
        return {};
    }
    read_ += got;
    if (declaredSize_ >= 0 && read_ > declaredSize_) {
        finished_ = true;
        throw FormatError(
            QStringLiteral("Cannot read %1 from the archive (it is longer than its header says)").arg(name_));
    }
    if (reader_.inflated_->fetch_add(got) + got > reader_.limit_) {
        finished_ = true;
        throw FormatError(
            QStringLiteral("The archive inflates to more than %1 MB").arg(reader_.limit_ / (1024 * 1024)));
    }
    piece.truncate(static_cast<qsizetype>(got));
    return piece;
}

}  // namespace tobrin
