#pragma once
// A reader/writer lock that lets a waiting writer in before any new reader. std::shared_mutex on glibc
// prefers readers, so worker threads reading without pause could hold a close() or an open off for ever.
// Usable with std::shared_lock and std::unique_lock. A thread must not take the shared side twice: with a
// writer waiting in between, the second take would wait for a writer that waits for the first.
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace ironquay {

class WriterFirstMutex {
public:
    WriterFirstMutex() = default;
    WriterFirstMutex(const WriterFirstMutex &) = delete;
    WriterFirstMutex &operator=(const WriterFirstMutex &) = delete;

    void lock_shared() {
        std::unique_lock<std::mutex> lock(mutex_);
        readers_may_enter_.wait(lock, [this] { return !writing_ && writers_waiting_ == 0; });
        ++readers_;
    }

    void unlock_shared() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--readers_ == 0 && writers_waiting_ > 0) writer_may_enter_.notify_one();
    }

    void lock() {
        std::unique_lock<std::mutex> lock(mutex_);
        ++writers_waiting_;
        writer_may_enter_.wait(lock, [this] { return !writing_ && readers_ == 0; });
        --writers_waiting_;
        writing_ = true;
    }

    void unlock() {
        std::lock_guard<std::mutex> lock(mutex_);
        writing_ = false;
        if (writers_waiting_ > 0)
            writer_may_enter_.notify_one();
        else
            readers_may_enter_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable readers_may_enter_;
    std::condition_variable writer_may_enter_;
    size_t readers_ = 0;
    size_t writers_waiting_ = 0;
    bool writing_ = false;
};

} // namespace ironquay
