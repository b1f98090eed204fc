/*
 * Writes ZIP archives through a temporary file and reads them back under a limit on inflated
 * bytes, with libzip reached through a table of function pointers bound at first use. On the
 * writing side, adding an entry only registers a source; libzip pulls the data when commit()
 * closes the archive, sending the result through Output's callback, and only then does the rename
 * replace the target. On the reading side, open() hands out an Entry whose next() inflates one
 * piece at a time and charges it to a counter that several readers may share. Failures surface as
 * StateError when writing and FormatError when reading.
 */
#include "platform/zip/zip_archive.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/app_error.h"
#include "platform/runtime/runtime_library.h"

namespace tobrin {

namespace {

// libzip is opened when the first archive is written or read, not when the application starts: the
// header gives the types, the functions come from here.
#define TOBRIN_ZIP_FUNCTIONS(F) \
    F(close, zip_close) \
    F(discard, zip_discard) \
    F(error_fini, zip_error_fini) \
    F(error_init, zip_error_init) \
    F(error_init_with_code, zip_error_init_with_code) \
    F(error_set, zip_error_set) \
    F(error_strerror, zip_error_strerror) \
    F(error_to_data, zip_error_to_data) \
    F(fclose, zip_fclose) \
    F(file_add, zip_file_add) \
    F(file_get_external_attributes, zip_file_get_external_attributes) \
    F(file_set_external_attributes, zip_file_set_external_attributes) \
    F(file_strerror, zip_file_strerror) \
    F(fopen_index, zip_fopen_index) \
    F(fread, zip_fread) \
    F(get_name, zip_get_name) \
    F(get_num_entries, zip_get_num_entries) \
    F(name_locate, zip_name_locate) \
    F(open, zip_open) \
    F(open_from_source, zip_open_from_source) \
    F(set_file_compression, zip_set_file_compression) \
    F(source_buffer, zip_source_buffer) \
    F(source_file, zip_source_file) \
    F(source_free, zip_source_free) \
    F(source_function_create, zip_source_function_create) \
    F(stat_index, zip_stat_index) \
    F(stat_init, zip_stat_init) \
    F(strerror, zip_strerror)

// One pointer for each function in the list above. The same list drives the declarations here and
// the binding in libzip(), so a function added there gets both its member and its lookup.
struct Libzip {
// decltype takes the signature from zip.h without evaluating anything, so calls are type-checked
// while no link-time reference to libzip arises.
#define TOBRIN_ZIP_MEMBER(member, function) decltype(&::function) member = nullptr;
    TOBRIN_ZIP_FUNCTIONS(TOBRIN_ZIP_MEMBER)
#undef TOBRIN_ZIP_MEMBER
};

// StateError when the library cannot be loaded.
const Libzip& libzip() {
    static RuntimeLibrary library("libzip.so.4", "ZIP archives");
    return loadOnce<Libzip>(library, [](RuntimeLibrary& from, Libzip& api) {
#define TOBRIN_ZIP_BIND(member, function) from.bind(api.member, #function);
        TOBRIN_ZIP_FUNCTIONS(TOBRIN_ZIP_BIND)
#undef TOBRIN_ZIP_BIND
    });
}

constexpr std::int64_t kReadChunk = 64 * 1024;
constexpr zip_uint32_t kRegularFileMode = 0100644;  // S_IFREG | rw-r--r--
// The mask keeps the file type bits of a Unix mode and drops the permissions: 0120777 & 0170000 is
// 0120000, a symbolic link, while 0100644 gives 0100000, a regular file.
constexpr zip_uint32_t kFileTypeMask = 0170000;
constexpr zip_uint32_t kSymlinkType = 0120000;

// Reads the error kept in the archive handle, so it must run before that handle is closed or
// discarded.
QString archiveError(zip_t* archive) {
    return QString::fromUtf8(libzip().strerror(archive));
}

// Turns the bare code of a failed open into text; there is no archive handle to ask in that case.
// The text is copied into a QString before error_fini releases what the error holds.
QString openErrorText(int code) {
    zip_error_t error;
    libzip().error_init_with_code(&error, code);
    const QString text = QString::fromUtf8(libzip().error_strerror(&error));
    libzip().error_fini(&error);
    return text;
}

}  // namespace

// --- writer ------------------------------------------------------------------------------------------

// The archive's own file: libzip writes it through this source, which sends every byte and the final
// rename through the DiskIo seam and flushes the file before it counts as written.
struct ZipWriter::Output {
    const DiskIo& io;
    QString path;
    int fd = -1;
    // The last failure of this source. libzip collects it with ZIP_SOURCE_ERROR after a command
    // has returned -1.
    zip_error_t error;

