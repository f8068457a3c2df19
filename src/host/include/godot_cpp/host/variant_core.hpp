/*
 * Holds the engine's dynamic values. Variant wraps a std::variant: its constructors widen integers
 * to int64_t and float to double and turn literals into a String, and the narrower conversion
 * operators go back through int64_t or double. Copying a Variant that holds a Dictionary or Array
 * copies only the handle, so both see later changes, while copies of packed arrays separate on
 * write. Members that need a complete Variant, such as Array::make() and the packed arrays'
 * comparison with one, are defined after the class.
 */
#pragma once
// Variant, Dictionary and Array of the engine API. Dictionary and Array are handles to one shared body;
// Variant holds every value type by value (packed arrays and strings share copy-on-write).
#include <godot_cpp/host/math_types.hpp>
#include <godot_cpp/host/packed_arrays.hpp>
#include <godot_cpp/host/string_types.hpp>

#include <gdextension_interface.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <variant>
#include <vector>

namespace godot {

class Object;
class Variant;

class Dictionary {
public:
    // Incomplete here, which shared_ptr allows: it remembers the deleter from creation, so handles
    // can be copied and destroyed without the definition. Only code that creates or opens a Body
    // needs it.
    struct Body;

private:
    std::shared_ptr<Body> body_;
    friend class Variant;
    friend struct host_detail::Access;
    Dictionary(const Variant *p_variant); // as the binding's: private, never defined

public:
    Dictionary();
    Dictionary(const Dictionary &) = default;
    Dictionary(Dictionary &&) noexcept = default;
    Dictionary &operator=(const Dictionary &) = default;
    Dictionary &operator=(Dictionary &&) noexcept = default;

    int64_t size() const;
    bool is_empty() const { return size() == 0; }
    bool has(const Variant &p_key) const;
    Variant get(const Variant &p_key, const Variant &p_default) const;
    Variant get_or_add(const Variant &p_key, const Variant &p_default);
    bool set(const Variant &p_key, const Variant &p_value);
    Variant &operator[](const Variant &p_key);
    const Variant &operator[](const Variant &p_key) const;
    bool erase(const Variant &p_key);
    void clear();
    class Array keys() const;
    class Array values() const;
    // Plain copying gives a second handle to the same entries, so a separate dictionary has to be
    // asked for here.
    Dictionary duplicate(bool p_deep = false) const;
    void merge(const Dictionary &p_other, bool p_overwrite = false);
    bool operator==(const Variant &p_other) const;
    bool operator!=(const Variant &p_other) const;
    bool operator!() const { return is_empty(); }
    bool operator==(const Dictionary &o) const;
    bool operator!=(const Dictionary &o) const { return !(*this == o); }
};

class Array {
    // One vector serves all copies of the handle: after b = a, an element appended through b is
    // also in a. duplicate() is the way to a separate array.
    std::shared_ptr<std::vector<Variant>> body_;
    friend class Variant;
    friend struct host_detail::Access;
    Array(const Variant *p_variant); // as the binding's: private, never defined

public:
    Array();
    Array(const Array &) = default;
    Array(Array &&) noexcept = default;
    Array &operator=(const Array &) = default;
    Array &operator=(Array &&) noexcept = default;
    Array(std::initializer_list<Variant> p_init);
    Array(const PackedByteArray &p_from);
    Array(const PackedInt32Array &p_from);
    Array(const PackedInt64Array &p_from);
    Array(const PackedFloat32Array &p_from);
    Array(const PackedFloat64Array &p_from);
    Array(const PackedStringArray &p_from);
    Array(const PackedVector2Array &p_from);
    Array(const PackedVector3Array &p_from);
    Array(const PackedVector4Array &p_from);
    Array(const PackedColorArray &p_from);
    template <typename... Args>
    static Array make(Args... p_args);

