/*
 * Implements the dynamic value type and its two containers. Dictionary and Array each hold their
 * contents in a body behind a shared pointer, and duplicate creates a separate one. Variant keeps
 * a std::variant whose active index gives the engine type, and printing, truth, equality and
 * conversion all branch on that type or visit the stored value. Dictionary lookups come back to
 * Variant through same_key and key_hash, which must agree with each other. Conversions between
 * Array and the packed arrays pass each element through a Variant.
 */
#include <godot_cpp/classes/ref_counted.hpp>
#include <godot_cpp/core/memory.hpp>
#include <godot_cpp/variant/utility_functions.hpp>
#include <godot_cpp/variant/variant.hpp>

#include "access.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <unordered_map>

namespace godot {

namespace host_detail {

// Ends the process instead of returning, so the index operators can go straight on to the element
// access after their range check.
[[noreturn]] void fail_index(int64_t p_index, int64_t p_size) {
    std::fprintf(stderr, "host engine: index %lld out of range for size %lld (the engine would crash here)\n",
                 static_cast<long long>(p_index), static_cast<long long>(p_size));
    std::abort();
}

// Takes a reference only when the object is a RefCounted; other objects are held as bare pointers.
// Each acquire needs one matching release.
void ObjectHandle::acquire() {
    if (RefCounted *rc = Object::cast_to<RefCounted>(object_)) rc->reference();
}

void ObjectHandle::release() {
    if (RefCounted *rc = Object::cast_to<RefCounted>(object_)) {
        // unreference() returns true when the last reference is gone, and the handle then deletes
        // the object. Objects that are not RefCounted are left for their owner to free.
        if (rc->unreference()) memdelete(rc);
    }
    object_ = nullptr;
}

} // namespace host_detail

// ---------------------------------------------------------------------------------------------- Dictionary

namespace {
// Must give equal hashes for keys that KeyEqual treats as equal, or the index would miss existing
// entries.
struct KeyHash {
    size_t operator()(const Variant &v) const { return host_detail::Access::key_hash(v); }
};
struct KeyEqual {
    bool operator()(const Variant &a, const Variant &b) const { return host_detail::Access::same_key(a, b); }
};
} // namespace

// Keeps entries in a vector for order and adds a hash index from key to position for larger sizes.
// The index is empty while there are at most kScanLimit entries and otherwise covers all of them.
// Code that changes entries must restore this before the next lookup.
struct Dictionary::Body {
    // Entries in first-insertion order. Most result dictionaries hold a handful of keys, where a scan is
    // cheaper than hashing; a hash index is kept only once a dictionary grows past kScanLimit.
    static constexpr size_t kScanLimit = 12;
    std::vector<std::pair<Variant, Variant>> entries;
    std::unordered_map<Variant, size_t, KeyHash, KeyEqual> index;