    Output(const DiskIo& diskIo, QString file) : io(diskIo), path(std::move(file)) { libzip().error_init(&error); }
    ~Output() {
        closeFile();
        libzip().error_fini(&error);
    }

    // Takes the system reason from errno, so it has to follow the failed call directly, with
    // nothing between that could change errno. Its -1 is the failure value handle() passes back to
    // libzip.
    zip_int64_t fail(int zipError) {
        libzip().error_set(&error, zipError, errno);
        return -1;
    }
    // May be called repeatedly: fd goes back to -1, so the destructor does not close a descriptor
    // that a commit or rollback has already closed.
    void closeFile() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    // libzip knows only a plain function and a user pointer; the constructor of ZipWriter passes
    // output_.get() as that pointer.
    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<Output*>(self)->handle(data, length, command);
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
            case ZIP_SOURCE_SUPPORTS:
                return ZIP_SOURCE_SUPPORTS_WRITABLE;
            case ZIP_SOURCE_STAT:
                // A new archive: nothing to read from the old one.
                errno = ENOENT;
                // ZIP_ER_READ together with ENOENT is how libzip recognises a file that does not
                // exist yet, as opposed to one that cannot be examined.
                return fail(ZIP_ER_READ);
            case ZIP_SOURCE_ERROR:
                return libzip().error_to_data(&error, data, length);
            case ZIP_SOURCE_FREE:
                // Nothing is deleted here, because the Output belongs to ZipWriter::output_ and
                // not to libzip.
                return 0;
            case ZIP_SOURCE_BEGIN_WRITE:
                closeFile();
                // The temporary file first comes into being here, when commit() closes the
                // archive; a writer that only collected entries has created no file.
                fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                            0644);
                return fd < 0 ? fail(ZIP_ER_OPEN) : 0;
            case ZIP_SOURCE_WRITE:
                return io.writeAll(fd, static_cast<const char*>(data), static_cast<qint64>(length))
                           ? static_cast<zip_int64_t>(length)
                           : fail(ZIP_ER_WRITE);
            case ZIP_SOURCE_SEEK_WRITE: {
                // libzip passes the offset and whence as a struct in the data buffer; a shorter
                // buffer is refused before it is read as one. No system call has failed, so the
                // system code is 0.
                if (length < sizeof(zip_source_args_seek_t)) {
                    libzip().error_set(&error, ZIP_ER_INVAL, 0);
                    return -1;
                }
                const auto* args = static_cast<const zip_source_args_seek_t*>(data);
                return ::lseek(fd, static_cast<off_t>(args->offset), args->whence) < 0 ? fail(ZIP_ER_SEEK)
                                                                                       : 0;
            }
            case ZIP_SOURCE_TELL_WRITE: {
                const off_t at = ::lseek(fd, 0, SEEK_CUR);
                return at < 0 ? fail(ZIP_ER_TELL) : static_cast<zip_int64_t>(at);
            }
            case ZIP_SOURCE_COMMIT_WRITE: {
                // The data is forced to disk before ZipWriter::commit() renames the file, so that
                // the target's name is not given to contents still waiting to be written. The
                // rename itself is not part of this command.
                const bool flushed = ::fsync(fd) == 0;
                // Closing the file can overwrite errno; the reason is saved and put back so that
                // fail() reports the fsync error.
                const int reason = errno;
                closeFile();
                errno = reason;
                return flushed ? 0 : fail(ZIP_ER_WRITE);
            }
            case ZIP_SOURCE_ROLLBACK_WRITE:
            case ZIP_SOURCE_REMOVE:
                closeFile();
                ::unlink(QFile::encodeName(path).constData());
                return 0;
            default:
                libzip().error_set(&error, ZIP_ER_OPNOTSUPP, 0);
                return -1;
        }
    }
};

