/*
 * Stores text as UTF-32 in an immutable body held through a shared pointer, with a null body
 * standing for empty text. Constructors and parse_utf8 decode outside encodings into a fresh
 * buffer and adopt it, while utf8 and ascii encode back into NUL-terminated byte buffers.
 * Searching and slicing work on views of the body, and editing operations build a new body instead
 * of touching the old one. The exception is the mutable index operator, which goes through
 * writable to get a body of its own first. Comparison with a Variant is handed over to Variant's
 * own equality.
 */
#include <godot_cpp/variant/string.hpp>
#include <godot_cpp/variant/utility_functions.hpp>
#include <godot_cpp/variant/variant.hpp>

#include <algorithm>
#include <cwctype>

namespace godot {

// Empty text leaves body_ null, so code that dereferences body_ must first know that the length is
// above zero.
String::String(std::u32string &&p_text) {
    if (!p_text.empty()) body_ = std::make_shared<const std::u32string>(std::move(p_text));
}

String::String(const char *p_latin1) {
    if (!p_latin1 || !*p_latin1) return;
    std::u32string text;
    // Reading through unsigned char keeps bytes from 0x80 up as 128 to 255. Where plain char is
    // signed, 0xE9 would otherwise turn into a huge code point instead of U+00E9.
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(p_latin1); *p; ++p) text.push_back(*p);
    body_ = std::make_shared<const std::u32string>(std::move(text));
}

String::String(const char16_t *p_utf16) {
    if (!p_utf16) return;
    std::u32string text;
    for (const char16_t *p = p_utf16; *p; ++p) {
        char32_t c = *p;
        // p[1] can be read because *p is not the terminator, so at worst p[1] is. A surrogate
        // without its partner fails this test and is stored as it stands.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
            // p below skips the low half that was consumed here.
            c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
            ++p;
        }
        text.push_back(c);
    }
    *this = String(std::move(text));
}

String::String(const char32_t *p_utf32) {
    if (!p_utf32) return;
    *this = String(std::u32string(p_utf32));
}

String::String(const wchar_t *p_wide) {
    if (!p_wide) return;
    std::u32string text;
    for (const wchar_t *p = p_wide; *p; ++p) text.push_back(static_cast<char32_t>(*p));
    *this = String(std::move(text));
}

// UTF-8 decoding as the engine does it: a leading BOM is skipped, decoding stops at the first NUL,
// invalid or overlong sequences become U+FFFD and are reported.
Error String::parse_utf8(const char *p_from, int64_t p_len) {
    // Decoding goes to a local buffer and the string is replaced once at the end, also after
    // errors: the caller then gets ERR_INVALID_DATA and the text with its replacement characters.
    // A null p_from gives empty text and OK.
    std::u32string out;
    bool failed = false;
    if (p_from) {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(p_from);
        size_t n = 0;
        // A negative length means the input runs to its NUL. A given length is an upper bound that
        // an earlier NUL shortens.
        if (p_len < 0) {
            while (s[n]) ++n;
        } else {
            n = static_cast<size_t>(p_len);
            for (size_t i = 0; i < n; ++i)
                if (s[i] == 0) {
                    n = i;
                    break;
                }
        }
        size_t i = 0;
        if (n >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) i = 3;
        while (i < n) {
            const unsigned char c = s[i];
            int extra = 0;
            char32_t cp = 0;
            // min is the smallest code point that needs this many bytes, which exposes overlong
            // forms. C0 80 decodes to 0, below 0x80, and is rejected.
            char32_t min = 0;
            if (c < 0x80) {
                out.push_back(c);
                ++i;
                continue;
            } else if ((c & 0xE0) == 0xC0) {
                extra = 1, cp = c & 0x1F, min = 0x80;
            } else if ((c & 0xF0) == 0xE0) {
                extra = 2, cp = c & 0x0F, min = 0x800;
            } else if ((c & 0xF8) == 0xF0) {
                extra = 3, cp = c & 0x07, min = 0x10000;
            } else {
                // A stray continuation byte or an invalid lead byte costs one byte and yields one
                // U+FFFD.
                out.push_back(0xFFFD);
                failed = true;
                ++i;
                continue;
            }
            bool ok = i + extra < n + 0 || i + extra <= n - 1;
            ok = (i + static_cast<size_t>(extra)) < n;
            // Each continuation byte adds six bits. E2 82 AC starts with cp = 2, then becomes
            // 0x82, then 0x20AC. The length test above keeps this loop inside the input when a
            // sequence is cut off.
            for (int k = 1; ok && k <= extra; ++k) {
                const unsigned char cc = s[i + k];
                if ((cc & 0xC0) != 0x80) ok = false;
                else cp = (cp << 6) | (cc & 0x3F);
            }
            // Besides broken and overlong sequences this refuses values past the Unicode limit and
            // encoded surrogates.
            if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
                out.push_back(0xFFFD);
                failed = true;
                // Only the lead byte is skipped, so decoding resumes at the very next byte. C0 80
                // therefore gives two U+FFFD, and a valid character right after a broken lead byte
                // is still read.
                ++i;
                continue;
            }
            out.push_back(cp);
            i += static_cast<size_t>(extra) + 1;
        }
    }
    *this = String(std::move(out));
    if (failed) {
        UtilityFunctions::push_error("Unicode parsing error: Invalid unicode codepoint.");
        return ERR_INVALID_DATA;
    }
    return OK;
}