    // The returned pointer leads into entries, so it is valid only until an entry is added or
    // removed.
    Variant *find(const Variant &key) {
        if (entries.size() <= kScanLimit) {
            for (auto &e : entries)
                if (host_detail::Access::same_key(e.first, key)) return &e.second;
            return nullptr;
        }
        auto it = index.find(key);
        return it == index.end() ? nullptr : &entries[it->second].second;
    }
    // For a known key only the value is replaced; the entry keeps its place and its original key.
    // A key first stored as StringName stays a StringName when it is written again as String.
    Variant &insert(const Variant &key, const Variant &value) {
        if (Variant *v = find(key)) {
            *v = value;
            return *v;
        }
        // One allocation serves all entries up to the scan limit, so a small dictionary does not
        // reallocate while it fills.
        if (entries.empty()) entries.reserve(kScanLimit);
        entries.emplace_back(key, value);
        if (entries.size() > kScanLimit) {
            // The 13th entry finds the index still empty and has all 13 entries indexed at once.
            // From the 14th on, adding the newest position is enough, because the earlier ones
            // have not moved.
            if (index.empty()) reindex();
            else index.emplace(key, entries.size() - 1);
        }
        return entries.back().second;
    }
    // Rebuilds from scratch, and leaves the index empty when the size is back within the scan
    // limit.
    void reindex() {
        index.clear();
        if (entries.size() <= kScanLimit) return;
        for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
    }
    // Works like find but returns a position, with entries.size() meaning that the key is absent.
    // erase needs the position to remove the entry.
    size_t position(const Variant &key) {
        if (entries.size() <= kScanLimit) {
            for (size_t i = 0; i < entries.size(); ++i)
                if (host_detail::Access::same_key(entries[i].first, key)) return i;
            return entries.size();
        }
        auto it = index.find(key);
        return it == index.end() ? entries.size() : it->second;
    }
};

Dictionary::Dictionary() : body_(std::make_shared<Body>()) {}
int64_t Dictionary::size() const { return static_cast<int64_t>(body_->entries.size()); }
bool Dictionary::has(const Variant &k) const { return body_->find(k) != nullptr; }
Variant Dictionary::get(const Variant &k, const Variant &d) const {
    const Variant *v = body_->find(k);
    return v ? *v : d;
}
Variant Dictionary::get_or_add(const Variant &k, const Variant &d) {
    // The lookup must come first, because insert would overwrite an existing value with the
    // default.
    if (const Variant *v = body_->find(k)) return *v;
    return body_->insert(k, d);
}
bool Dictionary::set(const Variant &k, const Variant &v) {
    body_->insert(k, v);
    return true;
}
// A missing key is added with a nil value, so even a plain read through this operator can grow the
// dictionary. The reference is good until entries are next added or removed.
Variant &Dictionary::operator[](const Variant &k) {
    if (Variant *v = body_->find(k)) return *v;
    return body_->insert(k, Variant());
}
// A const dictionary cannot add the missing key and there is no element to refer to, so the
// process ends with a message. Use has or get when the key may be absent.
const Variant &Dictionary::operator[](const Variant &k) const {
    if (const Variant *v = body_->find(k)) return *v;
    std::fprintf(stderr, "host engine: const Dictionary::operator[] on a missing key '%s'\n",
                 k.stringify().utf8().get_data());
    std::abort();
}
bool Dictionary::erase(const Variant &k) {
    const size_t at = body_->position(k);
    if (at == body_->entries.size()) return false;
    body_->entries.erase(body_->entries.begin() + static_cast<std::ptrdiff_t>(at));
    // Removing an entry moves the later ones down by one, which makes their indexed positions
    // stale. Going from 13 entries to 12 also empties the index, and lookups scan again.
    body_->reindex();
    return true;
}
void Dictionary::clear() {
    body_->entries.clear();
    // Stale index content would make a later insert believe the index is already built, and it
    // would add only the newest entry to it.
    body_->index.clear();
}
// Returns a new array in insertion order. values() walks the same order, so equal positions in
// both arrays belong together.
Array Dictionary::keys() const {
    Array out;
    for (const auto &e : body_->entries) out.push_back(e.first);
    return out;
}
Array Dictionary::values() const {
    Array out;
    for (const auto &e : body_->entries) out.push_back(e.second);
    return out;
}
// Entries go into a fresh body in the same order. A deep copy duplicates the values, while keys
// are taken over as they are in both cases.
Dictionary Dictionary::duplicate(bool p_deep) const {
    Dictionary out;
    for (const auto &e : body_->entries) out.body_->insert(e.first, p_deep ? e.second.duplicate(true) : e.second);
    return out;
}
void Dictionary::merge(const Dictionary &o, bool p_overwrite) {
    // The other dictionary may share this body, so the loop runs over a copy that the inserts
    // cannot disturb.
    const auto entries = o.body_->entries;
    for (const auto &e : entries)
        if (p_overwrite || !has(e.first)) body_->insert(e.first, e.second);
}
// Order does not matter. With equal sizes and unique keys, finding each entry of one side in the
// other is enough. Values compare with Variant::operator==, so a value of 1 matches 1.0.
bool Dictionary::operator==(const Dictionary &o) const {
    if (body_ == o.body_) return true;
    if (size() != o.size()) return false;
    for (const auto &e : body_->entries) {
        const Variant *v = o.body_->find(e.first);
        if (!v || !(*v == e.second)) return false;
    }
    return true;
}

bool Dictionary::operator==(const Variant &p_other) const { return Variant(*this) == p_other; }
bool Dictionary::operator!=(const Variant &p_other) const { return !(*this == p_other); }

// ---------------------------------------------------------------------------------------------- Array

Array::Array() : body_(std::make_shared<std::vector<Variant>>()) {}
Array::Array(std::initializer_list<Variant> p_init) : body_(std::make_shared<std::vector<Variant>>(p_init)) {}
// Copies a packed array element by element into Variants. Delegating to Array() first makes sure
// that body_ exists before it is filled.
#define IRONQUAY_ARRAY_FROM(m_type)                                                                     \
    Array::Array(const m_type &p_from) : Array() {                                                      \
        body_->reserve(static_cast<size_t>(p_from.size()));                                             \
        for (int64_t i = 0; i < p_from.size(); ++i) body_->push_back(Variant(p_from[i]));               \
    }
IRONQUAY_ARRAY_FROM(PackedByteArray)
IRONQUAY_ARRAY_FROM(PackedInt32Array)
IRONQUAY_ARRAY_FROM(PackedInt64Array)
IRONQUAY_ARRAY_FROM(PackedFloat32Array)
IRONQUAY_ARRAY_FROM(PackedFloat64Array)
IRONQUAY_ARRAY_FROM(PackedStringArray)
IRONQUAY_ARRAY_FROM(PackedVector2Array)
IRONQUAY_ARRAY_FROM(PackedVector3Array)
IRONQUAY_ARRAY_FROM(PackedVector4Array)
IRONQUAY_ARRAY_FROM(PackedColorArray)
#undef IRONQUAY_ARRAY_FROM

int64_t Array::size() const { return static_cast<int64_t>(body_->size()); }
int64_t Array::resize(int64_t n) {
    if (n < 0) return ERR_INVALID_PARAMETER;
    // Growing fills the new slots with nil values.
    body_->resize(static_cast<size_t>(n));
    return OK;
}
void Array::clear() { body_->clear(); }
// Reports a bad index and returns nil, whereas operator[] has to return a reference and ends the
// process instead.
Variant Array::get(int64_t i) const {
    if (i < 0 || i >= size()) {
        UtilityFunctions::push_error("Index p_index = ", i, " is out of bounds (size() = ", size(), ").");
        return Variant();
    }
    return (*body_)[static_cast<size_t>(i)];
}
void Array::set(int64_t i, const Variant &v) {
    if (i < 0 || i >= size()) {
        UtilityFunctions::push_error("Index p_index = ", i, " is out of bounds (size() = ", size(), ").");
        return;
    }
    (*body_)[static_cast<size_t>(i)] = v;
}
const Variant &Array::operator[](int64_t i) const {
    if (i < 0 || i >= size()) host_detail::fail_index(i, size());
    return (*body_)[static_cast<size_t>(i)];
}
Variant &Array::operator[](int64_t i) {
    if (i < 0 || i >= size()) host_detail::fail_index(i, size());
    return (*body_)[static_cast<size_t>(i)];
}
// The empty test is required, because front() of an empty vector is undefined. back() guards
// itself in the same way.
Variant Array::front() const { return is_empty() ? Variant() : body_->front(); }
Variant Array::back() const { return is_empty() ? Variant() : body_->back(); }
void Array::push_back(const Variant &v) { body_->push_back(v); }
void Array::append(const Variant &v) { body_->push_back(v); }
void Array::append_array(const Array &o) {
    // The copy allows an array to be appended to itself, since a vector must not insert a range of
    // its own elements. Appending [1, 2] to itself gives [1, 2, 1, 2].
    const std::vector<Variant> copy = *o.body_;
    body_->insert(body_->end(), copy.begin(), copy.end());
}
int64_t Array::insert(int64_t pos, const Variant &v) {
    // A position equal to the size is allowed and appends.
    if (pos < 0 || pos > size()) return ERR_INVALID_PARAMETER;
    body_->insert(body_->begin() + pos, v);
    return OK;
}
// A shallow copy has its own list, but nested containers are copied as plain Variants. With
// p_deep, each element is duplicated in turn.
Array Array::duplicate(bool p_deep) const {
    Array out;
    out.body_->reserve(body_->size());
    for (const Variant &v : *body_) out.body_->push_back(p_deep ? v.duplicate(true) : v);
    return out;
}
bool Array::has(const Variant &v) const { return find(v) >= 0; }
// A negative start counts as 0, and a start past the end finds nothing. Matching uses
// Variant::operator==, so searching for 1 also finds 1.0.
int64_t Array::find(const Variant &v, int64_t from) const {
    for (int64_t i = from < 0 ? 0 : from; i < size(); ++i)
        if ((*body_)[static_cast<size_t>(i)] == v) return i;
    return -1;
}
// These iterators are raw pointers into the vector and become invalid when the array changes size.
const Variant *Array::begin() const { return body_->data(); }
const Variant *Array::end() const { return body_->data() + body_->size(); }
Variant *Array::begin() { return body_->data(); }
Variant *Array::end() { return body_->data() + body_->size(); }
// Two handles on one body are equal without looking at the elements. Otherwise sizes and elements
// are compared in order.
bool Array::operator==(const Array &o) const { return body_ == o.body_ || *body_ == *o.body_; }
bool Array::operator==(const Variant &p_other) const { return Variant(*this) == p_other; }
bool Array::operator!=(const Variant &p_other) const { return !(*this == p_other); }
// Works on a shallow duplicate, so neither operand changes.
Array Array::operator+(const Array &p_other) const {
    Array out = duplicate();
    out.append_array(p_other);
    return out;
}

// ---------------------------------------------------------------------------------------------- Variant

namespace {
// The storage alternatives in the order of Variant's std::variant, mapped to engine types.
constexpr Variant::Type kStorageTypes[] = {
    Variant::NIL,
    Variant::BOOL,
    Variant::INT,
    Variant::FLOAT,
    Variant::STRING,
    Variant::VECTOR2,
    Variant::VECTOR3,
    Variant::VECTOR4,
    Variant::QUATERNION,
    Variant::COLOR,
    Variant::STRING_NAME,
    Variant::OBJECT,
    Variant::DICTIONARY,
    Variant::ARRAY,
    Variant::PACKED_BYTE_ARRAY,
    Variant::PACKED_INT32_ARRAY,
    Variant::PACKED_INT64_ARRAY,
    Variant::PACKED_FLOAT32_ARRAY,
    Variant::PACKED_FLOAT64_ARRAY,
    Variant::PACKED_STRING_ARRAY,
    Variant::PACKED_VECTOR2_ARRAY,
    Variant::PACKED_VECTOR3_ARRAY,
    Variant::PACKED_VECTOR4_ARRAY,
    Variant::PACKED_COLOR_ARRAY,
};

// Shortest text that reads back as the same double, always with a '.' or an exponent.
std::string float_text(double d) {
    // These cases are handled first because "inf" contains neither a '.' nor an 'e' and would come
    // out below as "inf.0".
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), d);
    // to_chars writes no NUL, so the end of the text comes from res.ptr.
    std::string s(buf, res.ptr);
    // Keeps floats distinguishable from integers in text: 3.0 is written as "3" and becomes "3.0",
    // while "0.5" and "1e+30" stay as they are.
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

// Reads a leading decimal number and ignores the rest: "12abc" gives 12 and "abc" gives 0. strtoll
// limits values out of range to the nearest 64-bit bound.
int64_t string_to_int(const String &s) {
    const CharString u = s.utf8();
    return std::strtoll(u.get_data(), nullptr, 10);
}

// Takes the longest leading number, so "1.5x" gives 1.5 and text without a number gives 0.
double string_to_float(const String &s) {
    const CharString u = s.utf8();
    return std::strtod(u.get_data(), nullptr);
}
} // namespace

