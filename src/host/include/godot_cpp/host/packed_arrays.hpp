/*
 * Implements the packed array types through one base template, given the stored type S, the API's
 * element type E and the concrete class Derived. Reads go straight to the shared body, while edits
 * go through writable(), so other holders keep their old values; clear() just lets go of the body.
 * An array without elements may have a null body or an empty one, so emptiness is judged by
 * size(). Element access and remove_at() stop in fail_index() on a bad index, whereas resize() and
 * insert() return an error code.
 */
#pragma once
// The engine's packed arrays: contiguous values with copy-on-write sharing.
#include <godot_cpp/host/cow_body.hpp>
#include <godot_cpp/host/math_types.hpp>
#include <godot_cpp/host/string_types.hpp>

#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <type_traits>
#include <vector>

namespace godot {

class Array;
class Variant;

template <typename S, typename E, typename Derived>
class PackedArrayBase;

namespace host_detail {
// Tells whether T derives from PackedArrayBase: overload resolution prefers the deduced base
// pointer to the ellipsis. The test functions are never called, so they need no bodies, but T must
// be complete or its base goes unseen.
template <typename T>
struct is_packed {
    template <typename S, typename E, typename D>
    static std::true_type test(const PackedArrayBase<S, E, D> *);
    static std::false_type test(...);
    static constexpr bool value = decltype(test(static_cast<const T *>(nullptr)))::value;
};
} // namespace host_detail

template <typename S, typename E, typename Derived>
class PackedArrayBase {
protected:
    host_detail::CowBody<std::vector<S>> data_;

    // Index checks come before this call in the methods below, so a rejected index costs no copy.
    // With two holders the whole vector is copied and this array alone moves to the copy.
    std::vector<S> &writable() {
        if (!data_) {
            data_ = host_detail::CowBody<std::vector<S>>::make();
        } else if (data_.use_count() > 1) {
            data_ = host_detail::CowBody<std::vector<S>>::make(*data_);
        }
        return *data_;
    }
    static S to_storage(E v) {
        // Keeps the low bits: 300 becomes 44 and -1 becomes 255 as a byte, and 4294967295 becomes
        // -1 as an int32_t. Search values get the same treatment, so find(300) in a byte array
        // matches a stored 44.
        if constexpr (std::is_same_v<S, uint8_t>) return static_cast<uint8_t>(static_cast<uint64_t>(v));
        else if constexpr (std::is_same_v<S, int32_t>) return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
        else return static_cast<S>(v);
    }
    Derived &self() { return static_cast<Derived &>(*this); }
    const Derived &self() const { return static_cast<const Derived &>(*this); }

public:
    PackedArrayBase() = default;
    PackedArrayBase(std::initializer_list<S> p_init) : data_(host_detail::CowBody<std::vector<S>>::make(p_init)) {}

    std::decay_t<E> get(int64_t i) const {
        if (i < 0 || i >= size()) host_detail::fail_index(i, size());
        return (*data_)[static_cast<size_t>(i)];
    }
    int64_t size() const { return data_ ? static_cast<int64_t>(data_->size()) : 0; }
    bool is_empty() const { return size() == 0; }
    int64_t resize(int64_t p_size) {
        if (p_size < 0) return ERR_INVALID_PARAMETER;
        // Leaves early so that an unchanged size does not copy a shared body.
        if (p_size == size()) return OK;
        writable().resize(static_cast<size_t>(p_size)); // growth is zero-filled, as in the engine
        return OK;
    }
    void clear() { data_.reset(); }
    void set(int64_t i, E v) {
        if (i < 0 || i >= size()) host_detail::fail_index(i, size());
        writable()[static_cast<size_t>(i)] = to_storage(v);
    }
    bool push_back(E v) {
        writable().push_back(to_storage(v));
        return true;
    }
    bool append(E v) { return push_back(v); }
    void append_array(const Derived &o) {
        if (o.is_empty()) return;
        // The copy makes a.append_array(a) work: a vector may not insert a range of its own
        // elements, and writable() may replace the body that o reads from.
        std::vector<S> copy = *o.data_;
        auto &w = writable();
        w.insert(w.end(), copy.begin(), copy.end());
    }
    int64_t insert(int64_t at, E v) {
        if (at < 0 || at > size()) return ERR_INVALID_PARAMETER;
        auto &w = writable();
        w.insert(w.begin() + at, to_storage(v));
        return OK;
    }
    void fill(E v) {
        if (is_empty()) return;
        for (auto &e : writable()) e = to_storage(v);
    }
    void remove_at(int64_t i) {
        if (i < 0 || i >= size()) host_detail::fail_index(i, size());
        auto &w = writable();
        w.erase(w.begin() + i);
    }
    bool has(E v) const { return find(v) >= 0; }
    void reverse() {
        if (size() > 1) std::reverse(writable().begin(), writable().end());
    }
    int64_t find(E v, int64_t from = 0) const {
        const S needle = to_storage(v);
        for (int64_t i = from < 0 ? 0 : from; i < size(); ++i)
            if ((*data_)[static_cast<size_t>(i)] == needle) return i;
        return -1;
    }
    int64_t rfind(E v, int64_t from = -1) const {
        const S needle = to_storage(v);
        // Negative positions count from the end: with five elements -1 starts at 4, while -7 gives
        // -2 and the loop never runs.
        if (from < 0) from += size();
        for (int64_t i = from < size() ? from : size() - 1; i >= 0; --i)
            if ((*data_)[static_cast<size_t>(i)] == needle) return i;
        return -1;
    }
    int64_t count(E v) const {
        int64_t n = 0;
        for (int64_t i = 0; i < size(); ++i) n += (*data_)[static_cast<size_t>(i)] == to_storage(v) ? 1 : 0;
        return n;
    }
    bool erase(E v) {
        const int64_t at = find(v);
        if (at < 0) return false;
        remove_at(at);
        return true;
    }
    // Takes begin up to but not including end, negative values counting from the end. With five
    // elements slice(-3) becomes 2 to 5 and gives three, and slice(1, -1) gives elements 1 to 3.
    Derived slice(int64_t begin, int64_t end = 2147483647) const {
        Derived out;
        const int64_t n = size();
        if (begin < 0) begin += n;
        if (end < 0) end += n;
        if (begin < 0) begin = 0;
        if (end > n) end = n;
        if (begin >= end) return out;
        out.data_ = host_detail::CowBody<std::vector<S>>::make(data_->begin() + begin, data_->begin() + end);
        return out;
    }
    // Not const in 4.5's binding (the const form came later).
    Derived duplicate() {
        Derived out;
        if (data_) out.data_ = host_detail::CowBody<std::vector<S>>::make(*data_);
        return out;
    }