// The error code is dropped here; call parse_utf8 directly where the caller must know whether the
// input was valid.
String String::utf8(const char *p_from, int64_t p_len) {
    String s;
    s.parse_utf8(p_from, p_len);
    return s;
}

namespace {
// The binding sizes the buffer for the text and its NUL, so even an empty string gives size 1.
CharString terminated(const std::string &p_bytes) {
    CharString out;
    out.resize(static_cast<int64_t>(p_bytes.size()) + 1);
    std::copy(p_bytes.begin(), p_bytes.end(), out.ptrw());
    out.ptrw()[p_bytes.size()] = '\0';
    return out;
}
} // namespace

// Picks one to four bytes by the size of the code point and spreads its bits six at a time from
// the low end. U+20AC takes the three-byte branch and gives E2 82 AC.
CharString String::utf8() const {
    std::string out;
    for (char32_t c : view()) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return terminated(out);
}

// Keeps the low eight bits of each code point, so U+00E9 becomes byte E9 and U+20AC becomes byte
// AC.
CharString String::ascii() const {
    std::string out;
    for (char32_t c : view()) out.push_back(static_cast<char>(c));
    return terminated(out);
}

bool String::begins_with(const String &p_prefix) const {
    const auto v = view(), p = p_prefix.view();
    return v.size() >= p.size() && v.compare(0, p.size(), p) == 0;
}

bool String::ends_with(const String &p_suffix) const {
    const auto v = view(), p = p_suffix.view();
    // The size test must come first, because v.size() - p.size() is unsigned and would wrap for a
    // suffix longer than the text. An empty suffix matches.
    return v.size() >= p.size() && v.compare(v.size() - p.size(), p.size(), p) == 0;
}

String String::replace(const String &p_what, const String &p_forwhat) const {
    // An empty search text would match at i without moving it forward, and the loop below would
    // not end.
    if (p_what.is_empty()) return *this;
    std::u32string out;
    const auto v = view(), w = p_what.view(), f = p_forwhat.view();
    size_t i = 0;
    while (i < v.size()) {
        const size_t at = v.find(w, i);
        if (at == std::u32string_view::npos) {
            out.append(v.substr(i));
            break;
        }
        out.append(v.substr(i, at - i));
        out.append(f);
        // Continuing after the match means matches do not overlap and inserted text is not
        // searched again. Replacing "aa" by "b" in "aaa" gives "ba".
        i = at + w.size();
    }
    return String(std::move(out));
}

String String::substr(int64_t p_from, int64_t p_len) const {
    const int64_t n = length();
    if (p_from < 0 || p_from >= n) return String();
    // A negative length means up to the end, and a length past the end is cut. For "hello", from 3
    // with length 10 becomes length 2 and gives "lo".
    if (p_len < 0 || p_from + p_len > n) p_len = n - p_from;
    return String(std::u32string(view().substr(static_cast<size_t>(p_from), static_cast<size_t>(p_len))));
}

