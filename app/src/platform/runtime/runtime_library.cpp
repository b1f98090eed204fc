/*
 * Opens a shared library on first use and looks up functions in it, turning loader failures into a
 * StateError.
 */
#include "platform/runtime/runtime_library.h"

#include <dlfcn.h>

#include "core/app_error.h"

namespace tobrin {

RuntimeLibrary::RuntimeLibrary(const char* file, const char* purpose) : file_(file), purpose_(purpose) {}

void RuntimeLibrary::fail(const QString& reason) const {
    throw StateError(QStringLiteral("%1 are not available: %2 could not be loaded (%3)")
                         .arg(QString::fromUtf8(purpose_), QString::fromUtf8(file_), reason));
}

void RuntimeLibrary::open() {
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) {
        return;
    }
    // Local: its symbols stay its own and cannot stand in for another library's.
    void* handle = ::dlopen(file_, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // Reading dlerror also clears it, so the message is fetched once and kept.
        const char* reason = ::dlerror();
        fail(QString::fromUtf8(reason != nullptr ? reason : "unknown reason"));
    }
    handle_ = handle;
}

void* RuntimeLibrary::symbol(const char* name) {
    // Once this returns, handle_ is set and does not change again, so it can be read below without
    // the lock.
    open();
    ::dlerror();
    void* address = ::dlsym(handle_, name);
    if (address == nullptr) {
        fail(QStringLiteral("no %1").arg(QString::fromUtf8(name)));
    }
    return address;
}

}  // namespace tobrin