ZipWriter::ZipWriter(const QString& targetPath, const DiskIo& io, int deflateLevel)
    : target_(targetPath), io_(io), level_(deflateLevel) {
    const QFileInfo target(targetPath);
    // The name is hidden, random and in the target's own folder: a rename works only within one
    // file system, and two writers for the same target do not share a temporary file. For
    // "/a/b.zip" it looks like "/a/.b.zip.<hex>.part".
    temporary_ = target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".") +
                 QString::number(QRandomGenerator::system()->generate64(), 16) + QStringLiteral(".part");
    output_ = std::make_unique<Output>(io_, temporary_);
    zip_error_t error;
    libzip().error_init(&error);
    zip_source_t* source = libzip().source_function_create(&Output::callback, output_.get(), &error);
    if (source != nullptr) {
        archive_ = libzip().open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
        if (archive_ == nullptr) {
            // A failed open leaves the source with the caller; after a successful one the archive
            // owns it and it must not be freed here.
            libzip().source_free(source);
        }
    }
    // The text is fetched before error_fini and before the throw; on success it is simply not
    // used.
    const QString reason = QString::fromUtf8(libzip().error_strerror(&error));
    libzip().error_fini(&error);
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("Cannot create %1: %2").arg(targetPath, reason));
    }
}

ZipWriter::~ZipWriter() {
    // Runs before the members are destroyed, so output_ and held_ still exist while libzip lets go
    // of the sources that point to them.
    discard();
}

// Serves the destructor and the failure paths of commit(). The two parts are independent: after a
// failed rename the handle is already gone and only the temporary file is left to remove.
void ZipWriter::discard() {
    if (archive_ != nullptr) {
        libzip().discard(archive_);
        archive_ = nullptr;
    }
    if (!temporary_.isEmpty()) {
        QFile::remove(temporary_);
    }
}

// Takes over the source from addBytes() or addFile(): it ends up owned by the archive or freed
// here. A null source means that creating it failed, and the archive holds the reason.
void ZipWriter::addSource(const QString& entryName, zip_source_t* source, Method method) {
    if (source == nullptr) {
        throw StateError(QStringLiteral("Cannot add %1: %2").arg(entryName, archiveError(archive_)));
    }
    // Without ZIP_FL_OVERWRITE, a name that is already in the archive makes this call fail instead
    // of replacing the earlier entry.
    const zip_int64_t index =
        libzip().file_add(archive_, entryName.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        libzip().source_free(source);
        throw StateError(QStringLiteral("Cannot add %1: %2").arg(entryName, archiveError(archive_)));
    }
    // From here the archive owns the source, so the failure below throws without freeing it.
    const auto at = static_cast<zip_uint64_t>(index);
    // The Unix mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4 and is
    // stored as 0x81A40000. ZipReader::entries() shifts it back down to find symbolic links.
    if (libzip().file_set_external_attributes(archive_, at, 0, ZIP_OPSYS_UNIX, kRegularFileMode << 16) != 0 ||
        (method == Method::Store
             ? libzip().set_file_compression(archive_, at, ZIP_CM_STORE, 0)
             : libzip().set_file_compression(archive_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level_))) != 0) {
        throw StateError(QStringLiteral("Cannot add %1: %2").arg(entryName, archiveError(archive_)));
    }
}

void ZipWriter::addBytes(const QString& entryName, QByteArray bytes, Method method) {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    // libzip gets a pointer to these bytes and does not copy or free them (last argument 0), so
    // they must stay alive and unchanged until the archive is closed.
    held_.push_back(std::make_unique<QByteArray>(std::move(bytes)));
    const QByteArray& data = *held_.back();
    addSource(entryName,
              libzip().source_buffer(archive_, data.constData(), static_cast<zip_uint64_t>(data.size()), 0), method);
}

