#pragma once
// StormLib's archive handles must not be used by two threads at once. Each archive of a set therefore
// keeps a small pool of handles on its file, opened on demand and each lent to one thread at a time, so
// that reads of different files (decompression is what they cost) run in parallel.
#include "archive/writer_first_mutex.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace ironquay {

// StormLib keeps its last error, and the tables it builds on the first open, in process-wide variables.
// Every call into the library runs under the shared side of this lock; an open whose error is reported
// runs under the exclusive side, so that no call on another thread overwrites that error before it is
// read. The lock is held only around library calls, never while waiting for anything else.
WriterFirstMutex &library_lock();
using LibraryCall = std::shared_lock<WriterFirstMutex>;

class HandlePool {
public:
    // Each handle holds the archive's tables in memory again, and a file descriptor.
    static constexpr size_t kMaxHandles = 8;

    // Takes over first, an open handle on the archive at utf8_path.
    HandlePool(std::string utf8_path, void *first);
    // Closes every handle; none may be lent out by then.
    ~HandlePool();
    HandlePool(const HandlePool &) = delete;
    HandlePool &operator=(const HandlePool &) = delete;

    // A handle no other thread uses until it comes back through release: an idle one, else a new one
    // while the pool may grow, else the next one released. The caller must not hold library_lock().
    void *acquire();
    void release(void *handle);

    // Handles open now, lent out or idle.
    size_t size() const;

private:
    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<void *> idle_;
    size_t open_ = 0;
    bool may_grow_ = true; // false once an extra open failed: the file may be gone or descriptors short
};

// One handle of a pool for the length of a scope.
class HandleLease {
public:
    explicit HandleLease(HandlePool &pool) : pool_(&pool), handle_(pool.acquire()) {}
    HandleLease(HandleLease &&other) noexcept : pool_(other.pool_), handle_(other.handle_) { other.pool_ = nullptr; }
    HandleLease &operator=(HandleLease &&other) noexcept {
        if (this != &other) {
            give_back();
            pool_ = other.pool_;
            handle_ = other.handle_;
            other.pool_ = nullptr;
        }
        return *this;
    }
    HandleLease(const HandleLease &) = delete;
    HandleLease &operator=(const HandleLease &) = delete;
    ~HandleLease() { give_back(); }

    void *get() const { return handle_; }

private:
    void give_back() {
        if (pool_ != nullptr) pool_->release(handle_);
        pool_ = nullptr;
    }

    HandlePool *pool_;
    void *handle_;
};

} // namespace ironquay