String String::to_lower() const {
    std::u32string out(view());
    for (char32_t &c : out) {
        // ASCII letters are mapped by hand and do not depend on the C locale, unlike the towlower
        // call for the rest.
        if (c < 0x80) {
            if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        } else {
            c = static_cast<char32_t>(std::towlower(static_cast<wint_t>(c)));
        }
    }
    return String(std::move(out));
}

int64_t String::find(const String &p_what, int64_t p_from) const {
    if (p_from < 0) return -1;
    const size_t at = view().find(p_what.view(), static_cast<size_t>(p_from));
    return at == std::u32string_view::npos ? -1 : static_cast<int64_t>(at);
}

// Copy on write: a body that other strings also hold is cloned before it is handed out, so their
// text stays unchanged. A null body is replaced by an empty one so there is something to refer to.
std::u32string &String::writable() {
    if (!body_) body_ = std::make_shared<const std::u32string>();
    else if (body_.use_count() > 1) body_ = std::make_shared<const std::u32string>(*body_);
    // The body was created here or is owned by this string alone.
    return const_cast<std::u32string &>(*body_);
}

const char32_t &String::operator[](int64_t p_index) const {
    static const char32_t zero = 0;
    // Index length() reads as a terminating zero. This also answers index 0 of an empty string
    // before body_, which may be null, is dereferenced.
    if (p_index == length()) return zero;
    if (p_index < 0 || p_index > length()) host_detail::fail_index(p_index, length());
    return (*body_)[static_cast<size_t>(p_index)];
}

char32_t &String::operator[](int64_t p_index) {
    if (p_index < 0 || p_index >= length()) host_detail::fail_index(p_index, length());
    // Sharing is checked at this call only, so use the returned reference at once and do not keep
    // it across a copy of the string.
    return writable()[static_cast<size_t>(p_index)];
}

// Wrapping this string in a Variant applies the cross-type rules of Variant::operator==, under
// which a String equals a StringName with the same text.
bool String::operator==(const Variant &p_other) const { return Variant(*this) == p_other; }
bool String::operator!=(const Variant &p_other) const { return !(*this == p_other); }
bool StringName::operator==(const Variant &p_other) const { return Variant(*this) == p_other; }
bool StringName::operator!=(const Variant &p_other) const { return !(*this == p_other); }

String String::operator+(const String &o) const {
    if (o.is_empty()) return *this;
    if (is_empty()) return o;
    std::u32string out(view());
    out.append(o.view());
    return String(std::move(out));
}

// Builds a new body, so strings that hold the old one are unaffected. The whole text is copied for
// each appended character.
String &String::operator+=(char32_t c) {
    std::u32string out(view());
    out.push_back(c);
    return *this = String(std::move(out));
}

String String::operator+(char32_t p_char) { return *this + String(std::u32string(1, p_char)); }

bool operator==(const char *p_chr, const String &p_str) { return p_str == p_chr; }
bool operator==(const wchar_t *p_chr, const String &p_str) { return p_str == p_chr; }
bool operator==(const char16_t *p_chr, const String &p_str) { return p_str == p_chr; }
bool operator==(const char32_t *p_chr, const String &p_str) { return p_str == p_chr; }
bool operator!=(const char *p_chr, const String &p_str) { return p_str != p_chr; }
bool operator!=(const wchar_t *p_chr, const String &p_str) { return p_str != p_chr; }
bool operator!=(const char16_t *p_chr, const String &p_str) { return p_str != p_chr; }
bool operator!=(const char32_t *p_chr, const String &p_str) { return p_str != p_chr; }
String operator+(const char *p_chr, const String &p_str) { return String(p_chr) + p_str; }
String operator+(const wchar_t *p_chr, const String &p_str) { return String(p_chr) + p_str; }
String operator+(const char16_t *p_chr, const String &p_str) { return String(p_chr) + p_str; }
String operator+(const char32_t *p_chr, const String &p_str) { return String(p_chr) + p_str; }
String operator+(char32_t p_char, const String &p_str) {
    // The text goes through the NUL-terminated constructor, so a p_char of 0 contributes nothing.
    const char32_t text[2] = {p_char, 0};
    return String(text) + p_str;
}

String itos(int64_t p_value) { return String(std::to_string(p_value).c_str()); }
String uitos(uint64_t p_value) { return String(std::to_string(p_value).c_str()); }

} // namespace godot
