#pragma once
// The shared body of a copy-on-write value, with the engine's counting: copies of one value may be made
// and dropped on several threads at once, and a writer that finds itself the only holder must also see
// every read the other holders made before they let go. std::shared_ptr::use_count() is a relaxed load,
// which gives the second guarantee only on some processors; the count here is read with acquire.
#include <atomic>
#include <cstdint>
#include <utility>

namespace godot::host_detail {

template <typename T>
class CowBody {
    struct Block {
        template <typename... Args>
        explicit Block(Args &&...args) : value(std::forward<Args>(args)...) {}
        std::atomic<uint32_t> holders{1};
        T value;
    };
    Block *block_ = nullptr;

    explicit CowBody(Block *block) : block_(block) {}

public:
    template <typename... Args>
    static CowBody make(Args &&...args) {
        return CowBody(new Block(std::forward<Args>(args)...));
    }

    CowBody() = default;
    CowBody(const CowBody &other) : block_(other.block_) {
        if (block_) block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
    CowBody(CowBody &&other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    CowBody &operator=(CowBody other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~CowBody() { reset(); }

    void reset() {
        // Release: this holder's reads come before the last holder's writes or the delete.
        if (block_ && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
        block_ = nullptr;
    }
    // Acquire: a holder that dropped out is done with the body before the caller writes to it.
    uint32_t use_count() const { return block_ ? block_->holders.load(std::memory_order_acquire) : 0; }

    explicit operator bool() const { return block_ != nullptr; }
    T &operator*() const { return block_->value; }
    T *operator->() const { return &block_->value; }
    bool operator==(const CowBody &other) const { return block_ == other.block_; }
};

} // namespace godot::host_detail
