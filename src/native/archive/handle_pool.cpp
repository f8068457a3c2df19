/*
 * Lends archive handles to threads. acquire takes the last idle handle, else opens another, else
 * sleeps until release puts one back and wakes a waiter. mutex_ guards the idle list and the
 * growth state, and is not held while library_lock() is taken.
 */
#include "archive/handle_pool.h"

#include "archive/archive_header.h"

#include <StormLib.h>

#include <utility>

namespace ironquay {

WriterFirstMutex &library_lock() {
    static WriterFirstMutex lock;
    return lock;
}

HandlePool::HandlePool(std::string utf8_path, void *first) : path_(std::move(utf8_path)), idle_{first}, open_(1) {}

HandlePool::~HandlePool() {
    LibraryCall call(library_lock());
    for (void *handle : idle_) SFileCloseArchive(handle);
}

void *HandlePool::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!idle_.empty()) {
            void *handle = idle_.back();
            idle_.pop_back();
            return handle;
        }
        if (may_grow_ && open_ < kMaxHandles) {
            // Counted before unlocking, so threads opening at once cannot together pass
            // kMaxHandles, while a slow open holds up no release.
            ++open_;
            lock.unlock();
            void *handle = nullptr;
            uint32_t error = 0;
            bool opened = false;
            {
                LibraryCall call(library_lock());
                opened = open_library_archive(path_, handle, error);
            }
            if (opened) return handle;
            lock.lock();
            --open_;
            // No further opens are tried; the handle given at construction still circulates, so a
            // wait can end.
            may_grow_ = false;
            continue;
        }
        returned_.wait(lock);
    }
}

void HandlePool::release(void *handle) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        idle_.push_back(handle);
    }
    returned_.notify_one();
}

size_t HandlePool::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
}

} // namespace ironquay
