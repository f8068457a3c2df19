/*
 * Provides the engine's text types, which differ in how they hold their text. String points at an
 * immutable, shared buffer, and StringName wraps a String and compares through it. CharStringT
 * owns a vector of code units with its own terminating NUL, and carries text out of String through
 * utf8() and ascii(). Literals reach String through its constructors, and its comparison operators
 * build a temporary String from them. The String methods that look into a StringName stand at the
 * end, where that class is complete.
 */
#pragma once
// String (UTF-32 code points, copy-on-write), CharString and StringName of the engine API. The overload sets
// are the binding's, member for member: which operators are const, which literals convert to what, so an
// expression the binding finds ambiguous or ill-formed is ambiguous or ill-formed here too.
#include <godot_cpp/classes/global_constants.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace godot {

class String;
class StringName;
class Variant;

namespace host_detail {
// Reports an index the engine would answer with a null pointer (and the binding would crash on), then
// aborts, so a test run stops at the faulty access.
[[noreturn]] void fail_index(int64_t p_index, int64_t p_size);
// The stand-in's own access to the values' insides; the library cannot name it.
struct Access;
} // namespace host_detail

template <typename T>
class CharStringT;

// What the non-const CharString::operator[] returns, as in the binding: reads and writes one element.
template <typename T>
class CharProxy {
    template <typename>
    friend class CharStringT;
    // The proxy refers to the string without owning it, so it must not outlive it. Making one does
    // not check index_; that waits for the read or write.
    const int64_t index_;
    CharStringT<T> &string_;
    CharProxy(const int64_t &p_index, CharStringT<T> &p_string) : index_(p_index), string_(p_string) {}

public:
    CharProxy(const CharProxy<T> &p_other) : index_(p_other.index_), string_(p_other.string_) {}
    // Index size() reads as 0, as in the const operator[]; writing there still fails in set().
    operator T() const { return index_ == string_.size() ? T(0) : string_.get(index_); }
    // Makes &s[i] give the element's address rather than the proxy's own.
    const T *operator&() const { return string_.ptr() + index_; }
    void operator=(const T &p_other) const { string_.set(index_, p_other); }
    // Lets s[0] = s[1] copy the element. Without this overload it would not compile, since the
    // const and reference members delete the default assignment.
    void operator=(const CharProxy<T> &p_other) const { string_.set(index_, p_other.operator T()); }
};

// A buffer of code units that ends in a NUL, or holds nothing at all (size 0).
template <typename T>
class CharStringT {
    friend class String;
    std::vector<T> data_;
    // Static, so references and pointers to it stay valid after the string they came from is gone.
    static inline const T null_ = 0;

    void check(int64_t p_index) const {
        if (p_index < 0 || p_index >= size()) host_detail::fail_index(p_index, size());
    }

public:
    T *ptrw() { return data_.empty() ? nullptr : data_.data(); }
    const T *ptr() const { return data_.empty() ? nullptr : data_.data(); }
    int64_t size() const { return static_cast<int64_t>(data_.size()); }
    // p_size counts the NUL, so "abc" needs 4. Growth is zero-filled, whereas shrinking cuts the
    // old terminator off and the caller has to write a new one.
    Error resize(int64_t p_size) {
        if (p_size < 0) return ERR_INVALID_PARAMETER;
        data_.resize(static_cast<size_t>(p_size));
        return OK;
    }
    T get(int64_t p_index) const {
        check(p_index);
        return data_[static_cast<size_t>(p_index)];
    }
    void set(int64_t p_index, const T &p_elem) {
        check(p_index);
        data_[static_cast<size_t>(p_index)] = p_elem;
    }
    // For "ab" size() is 3: index 2 is the NUL, index 3 reads null_, and index 4 stops in
    // fail_index().
    const T &operator[](int64_t p_index) const {
        if (p_index == size()) return null_;
        check(p_index);
        return data_[static_cast<size_t>(p_index)];
    }
    CharProxy<T> operator[](int64_t p_index) { return CharProxy<T>(p_index, *this); }

    CharStringT() {}
    CharStringT(const CharStringT<T> &p_str) : data_(p_str.data_) {}
    void operator=(const CharStringT<T> &p_str) { data_ = p_str.data_; }
    CharStringT(const T *p_cstr) { copy_from(p_cstr); }
    void operator=(const T *p_cstr) { copy_from(p_cstr); }
    // Both sides are read up to their first NUL, so an embedded NUL ends the comparison.
    bool operator<(const CharStringT<T> &p_right) const {
        return std::basic_string_view<T>(get_data()) < std::basic_string_view<T>(p_right.get_data());
    }
    CharStringT<T> &operator+=(T p_char) {
        // An empty buffer has no NUL yet, and the insert below needs one to go in front of.
        // Appending 'c' to "ab" turns {a, b, 0} into {a, b, c, 0}.
        if (data_.empty()) data_.push_back(T(0));
        data_.insert(data_.end() - 1, p_char);
        return *this;
    }
    int64_t length() const { return size() ? size() - 1 : 0; }
    // Never null, unlike ptr(): an empty buffer yields the static NUL, so the result can be read
    // as a C string. The pointer lasts until the buffer is changed.
    const T *get_data() const { return size() ? data_.data() : &null_; }
    operator const T *() const { return get_data(); }

protected:
    void copy_from(const T *p_cstr) {
        data_.clear();
        // Null and "" both leave size 0, not a lone NUL; "hi" gives size 3 and length() 2.
        if (!p_cstr || !*p_cstr) return;
        const std::basic_string_view<T> text(p_cstr);
        data_.assign(text.begin(), text.end());
        data_.push_back(T(0));
    }
};

