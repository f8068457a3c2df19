#pragma once
#include <godot_cpp/classes/ref_counted.hpp>
#include <godot_cpp/core/memory.hpp>

namespace godot {

template <typename T>
class Ref {
    T *reference_ = nullptr;

    void take(T *p) {
        if (p == reference_) return;
        unref();
        if (p && p->init_ref()) reference_ = p;
    }

public:
    Ref() = default;
    Ref(T *p) { take(p); }
    Ref(const Ref &o) { take(o.reference_); }
    Ref(Ref &&o) noexcept : reference_(o.reference_) { o.reference_ = nullptr; }
    template <typename U>
    Ref(const Ref<U> &o) {
        take(Object::cast_to<T>(static_cast<Object *>(o.ptr())));
    }
    Ref(const Variant &v) { take(Object::cast_to<T>(static_cast<Object *>(v))); }
    ~Ref() { unref(); }

    Ref &operator=(const Ref &o) {
        if (this != &o) {
            T *p = o.reference_;
            if (p) p->reference();
            unref();
            reference_ = p;
        }
        return *this;
    }
    Ref &operator=(Ref &&o) noexcept {
        if (this != &o) {
            unref();
            reference_ = o.reference_;
            o.reference_ = nullptr;
        }
        return *this;
    }
    template <typename U>
    Ref &operator=(const Ref<U> &o) {
        return *this = Ref(o);
    }
    Ref &operator=(const Variant &v) { return *this = Ref(v); }

    operator Variant() const { return Variant(static_cast<const Object *>(reference_)); }

    bool is_valid() const { return reference_ != nullptr; }
    bool is_null() const { return reference_ == nullptr; }
    bool operator==(const T *p) const { return reference_ == p; }
    bool operator!=(const T *p) const { return reference_ != p; }
    bool operator==(const Ref &o) const { return reference_ == o.reference_; }
    bool operator!=(const Ref &o) const { return reference_ != o.reference_; }
    bool operator<(const Ref &o) const { return reference_ < o.reference_; }
    T *operator->() const { return reference_; }
    T &operator*() const { return *reference_; }
    T *ptr() const { return reference_; }

    void instantiate() { take(memnew(T)); }
    void unref() {
        if (reference_ && reference_->unreference()) memdelete(reference_);
        reference_ = nullptr;
    }
};

} // namespace godot
