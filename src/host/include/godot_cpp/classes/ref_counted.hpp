#pragma once
#include <godot_cpp/classes/object.hpp>

#include <atomic>

namespace godot {

class RefCounted : public Object {
    GDCLASS(RefCounted, Object)

    // Atomic, as the engine's: references to one object may be taken and dropped on several threads.
    std::atomic<int32_t> refcount_{0};

protected:
    static void _bind_methods() {}

public:
    RefCounted() = default;
    bool init_ref() {
        refcount_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    bool reference() {
        refcount_.fetch_add(1, std::memory_order_relaxed);
        return true;
    }
    // True when the last reference went away and the object should be freed.
    bool unreference() { return refcount_.fetch_sub(1, std::memory_order_acq_rel) - 1 <= 0; }
    int32_t get_reference_count() const { return refcount_.load(std::memory_order_relaxed); }
};

} // namespace godot