typedef CharStringT<char> CharString;
typedef CharStringT<char16_t> Char16String;
typedef CharStringT<char32_t> Char32String;
// wchar_t is 16 bits on Windows and 32 on Linux and macOS, so the unit count of one text can
// differ by platform.
typedef CharStringT<wchar_t> CharWideString;

class String {
    std::shared_ptr<const std::u32string> body_; // null when empty; shared until written through
    friend class Variant;
    friend class StringName;
    friend struct host_detail::Access;

    explicit String(std::u32string &&p_text);
    // An exact match for a Variant pointer, so it wins overload resolution and then fails on
    // access: passing such a pointer by mistake does not compile.
    String(const Variant *p_variant); // as the binding's: private, never defined
    // Borrows the buffer, so the view must not outlive this String's hold on it.
    std::u32string_view view() const { return body_ ? std::u32string_view(*body_) : std::u32string_view(); }
    std::u32string &writable();

public:
    String() {}
    String(const String &p_from) = default;
    String(const StringName &p_from);
    // Moving leaves the source's body_ null, which is the valid empty string.
    String(String &&p_other) noexcept = default;
    String(const char *p_from); // Latin-1: one byte a character
    String(const wchar_t *p_from);
    String(const char16_t *p_from);
    String(const char32_t *p_from);

    int64_t length() const { return body_ ? static_cast<int64_t>(body_->size()) : 0; }
    String substr(int64_t p_from, int64_t p_len = -1) const;
    int64_t find(const String &p_what, int64_t p_from = 0) const;
    bool begins_with(const String &p_text) const;
    bool ends_with(const String &p_text) const;
    String replace(const String &p_what, const String &p_forwhat) const;
    String to_lower() const;
    bool is_empty() const { return length() == 0; }
    static String utf8(const char *p_from, int64_t p_len = -1);
    Error parse_utf8(const char *p_from, int64_t p_len = -1);
    CharString utf8() const;
    CharString ascii() const;

    bool operator==(const Variant &p_other) const;
    bool operator!=(const Variant &p_other) const;
    bool operator!() const { return is_empty(); }
    // Copies that share a body, and two null bodies, are equal without reading any text; otherwise
    // the code points decide.
    bool operator==(const String &p_other) const { return body_ == p_other.body_ || view() == p_other.view(); }
    bool operator!=(const String &p_other) const { return !(*this == p_other); }
    // Order follows code point values, not a locale: "Z" (90) comes before "a" (97).
    bool operator<(const String &p_other) const { return view() < p_other.view(); }
    bool operator<=(const String &p_other) const { return view() <= p_other.view(); }
    bool operator>(const String &p_other) const { return view() > p_other.view(); }
    bool operator>=(const String &p_other) const { return view() >= p_other.view(); }
    String operator+(const String &p_other) const;
    bool operator==(const StringName &p_other) const;
    bool operator!=(const StringName &p_other) const;
    String operator+(const StringName &p_other) const;
    String &operator=(const String &p_other) = default;
    String &operator=(String &&p_other) noexcept = default;
    String &operator=(const char *p_str) { return *this = String(p_str); }
    String &operator=(const wchar_t *p_str) { return *this = String(p_str); }
    String &operator=(const char16_t *p_str) { return *this = String(p_str); }
    String &operator=(const char32_t *p_str) { return *this = String(p_str); }
    // Each literal comparison builds a temporary String. The overloads are needed because a
    // literal converts equally well to String and StringName, which would make the call ambiguous.
    bool operator==(const char *p_str) const { return *this == String(p_str); }
    bool operator==(const wchar_t *p_str) const { return *this == String(p_str); }
    bool operator==(const char16_t *p_str) const { return *this == String(p_str); }
    bool operator==(const char32_t *p_str) const { return *this == String(p_str); }
    bool operator!=(const char *p_str) const { return !(*this == p_str); }
    bool operator!=(const wchar_t *p_str) const { return !(*this == p_str); }
    bool operator!=(const char16_t *p_str) const { return !(*this == p_str); }
    bool operator!=(const char32_t *p_str) const { return !(*this == p_str); }
    // Not const in the binding; with a const String on the left, a literal goes through the const
    // overloads above, where it converts to String and to StringName alike.
    String operator+(const char *p_str) { return *this + String(p_str); }
    String operator+(const wchar_t *p_str) { return *this + String(p_str); }
    String operator+(const char16_t *p_str) { return *this + String(p_str); }
    String operator+(const char32_t *p_str) { return *this + String(p_str); }
    String operator+(char32_t p_char);
    // Builds the sum as a new String and then moves it in, so a loop that appends piece by piece
    // copies the text gathered so far each time.
    String &operator+=(const String &p_str) { return *this = *this + p_str; }
    String &operator+=(char32_t p_char);
    String &operator+=(const char *p_str) { return *this += String(p_str); }
    String &operator+=(const wchar_t *p_str) { return *this += String(p_str); }
    String &operator+=(const char32_t *p_str) { return *this += String(p_str); }
    const char32_t &operator[](int64_t p_index) const;
    char32_t &operator[](int64_t p_index);
    // Points at a static empty literal for an empty string and is never null, whereas ptrw()
    // returns null then.
    const char32_t *ptr() const { return body_ ? body_->c_str() : U""; }
    // Asks writable() for the buffer, since body_ points at const text that other strings may
    // share.
    char32_t *ptrw() { return body_ ? writable().data() : nullptr; }
};