    const S &operator[](int64_t i) const {
        if (i < 0 || i >= size()) host_detail::fail_index(i, size());
        return (*data_)[static_cast<size_t>(i)];
    }
    // Counts as a write even when the caller only reads, since it unshares. Take a fresh reference
    // after copying the array: an older one points into the body that both then share.
    S &operator[](int64_t i) {
        if (i < 0 || i >= size()) host_detail::fail_index(i, size());
        return writable()[static_cast<size_t>(i)];
    }
    // As in the engine, an empty array has no storage to point at.
    const S *ptr() const { return size() > 0 ? data_->data() : nullptr; }
    S *ptrw() { return size() > 0 ? writable().data() : nullptr; }
    const S *begin() const { return ptr(); }
    const S *end() const { return ptr() ? ptr() + size() : nullptr; }
    // A range loop over a non-const array comes here and unshares the body. Whichever of begin()
    // and end() runs first makes the copy, and the other then finds a sole holder and points into
    // the same vector.
    S *begin() { return ptrw(); }
    S *end() { return size() > 0 ? ptrw() + size() : nullptr; }

    bool operator==(const Variant &p_other) const;
    bool operator!=(const Variant &p_other) const;
    bool operator!() const { return is_empty(); }
    bool operator==(const Derived &o) const {
        if (size() != o.size()) return false;
        // A shared body answers at once, without comparing elements; a null body and an empty one
        // count as equal.
        if (size() == 0 || data_ == o.data_) return true;
        return *data_ == *o.data_;
    }
    bool operator!=(const Derived &o) const { return !(*this == o); }
    Derived operator+(const Derived &o) const {
        Derived out = self();
        out.append_array(o);
        return out;
    }
};

// The default constructor is spelled out because inheriting constructors leaves it out and the
// Array constructor suppresses the implicit one.
#define IRONQUAY_HOST_PACKED(m_name, m_storage, m_element)                                            \
    class m_name : public PackedArrayBase<m_storage, m_element, m_name> {                            \
    public:                                                                                          \
        using PackedArrayBase::PackedArrayBase;                                                      \
        m_name() = default;                                                                          \
        m_name(const Array &p_from);                                                                 \
    };

IRONQUAY_HOST_PACKED(PackedByteArray, uint8_t, int64_t)
IRONQUAY_HOST_PACKED(PackedInt32Array, int32_t, int64_t)
IRONQUAY_HOST_PACKED(PackedInt64Array, int64_t, int64_t)
IRONQUAY_HOST_PACKED(PackedFloat32Array, float, double)
IRONQUAY_HOST_PACKED(PackedFloat64Array, double, double)
IRONQUAY_HOST_PACKED(PackedStringArray, String, const String &)
IRONQUAY_HOST_PACKED(PackedVector2Array, Vector2, const Vector2 &)
IRONQUAY_HOST_PACKED(PackedVector3Array, Vector3, const Vector3 &)
IRONQUAY_HOST_PACKED(PackedVector4Array, Vector4, const Vector4 &)
IRONQUAY_HOST_PACKED(PackedColorArray, Color, const Color &)

#undef IRONQUAY_HOST_PACKED

} // namespace godot