void ZipWriter::addFile(const QString& entryName, const QString& sourcePath, Method method) {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    // Checked at the call because the contents are read only at the commit; a missing path or a
    // folder is thus reported with its entry name straight away.
    if (!QFileInfo(sourcePath).isFile()) {
        throw StateError(QStringLiteral("Cannot add %1: no file at %2").arg(entryName, sourcePath));
    }
    // Start 0 and length -1 mean the whole file, up to its end.
    addSource(entryName, libzip().source_file(archive_, QFile::encodeName(sourcePath).constData(), 0, -1), method);
}

void ZipWriter::commit() {
    if (archive_ == nullptr) {
        throw StateError(QStringLiteral("The archive is already written"));
    }
    // An archive without entries is not written by libzip at all; no caller needs one.
    if (libzip().get_num_entries(archive_, 0) == 0) {
        // Thrown before the archive is closed, so the writer stays open and can still take
        // entries.
        throw StateError(QStringLiteral("Cannot write %1: the archive has no entries").arg(target_));
    }
    // This is where the work happens: libzip reads the held bytes and source files, compresses
    // them and drives Output through begin, write and commit. On failure the handle stays valid,
    // which is why its error can be read and discard() is needed.
    if (libzip().close(archive_) != 0) {
        const QString error = archiveError(archive_);
        discard();
        throw StateError(QStringLiteral("Cannot write %1: %2").arg(target_, error));
    }
    // A successful close has freed the handle. The null also marks the writer as finished, and
    // later calls to addBytes(), addFile() and commit() throw because of it.
    archive_ = nullptr;
    held_.clear();
    if (!io_.rename(temporary_, target_)) {
        // The text is taken before discard(), whose own file removal could replace the last system
        // error.
        const QString error = DiskIo::lastErrorText(QStringLiteral("Cannot write %1").arg(target_));
        discard();
        throw StateError(error);
    }
    // With no temporary name left, the destructor has nothing to remove.
    temporary_.clear();
}

// --- reader ------------------------------------------------------------------------------------------

ZipReader::ZipReader(const QString& path, std::int64_t inflateLimit, Budget shared)
    : path_(path),
      limit_(inflateLimit),
      inflated_(shared ? std::move(shared) : std::make_shared<std::atomic<std::int64_t>>(0)) {
    int code = 0;
    archive_ = libzip().open(QFile::encodeName(path).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (archive_ == nullptr) {
        throw FormatError(
            QStringLiteral("The file is not a readable ZIP archive (%1)").arg(openErrorText(code)));
    }
}

ZipReader::~ZipReader() {
    if (archive_ != nullptr) {
        // Discard rather than close: the archive was opened only for reading and there is nothing
        // to write back.
        libzip().discard(archive_);
    }
}

bool ZipReader::contains(const QString& entryName) const {
    return libzip().name_locate(archive_, entryName.toUtf8().constData(), ZIP_FL_ENC_GUESS) >= 0;
}

QStringList ZipReader::entryNames() const {
    QStringList names;
    const zip_int64_t count = libzip().get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        if (const char* name = libzip().get_name(archive_, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS)) {
            names.append(QString::fromUtf8(name));
        }
    }
    return names;
}

