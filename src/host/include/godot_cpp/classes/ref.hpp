/*
 * A smart pointer that keeps a RefCounted object alive by holding one count on it. Assignment
 * compares with the current pointer, drops the old count and then takes the new one, while
 * constructors start from null and only take. Raw pointers enter through init_ref, objects held by
 * another Ref or a Variant through reference, and the holder that drops the last count deletes the
 * object.
 */
#pragma once
#include <godot_cpp/classes/ref_counted.hpp>
#include <godot_cpp/core/memory.hpp>

namespace godot {

// The binding's Ref, member for member: no operator bool, operator* gives the pointer, assignments return
// nothing, and there is no move (a moved-from Ref keeps its object).
template <typename T>
class Ref {
    T *reference = nullptr;

    void ref(const Ref &p_from) {
        // Without this test, self-assignment by the sole owner would free the object in unref()
        // and then count a dead pointer.
        if (p_from.reference == reference) return;
        unref();
        reference = p_from.reference;
        if (reference) reference->reference();
    }
    // Needs a non-null p_ref and an empty Ref, since it overwrites the pointer without dropping a
    // count.
    void ref_pointer(T *p_ref) {
        if (p_ref->init_ref()) reference = p_ref;
    }
    // Takes a further reference on an object some other handle already counts.
    void take_counted(Object *p_object) {
        // A failed cast gives null, so assigning an object of the wrong class empties this Ref and
        // does not keep the old object.
        T *r = Object::cast_to<T>(p_object);
        if (r == reference) return;
        unref();
        if (r && r->reference()) reference = r;
    }

public:
    static String get_class_static() { return T::get_class_static(); }

    bool operator==(const T *p_ptr) const { return reference == p_ptr; }
    bool operator!=(const T *p_ptr) const { return reference != p_ptr; }
    bool operator<(const Ref<T> &p_r) const { return reference < p_r.reference; }
    bool operator==(const Ref<T> &p_r) const { return reference == p_r.reference; }
    bool operator!=(const Ref<T> &p_r) const { return reference != p_r.reference; }
    T *operator*() const { return reference; }
    T *operator->() const { return reference; }
    T *ptr() const { return reference; }

    operator Variant() const { return Variant(static_cast<const Object *>(reference)); }

    void operator=(const Ref &p_from) { ref(p_from); }
    template <typename T_Other>
    void operator=(const Ref<T_Other> &p_from) {
        // Going up to RefCounted lets T and T_Other be related in either direction; take_counted
        // settles the match at run time.
        take_counted(const_cast<RefCounted *>(static_cast<const RefCounted *>(p_from.ptr())));
    }
    void operator=(const Variant &p_variant) { take_counted(p_variant); }

    template <typename T_Other>
    void reference_ptr(T_Other *p_ptr) {
        if (reference == p_ptr) return;
        unref();
        T *r = Object::cast_to<T>(p_ptr);
        if (r) ref_pointer(r);
    }

    Ref(const Ref &p_from) { ref(p_from); }
    template <typename T_Other>
    Ref(const Ref<T_Other> &p_from) {
        take_counted(const_cast<RefCounted *>(static_cast<const RefCounted *>(p_from.ptr())));
    }
    Ref(T *p_reference) {
        if (p_reference) ref_pointer(p_reference);
    }
    Ref(const Variant &p_variant) { take_counted(p_variant); }

    bool is_valid() const { return reference != nullptr; }
    bool is_null() const { return reference == nullptr; }
    void unref() {
        // A count going from 2 to 1 leaves the object alone; going from 1 to 0 returns true and
        // deletes it here.
        if (reference && reference->unreference()) memdelete(reference);
        // Cleared in both cases, so a further unref(), such as the destructor's, does nothing.
        reference = nullptr;
    }
    // The count starts at 0; the temporary Ref makes it 1, ref() makes it 2, and the temporary's
    // end leaves 1.
    void instantiate() { ref(memnew(T())); }

    Ref() {}
    ~Ref() { unref(); }
};

} // namespace godot