// In the stand-in an engine-side variant is a Variant.
Variant::Variant(GDExtensionConstVariantPtr p_native_ptr) : Variant(*static_cast<const Variant *>(p_native_ptr)) {}

// kStorageTypes must list the types in exactly the order of the alternatives in value_. A new
// alternative needs its entry at the same position, or this and later types are reported wrongly.
Variant::Type Variant::get_type() const { return kStorageTypes[value_.index()]; }

String Variant::get_type_name(Type t) {
    // Indexed by the Type value and not by the storage index. The two orders differ, and this
    // table also names types that a Variant here does not store, such as Rect2.
    static const char *const names[] = {
        "Nil", "bool", "int", "float", "String", "Vector2", "Vector2i", "Rect2", "Rect2i", "Vector3",
        "Vector3i", "Transform2D", "Vector4", "Vector4i", "Plane", "Quaternion", "AABB", "Basis", "Transform3D",
        "Projection", "Color", "StringName", "NodePath", "RID", "Object", "Callable", "Signal", "Dictionary",
        "Array", "PackedByteArray", "PackedInt32Array", "PackedInt64Array", "PackedFloat32Array",
        "PackedFloat64Array", "PackedStringArray", "PackedVector2Array", "PackedVector3Array",
        "PackedColorArray", "PackedVector4Array"};
    if (t < 0 || t >= VARIANT_MAX) return String("");
    return String(names[t]);
}