std::vector<ZipReader::EntryInfo> ZipReader::entries() const {
    std::vector<EntryInfo> all;
    const zip_int64_t count = libzip().get_num_entries(archive_, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t stat;
        libzip().stat_init(&stat);
        if (libzip().stat_index(archive_, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
            throw FormatError(
                QStringLiteral("Cannot read the archive's entry list (%1)").arg(archiveError(archive_)));
        }
        EntryInfo info;
        info.name = QString::fromUtf8(libzip().get_name(archive_, index, ZIP_FL_ENC_GUESS));
        // An unknown size becomes 0 here, whereas open() uses -1 for it, so a 0 in this list does
        // not prove that the entry is empty.
        info.declaredSize = (stat.valid & ZIP_STAT_SIZE) != 0 ? static_cast<std::int64_t>(stat.size) : 0;
        info.compressedSize =
            (stat.valid & ZIP_STAT_COMP_SIZE) != 0 ? static_cast<std::int64_t>(stat.comp_size) : 0;
        info.isDirectory = info.name.endsWith(QLatin1Char('/'));
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        // Only attributes written on a Unix system carry a mode in the upper half; entries from
        // other systems keep isSymlink false.
        if (libzip().file_get_external_attributes(archive_, index, 0, &system, &attributes) == 0 &&
            system == ZIP_OPSYS_UNIX) {
            info.isSymlink = ((attributes >> 16) & kFileTypeMask) == kSymlinkType;
        }
        all.push_back(std::move(info));
    }
    return all;
}

std::unique_ptr<ZipReader::Entry> ZipReader::open(const QString& entryName) {
    const zip_int64_t index = libzip().name_locate(archive_, entryName.toUtf8().constData(), ZIP_FL_ENC_GUESS);
    if (index < 0) {
        throw FormatError(QStringLiteral("Archive entry not found: %1").arg(entryName));
    }
    zip_file_t* file = libzip().fopen_index(archive_, static_cast<zip_uint64_t>(index), 0);
    if (file == nullptr) {
        throw FormatError(
            QStringLiteral("Cannot read %1 from the archive (%2)").arg(entryName, archiveError(archive_)));
    }
    zip_stat_t stat;
    libzip().stat_init(&stat);
    // -1 stands for a size the archive does not state and switches off both length checks in
    // Entry::next().
    const std::int64_t declared = libzip().stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) == 0 &&
                                          (stat.valid & ZIP_STAT_SIZE) != 0
                                      ? static_cast<std::int64_t>(stat.size)
                                      : -1;
    // The entry keeps a reference to this reader for its limit and counter, so it must be
    // destroyed before the reader is.
    return std::unique_ptr<Entry>(new Entry(*this, entryName, file, declared));
}

QByteArray ZipReader::readAll(const QString& entryName) {
    const std::unique_ptr<Entry> entry = open(entryName);
    QByteArray all;
    // An empty piece means the end. Damage and an exhausted budget arrive as exceptions, so a
    // partial result is not returned.
    for (QByteArray piece = entry->next(); !piece.isEmpty(); piece = entry->next()) {
        all.append(piece);
    }
    return all;
}

ZipReader::Entry::Entry(ZipReader& reader, const QString& name, zip_file_t* file, std::int64_t declaredSize)
    : reader_(reader), name_(name), file_(file), declaredSize_(declaredSize) {}

ZipReader::Entry::~Entry() {
    libzip().fclose(file_);
}

// Each call inflates at most one chunk, then checks it against the declared size and the shared
// budget before handing it out. The end and every failure set finished_, after which libzip is not
// asked again.
QByteArray ZipReader::Entry::next() {
    if (finished_) {
        return {};
    }
    // Never more than the budget leaves, plus one byte to notice that the entry goes on past it.
    const std::int64_t room = std::max<std::int64_t>(0, reader_.limit_ - reader_.inflated_->load());
    // With a limit of 100 and 40 already inflated, room is 60 and want is 61: a 61st byte brings
    // the total to 101 and fails below. With the budget used up exactly, want is 1, so an entry
    // that ends there still reaches its normal end.
    const std::int64_t want = std::min(kReadChunk, room + 1);
    QByteArray piece(static_cast<qsizetype>(want), Qt::Uninitialized);
    const zip_int64_t got = libzip().fread(file_, piece.data(), static_cast<zip_uint64_t>(want));
    if (got < 0) {
        finished_ = true;
        throw FormatError(QStringLiteral("Cannot read %1 from the archive (%2)")
                              .arg(name_, QString::fromUtf8(libzip().file_strerror(file_))));
    }
    if (got == 0) {
        finished_ = true;
        // Only at the end can a short entry be told from one still being read; a surplus is caught
        // below as soon as it appears.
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
    // fetch_add returns the total before this piece, so readers on several threads each judge
    // their own sum. At a limit of 100 with 90 used, two readers adding 8 each get 98 and 106, and
    // only the second fails. The bytes stay counted after the failure.
    if (reader_.inflated_->fetch_add(got) + got > reader_.limit_) {
        finished_ = true;
        throw FormatError(
            QStringLiteral("The archive inflates to more than %1 MB").arg(reader_.limit_ / (1024 * 1024)));
    }
    // The buffer was allocated for want bytes without being initialised; the part libzip did not
    // fill is cut off.
    piece.truncate(static_cast<qsizetype>(got));
    return piece;
}

}  // namespace tobrin