    int64_t size() const;
    bool is_empty() const { return size() == 0; }
    int64_t resize(int64_t p_size);
    void clear();
    Variant get(int64_t p_index) const;
    void set(int64_t p_index, const Variant &p_value);
    const Variant &operator[](int64_t p_index) const;
    Variant &operator[](int64_t p_index);
    Variant front() const;
    Variant back() const;
    void push_back(const Variant &p_value);
    void append(const Variant &p_value);
    void append_array(const Array &p_other);
    int64_t insert(int64_t p_pos, const Variant &p_value);
    Array duplicate(bool p_deep = false) const;
    bool has(const Variant &p_value) const;
    int64_t find(const Variant &p_value, int64_t p_from = 0) const;
    const Variant *begin() const;
    const Variant *end() const;
    Variant *begin();
    Variant *end();
    bool operator==(const Variant &p_other) const;
    bool operator!=(const Variant &p_other) const;
    bool operator!() const { return is_empty(); }
    bool operator==(const Array &o) const;
    bool operator!=(const Array &o) const { return !(*this == o); }
    Array operator+(const Array &p_other) const;
};

namespace host_detail {
// An object held by a Variant; keeps a reference on reference-counted objects.
class ObjectHandle {
    // Null in default and moved-from handles. acquire() and release() are called with null as
    // well, so both have to accept it.
    Object *object_ = nullptr;
    void acquire();
    void release();

public:
    ObjectHandle() = default;
    explicit ObjectHandle(Object *p_object) : object_(p_object) { acquire(); }
    ObjectHandle(const ObjectHandle &o) : object_(o.object_) { acquire(); }
    // Takes over the source's reference; clearing the source's pointer keeps its destructor from
    // releasing that reference too.
    ObjectHandle(ObjectHandle &&o) noexcept : object_(o.object_) { o.object_ = nullptr; }
    ObjectHandle &operator=(const ObjectHandle &o) {
        if (this != &o) {
            // The new reference is taken before the old one is dropped, since copy releases the
            // old object on leaving the block. An object that only the old one kept alive
            // therefore survives the assignment.
            ObjectHandle copy(o);
            std::swap(object_, copy.object_);
        }
        return *this;
    }
    ObjectHandle &operator=(ObjectHandle &&o) noexcept {
        // The old object passes to o and is released when o lets go of it, not at once.
        std::swap(object_, o.object_);
        return *this;
    }
    ~ObjectHandle() { release(); }
    // Adds no reference: the caller borrows the object for as long as some handle keeps it.
    Object *get() const { return object_; }
};
} // namespace host_detail

class Variant {
public:
    // The position is the engine's type number, so a new entry in the middle would renumber all
    // that follow. Storage has fewer types and another order: Vector3 is alternative 6 there but
    // VECTOR3 is 9, so value_.index() cannot serve as a Type.
    enum Type {
        NIL,
        BOOL,
        INT,
        FLOAT,
        STRING,
        VECTOR2,
        VECTOR2I,
        RECT2,
        RECT2I,
        VECTOR3,
        VECTOR3I,
        TRANSFORM2D,
        VECTOR4,
        VECTOR4I,
        PLANE,
        QUATERNION,
        AABB,
        BASIS,
        TRANSFORM3D,
        PROJECTION,
        COLOR,
        STRING_NAME,
        NODE_PATH,
        RID,
        OBJECT,
        CALLABLE,
        SIGNAL,
        DICTIONARY,
        ARRAY,
        PACKED_BYTE_ARRAY,
        PACKED_INT32_ARRAY,
        PACKED_INT64_ARRAY,
        PACKED_FLOAT32_ARRAY,
        PACKED_FLOAT64_ARRAY,
        PACKED_STRING_ARRAY,
        PACKED_VECTOR2_ARRAY,
        PACKED_VECTOR3_ARRAY,
        PACKED_COLOR_ARRAY,
        PACKED_VECTOR4_ARRAY,
        VARIANT_MAX
    };

private:
    using Storage = std::variant<std::monostate, bool, int64_t, double, String, Vector2, Vector3, Vector4, Quaternion,
                                 Color, StringName, host_detail::ObjectHandle, Dictionary, Array, PackedByteArray,
                                 PackedInt32Array, PackedInt64Array, PackedFloat32Array, PackedFloat64Array,
                                 PackedStringArray, PackedVector2Array, PackedVector3Array, PackedVector4Array,
                                 PackedColorArray>;
    Storage value_;
    friend struct host_detail::Access;

    // Key identity as dictionaries use it: same type and value (String and StringName alike).
    bool same_key(const Variant &o) const;
    // Has to agree with same_key(): keys that match must hash alike, so a String and a StringName
    // of the same text need the same hash.
    size_t key_hash() const;

public:
    Variant() = default;
    Variant(const Variant &) = default;
    // noexcept matters to Array: when a std::vector<Variant> grows, it moves its elements only if
    // the move cannot throw, and otherwise copies them.
    Variant(Variant &&) noexcept = default;
    Variant &operator=(const Variant &) = default;
    Variant &operator=(Variant &&) noexcept = default;