// A member operator does not convert its left operand, so expressions with the literal first, such
// as "a" + s, are matched by these free functions.
bool operator==(const char *p_chr, const String &p_str);
bool operator==(const wchar_t *p_chr, const String &p_str);
bool operator==(const char16_t *p_chr, const String &p_str);
bool operator==(const char32_t *p_chr, const String &p_str);
bool operator!=(const char *p_chr, const String &p_str);
bool operator!=(const wchar_t *p_chr, const String &p_str);
bool operator!=(const char16_t *p_chr, const String &p_str);
bool operator!=(const char32_t *p_chr, const String &p_str);
String operator+(const char *p_chr, const String &p_str);
String operator+(const wchar_t *p_chr, const String &p_str);
String operator+(const char16_t *p_chr, const String &p_str);
String operator+(const char32_t *p_chr, const String &p_str);
String operator+(char32_t p_char, const String &p_str);
// Takes signed values: 18446744073709551615 passed here would arrive as -1, so large unsigned
// values belong in uitos().
String itos(int64_t p_val);
String uitos(uint64_t p_val);

class StringName {
    // Equality and order go by this text, so two names built separately from the same characters
    // are equal although their bodies differ.
    String text_;
    friend class Variant;
    friend class String;
    friend struct host_detail::Access;

    StringName(const Variant *p_variant); // as the binding's: private, never defined

public:
    StringName() {}
    StringName(const StringName &p_from) = default;
    StringName(const String &p_from) : text_(p_from) {}
    StringName(StringName &&p_other) noexcept = default;
    // p_static is accepted so that calls which pass it compile; it has no effect on the result.
    StringName(const char *p_from, bool p_static = false) : text_(p_from) { (void)p_static; }
    StringName(const wchar_t *p_from) : text_(p_from) {}
    StringName(const char16_t *p_from) : text_(p_from) {}
    StringName(const char32_t *p_from) : text_(p_from) {}

    int64_t length() const { return text_.length(); }
    bool is_empty() const { return text_.is_empty(); }

    bool operator==(const Variant &p_other) const;
    bool operator!=(const Variant &p_other) const;
    bool operator!() const { return is_empty(); }
    bool operator==(const String &p_other) const { return text_ == p_other; }
    bool operator!=(const String &p_other) const { return text_ != p_other; }
    String operator+(const String &p_other) const { return text_ + p_other; }
    bool operator==(const StringName &p_other) const { return text_ == p_other.text_; }
    bool operator!=(const StringName &p_other) const { return text_ != p_other.text_; }
    bool operator<(const StringName &p_other) const { return text_ < p_other.text_; }
    bool operator<=(const StringName &p_other) const { return text_ <= p_other.text_; }
    bool operator>(const StringName &p_other) const { return text_ > p_other.text_; }
    bool operator>=(const StringName &p_other) const { return text_ >= p_other.text_; }
    String operator+(const StringName &p_other) const { return text_ + p_other.text_; }
    StringName &operator=(const StringName &p_other) = default;
    StringName &operator=(StringName &&p_other) noexcept = default;
};

// Shares the name's body instead of copying characters; String is a friend of StringName and may
// read text_.
inline String::String(const StringName &p_from) : String(p_from.text_) {}
inline bool String::operator==(const StringName &p_other) const { return *this == p_other.text_; }
inline bool String::operator!=(const StringName &p_other) const { return *this != p_other.text_; }
inline String String::operator+(const StringName &p_other) const { return *this + p_other.text_; }

} // namespace godot
