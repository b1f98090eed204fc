#pragma once

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

namespace tobrin {

// A shared library opened when an action first needs it instead of when the process starts. The first
// screens never use the HTTP stack, the PDF rewriter, ZIP archives or QR codes, and each of those brings a
// chain of further libraries that the dynamic loader would otherwise map and relocate before the first
// paint. A library is opened once per process and never closed, so pointers taken from it stay valid.
//
// A library that cannot be opened, or lacks a function asked for, makes the action that needed it fail
// with StateError naming the library and the loader's reason; the next attempt tries again.
class RuntimeLibrary {
  public:
    // `file`: the name the dynamic loader looks up ("libcurl.so.4"): the system's library folders, and
    // the folders of the program's or application library's run path (the bundle's lib/).
    // `purpose`: what it is needed for, for the error text ("HTTP requests").
    RuntimeLibrary(const char* file, const char* purpose);

    RuntimeLibrary(const RuntimeLibrary&) = delete;
    RuntimeLibrary& operator=(const RuntimeLibrary&) = delete;

    // Opens the library if it is not open yet. Thread-safe.
    void open();
    // The address of `name` in the library (opened first if needed).
    void* symbol(const char* name);

    // Sets `target` to the function `name` of the library.
    template <typename Function>
    void bind(Function& target, const char* name) {
        target = reinterpret_cast<Function>(symbol(name));
    }

    const char* file() const { return file_; }

  private:
    [[noreturn]] void fail(const QString& reason) const;

    const char* file_;
    const char* purpose_;
    std::mutex mutex_;
    void* handle_ = nullptr;
};

// The table of functions `Api` filled from `library` by `bindAll(library, api)` once per process; later
// calls give the same table. When binding fails the exception goes to the caller and the next call tries
// again.
template <typename Api, typename BindAll>
const Api& loadOnce(RuntimeLibrary& library, BindAll bindAll) {
    static std::atomic<const Api*> loaded{nullptr};
    if (const Api* api = loaded.load(std::memory_order_acquire)) {
        return *api;
    }
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    if (const Api* api = loaded.load(std::memory_order_acquire)) {
        return *api;
    }
    auto api = std::make_unique<Api>();  // lives until the process ends, as the library does
    bindAll(library, *api);
    loaded.store(api.get(), std::memory_order_release);
    return *api.release();
}

}  // namespace tobrin