namespace {
// Turns the stored alternative into text, with std::visit choosing the overload. Containers call
// back into Variant::stringify for their elements, so nested values print by the same rules.
struct StringifyVisitor {
    String operator()(std::monostate) const { return String("<null>"); }
    String operator()(bool b) const { return String(b ? "true" : "false"); }
    String operator()(int64_t i) const { return itos(i); }
    String operator()(double d) const { return String(float_text(d).c_str()); }
    String operator()(const String &s) const { return s; }
    String operator()(const StringName &s) const { return String(s); }
    // Components go through num, so Vector2(1, 2) prints as "(1.0, 2.0)".
    String operator()(const Vector2 &v) const { return "(" + num(v.x) + ", " + num(v.y) + ")"; }
    String operator()(const Vector3 &v) const {
        return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ")";
    }
    String operator()(const Vector4 &v) const {
        return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ", " + num(v.w) + ")";
    }
    String operator()(const Quaternion &v) const {
        return "(" + num(v.x) + ", " + num(v.y) + ", " + num(v.z) + ", " + num(v.w) + ")";
    }
    String operator()(const Color &v) const {
        return "(" + num(v.r) + ", " + num(v.g) + ", " + num(v.b) + ", " + num(v.a) + ")";
    }
    String operator()(const host_detail::ObjectHandle &o) const {
        if (!o.get()) return String("<Object#null>");
        return "<" + o.get()->get_class() + ">";
    }
    // Prints entries in insertion order, such as { "a": 1, "b": 2.5 }. An empty dictionary has two
    // spaces between its braces.
    String operator()(const Dictionary &d) const {
        String out("{ ");
        const Array keys = d.keys();
        for (int64_t i = 0; i < keys.size(); ++i) {
            if (i) out += ", ";
            out += quoted(keys[i]) + ": " + quoted(d.get(keys[i], Variant()));
        }
        return d.is_empty() ? String("{  }") : out + " }";
    }
    String operator()(const Array &a) const { return list(a); }
    // Catches the alternatives without an overload of their own, which are the packed arrays. They
    // are converted to an Array and print like one.
    template <typename P>
    String operator()(const P &p) const {
        return list(Array(p));
    }
    static String num(double d) { return String(float_text(d).c_str()); }
    // Inside containers a String gets quotation marks, so the text "1" can be told from the number
    // 1. A StringName is printed without them, and quotes within the text are not escaped.
    static String quoted(const Variant &v) {
        if (v.get_type() == Variant::STRING) return "\"" + v.stringify() + "\"";
        return v.stringify();
    }
    static String list(const Array &a) {
        String out("[");
        for (int64_t i = 0; i < a.size(); ++i) {
            if (i) out += ", ";
            out += quoted(a[i]);
        }
        return out + "]";
    }
};
} // namespace

