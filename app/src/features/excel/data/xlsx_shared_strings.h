#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "platform/zip/zip_archive.h"

namespace tobrin::xlsx {

// The shared strings as a thread of their own reads them: the sheet's reader waits only for the few
// it needs early (the header's) and takes the rest when both are done.
class SharedStringTable {
  public:
    void append(QString text) {
        const std::lock_guard lock(mutex_);
        strings_.append(std::move(text));
        if (waiting_) {
            changed_.notify_all();
        }
    }
    void finish(std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        done_ = true;
        error_ = std::move(error);
        changed_.notify_all();
    }
    // The string at `index` once it is read; none when the table ends before it.
    std::optional<QString> waitFor(qsizetype index) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        changed_.wait(lock, [&] { return done_ || strings_.size() > index; });
        waiting_ = false;
        if (error_) {
            std::rethrow_exception(error_);
        }
        return index < strings_.size() ? std::optional<QString>(strings_[index]) : std::nullopt;
    }
    // After the reading thread has ended.
    const QStringList& strings() const { return strings_; }
    std::exception_ptr error() const { return error_; }

    std::atomic<bool> cancelled{false};

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    QStringList strings_;
    bool done_ = false;
    bool waiting_ = false;
    std::exception_ptr error_;
};

// Reads the shared-strings part into `table`, one string after another, until it ends or is cancelled.
void readSharedStrings(ZipReader& zip, SharedStringTable& table);

}  // namespace tobrin::xlsx