    // Without this overload nullptr would fit several pointer constructors equally well. It stores
    // nothing, whereas a null Object pointer stores an ObjectHandle with null inside.
    Variant(std::nullptr_t) {}
    // The binding's copy from an engine-side variant; a pointer given to Variant(...) lands here.
    explicit Variant(GDExtensionConstVariantPtr p_native_ptr);
    Variant(bool v) : value_(v) {}
    Variant(int64_t v) : value_(v) {}
    // One overload per width keeps a plain int from being ambiguous between bool, int64_t and
    // double.
    Variant(int32_t v) : value_(int64_t(v)) {}
    Variant(int16_t v) : value_(int64_t(v)) {}
    Variant(int8_t v) : value_(int64_t(v)) {}
    // Values above the int64_t range wrap: 18446744073709551615 is stored as -1, and operator
    // uint64_t() turns it back.
    Variant(uint64_t v) : value_(int64_t(v)) {}
    Variant(uint32_t v) : value_(int64_t(v)) {}
    Variant(uint16_t v) : value_(int64_t(v)) {}
    Variant(uint8_t v) : value_(int64_t(v)) {}
    Variant(double v) : value_(v) {}
    // Widening is exact, so 0.1f is held as about 0.10000000149, not as 0.1, and operator float()
    // gives the same float back.
    Variant(float v) : value_(double(v)) {}
    Variant(const String &v) : value_(v) {}
    // Made a String explicitly, because Storage also holds StringName, which accepts the same
    // literal.
    Variant(const char *v) : value_(String(v)) {}
    Variant(const char16_t *v) : value_(String(v)) {}
    Variant(const char32_t *v) : value_(String(v)) {}
    Variant(const wchar_t *v) : value_(String(v)) {}
    Variant(const StringName &v) : value_(v) {}
    Variant(const Vector2 &v) : value_(v) {}
    Variant(const Vector3 &v) : value_(v) {}
    Variant(const Vector4 &v) : value_(v) {}
    Variant(const Quaternion &v) : value_(v) {}
    Variant(const Color &v) : value_(v) {}
    // A pointer to a class derived from Object prefers this overload to those for bool and untyped
    // pointers, but only where that class is complete; from a forward declaration alone the
    // compiler cannot see the base. The cast is there because ObjectHandle keeps a non-const
    // pointer.
    Variant(const Object *v) : value_(host_detail::ObjectHandle(const_cast<Object *>(v))) {}
    Variant(const Dictionary &v) : value_(v) {}
    Variant(const Array &v) : value_(v) {}
    Variant(const PackedByteArray &v) : value_(v) {}
    Variant(const PackedInt32Array &v) : value_(v) {}
    Variant(const PackedInt64Array &v) : value_(v) {}
    Variant(const PackedFloat32Array &v) : value_(v) {}
    Variant(const PackedFloat64Array &v) : value_(v) {}
    Variant(const PackedStringArray &v) : value_(v) {}
    Variant(const PackedVector2Array &v) : value_(v) {}
    Variant(const PackedVector3Array &v) : value_(v) {}
    Variant(const PackedVector4Array &v) : value_(v) {}
    Variant(const PackedColorArray &v) : value_(v) {}

    Type get_type() const;
    String stringify() const;
    bool booleanize() const;
    Variant duplicate(bool p_deep = false) const;
    static String get_type_name(Type p_type);
    bool operator==(const Variant &o) const;
    bool operator!=(const Variant &o) const { return !(*this == o); }

    operator bool() const { return booleanize(); }
    operator int64_t() const;
    // This and the narrower integer conversions keep the low bits without a range check: 300 read
    // as uint8_t is 44, and -1 read as uint32_t is 4294967295.
    operator int32_t() const { return static_cast<int32_t>(operator int64_t()); }
    operator int16_t() const { return static_cast<int16_t>(operator int64_t()); }
    operator int8_t() const { return static_cast<int8_t>(operator int64_t()); }
    operator uint64_t() const { return static_cast<uint64_t>(operator int64_t()); }
    operator uint32_t() const { return static_cast<uint32_t>(operator int64_t()); }
    operator uint16_t() const { return static_cast<uint16_t>(operator int64_t()); }
    operator uint8_t() const { return static_cast<uint8_t>(operator int64_t()); }
    operator double() const;
    operator float() const { return static_cast<float>(operator double()); }
    operator String() const { return stringify(); }
    operator StringName() const { return StringName(stringify()); }
    operator Vector2() const;
    operator Vector3() const;
    operator Vector4() const;
    operator Quaternion() const;
    operator Color() const;
    operator Object *() const;
    operator Dictionary() const;
    operator Array() const;
    operator PackedByteArray() const;
    operator PackedInt32Array() const;
    operator PackedInt64Array() const;
    operator PackedFloat32Array() const;
    operator PackedFloat64Array() const;
    operator PackedStringArray() const;
    operator PackedVector2Array() const;
    operator PackedVector3Array() const;
    operator PackedVector4Array() const;
    operator PackedColorArray() const;
};

// Each argument converts implicitly, as the binding's append of every argument does.
template <typename... Args>
Array Array::make(Args... p_args) {
    // The comma fold appends from left to right; with no arguments it does nothing and the array
    // stays empty.
    Array out;
    (out.append(p_args), ...);
    return out;
}

template <typename S, typename E, typename D>
bool PackedArrayBase<S, E, D>::operator==(const Variant &p_other) const {
    // self() is needed because Variant has constructors for the concrete array types, not for this
    // base. The temporary shares the body, so no elements are copied.
    return Variant(self()) == p_other;
}
template <typename S, typename E, typename D>
bool PackedArrayBase<S, E, D>::operator!=(const Variant &p_other) const {
    return !(*this == p_other);
}

} // namespace godot