String Variant::stringify() const {
    return std::visit(StringifyVisitor{}, value_);
}

// Numbers are true when not zero, and texts and containers when not empty, so the string "false"
// counts as true. Vectors, quaternions and colors are compared with their default-constructed
// value.
bool Variant::booleanize() const {
    switch (get_type()) {
        case NIL: return false;
        case BOOL: return std::get<bool>(value_);
        case INT: return std::get<int64_t>(value_) != 0;
        case FLOAT: return std::get<double>(value_) != 0.0;
        case STRING: return !std::get<String>(value_).is_empty();
        case STRING_NAME: return !std::get<StringName>(value_).text_.is_empty();
        case OBJECT: return std::get<host_detail::ObjectHandle>(value_).get() != nullptr;
        case DICTIONARY: return !std::get<Dictionary>(value_).is_empty();
        case ARRAY: return !std::get<Array>(value_).is_empty();
        case VECTOR2: return std::get<Vector2>(value_) != Vector2();
        case VECTOR3: return std::get<Vector3>(value_) != Vector3();
        case VECTOR4: return std::get<Vector4>(value_) != Vector4();
        case QUATERNION: return std::get<Quaternion>(value_) != Quaternion();
        case COLOR: return std::get<Color>(value_) != Color();
        default:
            // What remains are the packed arrays. The false branch is there because the visitor
            // must compile for every alternative.
            return std::visit(
                [](const auto &v) -> bool {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (host_detail::is_packed<T>::value) return !v.is_empty();
                    else return false;
                },
                value_);
    }
}

