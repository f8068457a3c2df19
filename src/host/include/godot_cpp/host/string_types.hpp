#pragma once
// String (UTF-32 code points, copy-on-write), CharString and StringName of the engine API.
#include <godot_cpp/classes/global_constants.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace godot {

class StringName;

class CharString {
    std::string data_;

public:
    CharString() = default;
    explicit CharString(std::string p_data) : data_(std::move(p_data)) {}
    const char *get_data() const { return data_.c_str(); }
    operator const char *() const { return data_.c_str(); }
    const char *ptr() const { return data_.c_str(); }
    char *ptrw() { return data_.data(); }
    int64_t size() const { return static_cast<int64_t>(data_.size()) + 1; }
    int64_t length() const { return static_cast<int64_t>(data_.size()); }
    Error resize(int64_t p_size) {
        if (p_size < 0) return ERR_INVALID_PARAMETER;
        data_.resize(p_size > 0 ? static_cast<size_t>(p_size - 1) : 0);
        return OK;
    }
    char operator[](int64_t i) const { return i >= 0 && static_cast<size_t>(i) < data_.size() ? data_[i] : '\0'; }
};

class String {
    std::shared_ptr<const std::u32string> body_; // null when empty; never written in place

    explicit String(std::u32string &&p_text);

public:
    String() = default;
    String(const String &) = default;
    String(String &&) noexcept = default;
    String &operator=(const String &) = default;
    String &operator=(String &&) noexcept = default;
    String(const char *p_latin1);
    String(const char16_t *p_utf16);
    String(const char32_t *p_utf32);
    String(const wchar_t *p_wide);
    String(const StringName &p_name);

    static String utf8(const char *p_from, int64_t p_len = -1);
    Error parse_utf8(const char *p_from, int64_t p_len = -1);
    CharString utf8() const;
    CharString ascii() const;

    int64_t length() const { return body_ ? static_cast<int64_t>(body_->size()) : 0; }
    bool is_empty() const { return length() == 0; }
    bool begins_with(const String &p_prefix) const;
    bool ends_with(const String &p_suffix) const;
    String replace(const String &p_what, const String &p_forwhat) const;
    String substr(int64_t p_from, int64_t p_len = -1) const;
    String to_lower() const;
    int64_t find(const String &p_what, int64_t p_from = 0) const;

    const char32_t *ptr() const { return body_ ? body_->c_str() : U""; }
    const char32_t &operator[](int64_t p_index) const;

    bool operator==(const String &o) const { return body_ == o.body_ || view() == o.view(); }
    bool operator!=(const String &o) const { return !(*this == o); }
    bool operator<(const String &o) const { return view() < o.view(); }
    bool operator==(const char *p_latin1) const { return *this == String(p_latin1); }
    bool operator!=(const char *p_latin1) const { return !(*this == p_latin1); }
    String operator+(const String &o) const;
    String operator+(const char *p_latin1) const { return *this + String(p_latin1); }
    String &operator+=(const String &o) { return *this = *this + o; }
    String &operator+=(const char *p_latin1) { return *this = *this + String(p_latin1); }
    String &operator+=(char32_t c);

    std::u32string_view view() const { return body_ ? std::u32string_view(*body_) : std::u32string_view(); }
};

String operator+(const char *p_latin1, const String &p_string);
String itos(int64_t p_value);
String uitos(uint64_t p_value);

class StringName {
    String text_;

public:
    StringName() = default;
    StringName(const char *p_latin1) : text_(p_latin1) {}
    StringName(const String &p_text) : text_(p_text) {}
    const String &text() const { return text_; }
    bool operator==(const StringName &o) const { return text_ == o.text_; }
    bool operator!=(const StringName &o) const { return text_ != o.text_; }
    bool operator<(const StringName &o) const { return text_ < o.text_; }
};

inline String::String(const StringName &p_name) : String(p_name.text()) {}

} // namespace godot