// Only dictionaries and arrays get a new body here. For the rest the result is an ordinary copy of
// the Variant, and a copied object value still refers to the same object.
Variant Variant::duplicate(bool p_deep) const {
    if (const Dictionary *d = std::get_if<Dictionary>(&value_)) return Variant(d->duplicate(p_deep));
    if (const Array *a = std::get_if<Array>(&value_)) return Variant(a->duplicate(p_deep));
    return *this;
}

bool Variant::operator==(const Variant &o) const {
    const Type a = get_type(), b = o.get_type();
    if ((a == INT || a == FLOAT) && (b == INT || b == FLOAT) && a != b) {
        // Mixed numbers meet as doubles, so 1 equals 1.0. Integers beyond 2^53 are rounded by
        // this: 9007199254740993 equals 9007199254740992.0.
        return double(*this) == double(o);
    }
    if ((a == STRING || a == STRING_NAME) && (b == STRING || b == STRING_NAME)) {
        return String(*this) == String(o);
    }
    if (a != b) return false;
    // Objects are equal by identity, not by content.
    if (a == OBJECT) return std::get<host_detail::ObjectHandle>(value_).get() ==
                            std::get<host_detail::ObjectHandle>(o.value_).get();
    // Both sides hold the same alternative from here on, so std::get<T> on the other value cannot
    // throw. Two nil values are equal; the object half of the constant branch only serves to
    // compile, since objects returned above.
    return std::visit(
        [&](const auto &x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, host_detail::ObjectHandle>) {
                return true;
            } else {
                return x == std::get<T>(o.value_);
            }
        },
        value_);
}

// Stricter than operator== for numbers: 1 and 1.0 are different keys. String and StringName with
// the same text are one key.
bool Variant::same_key(const Variant &o) const {
    // Two plain strings are the common fast case and are compared in place, without the String
    // conversions of the general test below.
    if (const String *x = std::get_if<String>(&value_)) {
        if (const String *y = std::get_if<String>(&o.value_)) return *x == *y;
    }
    const Type a = get_type(), b = o.get_type();
    if ((a == STRING || a == STRING_NAME) && (b == STRING || b == STRING_NAME)) return String(*this) == String(o);
    if (a != b) return false;
    if (a == FLOAT) {
        const double x = std::get<double>(value_), y = std::get<double>(o.value_);
        // NaN does not equal itself, so without the second test an entry stored under NaN could
        // not be found by a scan.
        return x == y || (std::isnan(x) && std::isnan(y));
    }
    return *this == o;
}

// Must stay in step with same_key: whatever that treats as one key has to hash alike. Unequal keys
// may collide, which costs time but not correctness.
size_t Variant::key_hash() const {
    switch (get_type()) {
        case NIL: return 0;
        case BOOL: return std::get<bool>(value_) ? 1 : 2;
        case INT: return std::hash<int64_t>()(std::get<int64_t>(value_));
        case FLOAT: return std::hash<double>()(std::get<double>(value_)) ^ 0x9e3779b9;
        case STRING:
        case STRING_NAME: {
            // Both text types hash their characters, so a lookup by String finds an entry stored
            // under a StringName.
            const String s = String(*this);
            return std::hash<std::u32string_view>()(host_detail::Access::view(s));
        }
        case OBJECT: return std::hash<const void *>()(std::get<host_detail::ObjectHandle>(value_).get());
        // Elements inside arrays compare with operator==, which makes [1] and [1.0] the same key.
        // A hash by type alone gives them the same value, whereas hashing the elements would
        // separate them.
        default: return static_cast<size_t>(get_type()) * 31u; // rare as keys: equality decides
    }
}

Variant::operator int64_t() const {
    switch (get_type()) {
        case BOOL: return std::get<bool>(value_) ? 1 : 0;
        case INT: return std::get<int64_t>(value_);
        // A cast of NaN or of an out-of-range double is undefined, so these are settled first: NaN
        // gives 0 and the rest is limited to the int64 bounds. The bound is 2^63, because
        // INT64_MAX has no exact double. Other values are cut towards zero, so -2.7 gives -2.
        case FLOAT: {
            const double d = std::get<double>(value_);
            if (std::isnan(d)) return 0;
            if (d >= 9.2233720368547758e18) return INT64_MAX;
            if (d <= -9.2233720368547758e18) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        case STRING: return string_to_int(std::get<String>(value_));
        case STRING_NAME: return string_to_int(std::get<StringName>(value_).text_);
        // Types without a numeric reading give 0 and no error, so check get_type() where that
        // difference matters.
        default: return 0;
    }
}

Variant::operator double() const {
    switch (get_type()) {
        case BOOL: return std::get<bool>(value_) ? 1.0 : 0.0;
        // Integers beyond 2^53 may be rounded to the nearest double.
        case INT: return static_cast<double>(std::get<int64_t>(value_));
        case FLOAT: return std::get<double>(value_);
        case STRING: return string_to_float(std::get<String>(value_));
        case STRING_NAME: return string_to_float(std::get<StringName>(value_).text_);
        default: return 0.0;
    }
}

// Returns the value only if exactly this type is stored. There is no conversion between the types:
// a Vector3 read as Vector2 gives a default Vector2.
#define IRONQUAY_SAME_OR_DEFAULT(m_type)                                                                \
    Variant::operator m_type() const {                                                                  \
        const m_type *v = std::get_if<m_type>(&value_);                                                 \
        return v ? *v : m_type();                                                                       \
    }
IRONQUAY_SAME_OR_DEFAULT(Vector2)
IRONQUAY_SAME_OR_DEFAULT(Vector3)
IRONQUAY_SAME_OR_DEFAULT(Vector4)
IRONQUAY_SAME_OR_DEFAULT(Quaternion)
IRONQUAY_SAME_OR_DEFAULT(Color)
IRONQUAY_SAME_OR_DEFAULT(Dictionary)
#undef IRONQUAY_SAME_OR_DEFAULT

Variant::operator Object *() const {
    // The raw pointer carries no reference of its own, so the caller must make sure the object
    // stays alive while it is used. Other types give null.
    const auto *o = std::get_if<host_detail::ObjectHandle>(&value_);
    return o ? o->get() : nullptr;
}

// Packed arrays are converted element by element into a new Array, so later changes to the result
// do not reach the source. Other types give an empty Array.
Variant::operator Array() const {
    if (const Array *a = std::get_if<Array>(&value_)) return *a;
    return std::visit(
        [](const auto &v) -> Array {
            using T = std::decay_t<decltype(v)>;
            if constexpr (host_detail::is_packed<T>::value) {
                return Array(v);
            } else {
                return Array();
            }
        },
        value_);
}

namespace {
// Element rule of the engine's array conversions: each element converted as a Variant to the target.
template <typename S>
S element_from(const Variant &v) {
    // Going through unsigned types makes narrowing wrap around: 300 becomes 44 and -1 becomes 255.
    // The int32 case below likewise turns 4294967295 into -1.
    if constexpr (std::is_same_v<S, uint8_t>) return static_cast<uint8_t>(static_cast<uint64_t>(int64_t(v)));
    else if constexpr (std::is_same_v<S, int32_t>) return static_cast<int32_t>(static_cast<uint32_t>(int64_t(v)));
    else if constexpr (std::is_same_v<S, int64_t>) return int64_t(v);
    else if constexpr (std::is_same_v<S, float>) return static_cast<float>(double(v));
    else if constexpr (std::is_same_v<S, double>) return double(v);
    else if constexpr (std::is_same_v<S, String>) return v.stringify();
    else return v.operator S();
}

template <typename P, typename S>
P packed_from_variant(const Variant &v) {
    // The matching packed type is returned directly; the code below is for an Array or a different
    // packed type.
    if (const P *same = host_detail::Access::get_if<P>(v)) return *same;
    const Variant::Type t = v.get_type();
    // The range test relies on the packed types being consecutive in Type, from byte array to
    // Vector4 array. Any other type gives an empty result.
    if (t != Variant::ARRAY && (t < Variant::PACKED_BYTE_ARRAY || t > Variant::PACKED_VECTOR4_ARRAY)) return P();
    const Array elements = v.operator Array(); // packed sources go element-wise through the same rule
    P out;
    // The size is set before ptrw() is called, so the write pointer already refers to the full
    // buffer. An empty source skips the pointer altogether.
    out.resize(elements.size());
    if (elements.size() > 0) {
        S *w = out.ptrw();
        for (int64_t i = 0; i < elements.size(); ++i) w[i] = element_from<S>(elements[i]);
    }
    return out;
}
} // namespace

// Generates both ways into a packed array, from a Variant and from an Array, on top of the same
// function so that they follow the same element rules. m_storage must be the element type that
// ptrw() of m_type points to.
#define IRONQUAY_PACKED_CONVERSIONS(m_type, m_storage)                                                  \
    Variant::operator m_type() const { return packed_from_variant<m_type, m_storage>(*this); }          \
    m_type::m_type(const Array &p_from) { *this = packed_from_variant<m_type, m_storage>(Variant(p_from)); }
IRONQUAY_PACKED_CONVERSIONS(PackedByteArray, uint8_t)
IRONQUAY_PACKED_CONVERSIONS(PackedInt32Array, int32_t)
IRONQUAY_PACKED_CONVERSIONS(PackedInt64Array, int64_t)
IRONQUAY_PACKED_CONVERSIONS(PackedFloat32Array, float)
IRONQUAY_PACKED_CONVERSIONS(PackedFloat64Array, double)
IRONQUAY_PACKED_CONVERSIONS(PackedStringArray, String)
IRONQUAY_PACKED_CONVERSIONS(PackedVector2Array, Vector2)
IRONQUAY_PACKED_CONVERSIONS(PackedVector3Array, Vector3)
IRONQUAY_PACKED_CONVERSIONS(PackedVector4Array, Vector4)
IRONQUAY_PACKED_CONVERSIONS(PackedColorArray, Color)
#undef IRONQUAY_PACKED_CONVERSIONS

// The math types print as the engine prints them in a Variant.
Vector2::operator String() const { return Variant(*this).stringify(); }
// The detour through Variant reuses StringifyVisitor, so Vector3(1, 2, 3) becomes "(1.0, 2.0,
// 3.0)" both alone and inside a container.
Vector3::operator String() const { return Variant(*this).stringify(); }
Vector4::operator String() const { return Variant(*this).stringify(); }
Quaternion::operator String() const { return Variant(*this).stringify(); }
Color::operator String() const { return Variant(*this).stringify(); }

} // namespace godot
