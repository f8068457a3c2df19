/*
 * Writes tinygltf nodes directly as a JSON array, in the text form the JSON printer would give
 * them. Control runs from append_nodes_json() through append_node() to small appenders, which
 * share the output string and a flag telling whether a comma is due. Content this writer does not
 * cover, such as extensions, nested extras or malformed UTF-8, makes the helpers return false at
 * once, leaving partial text behind. append_nodes_json() then cuts the output back to its former
 * length.
 */
#include "gltf/gltf_json_nodes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace ironquay::gltf {

namespace {

// Well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): what the JSON printer
// accepts.
bool is_utf8(const std::string &text) {
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        // Lead bytes 80 to C1 and F5 to FF match no case and fail. The narrowed second byte does
        // the rest: E0 80 would start an overlong form, ED A0 the surrogate U+D800, and F4 90 the
        // value U+110000.
        if (c >= 0xC2 && c <= 0xDF) length = 2;
        else if (c == 0xE0) length = 3, low = 0xA0;
        else if (c >= 0xE1 && c <= 0xEC) length = 3;
        else if (c == 0xED) length = 3, high = 0x9F;
        else if (c >= 0xEE && c <= 0xEF) length = 3;
        else if (c == 0xF0) length = 4, low = 0x90;
        else if (c >= 0xF1 && c <= 0xF3) length = 4;
        else if (c == 0xF4) length = 4, high = 0x8F;
        else return false;
        // The length is tested first; since it is at least 2, p[i + 1] is then within the text.
        if (size - i < length || p[i + 1] < low || p[i + 1] > high) return false;
        for (size_t k = 2; k < length; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

// Bytes from 0x80 up are copied as they are, so the text must have passed is_utf8() first.
void append_string(const std::string &text, std::string &out) {
    out.push_back('"');
    for (const char ch : text) {
        // Where char is signed, a byte such as 0xC3 would be negative, fall below 0x20 and be
        // escaped as a control character.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\f': out.append("\\f"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
                    out.append(escaped);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

void append_int(long long value, std::string &out) {
    // The longest value has 19 digits and a sign, so the conversion always fits and ec needs no
    // check.
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

template <typename T> void append_array(const char *key, const std::vector<T> &values, bool &first, std::string &out) {
    // An empty array drops its key altogether and leaves first untouched, so the next key still
    // gets the right comma.
    if (values.empty()) return;
    out.append(first ? "\"" : ",\"").append(key).append("\":[");
    first = false;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out.push_back(',');
        // Doubles always show a fraction or an exponent, 1 becoming "1.0", while the indices in
        // children stay plain integers.
        if constexpr (std::is_same_v<T, double>) {
            append_json_number(values[i], out);
        } else {
            append_int(values[i], out);
        }
    }
    out.push_back(']');
}

void append_int_key(const char *key, int value, bool &first, std::string &out) {
    // -1 is how tinygltf marks an index that is not set.
    if (value == -1) return;
    out.append(first ? "\"" : ",\"").append(key).append("\":");
    first = false;
    append_int(value, out);
}

// An object of numbers, strings and booleans; false for anything else.
bool append_extras(const tinygltf::Value &extras, bool &first, std::string &out) {
    if (extras.Type() == tinygltf::NULL_TYPE) return true;
    if (!extras.IsObject()) return false;
    const tinygltf::Value::Object &members = extras.Get<tinygltf::Value::Object>();
    // An empty object is refused, not written as {}, and so fails the whole list.
    if (members.empty()) return false;
    out.append(first ? "\"extras\":{" : ",\"extras\":{");
    first = false;
    bool first_member = true;
    for (const auto &[key, value] : members) { // a map, so in the printer's order of keys
        if (!is_utf8(key)) return false;
        if (!first_member) out.push_back(',');
        first_member = false;
        append_string(key, out);
        out.push_back(':');
        switch (value.Type()) {
            case tinygltf::INT_TYPE: append_int(value.Get<int>(), out); break;
            case tinygltf::REAL_TYPE: append_json_number(value.Get<double>(), out); break;
            case tinygltf::BOOL_TYPE: out.append(value.Get<bool>() ? "true" : "false"); break;
            case tinygltf::STRING_TYPE:
                if (!is_utf8(value.Get<std::string>())) return false;
                append_string(value.Get<std::string>(), out);
                break;
            default: return false;
        }
    }
    out.push_back('}');
    return true;
}

// The keys in the order the printer sorts them.
bool append_node(const tinygltf::Node &node, std::string &out) {
    // The printer sorts keys by name, so a key added below must go in at its alphabetical place.
    if (!node.extensions.empty() || !is_utf8(node.name)) return false;
    out.push_back('{');
    bool first = true;
    append_int_key("camera", node.camera, first, out);
    append_array("children", node.children, first, out);
    if (!append_extras(node.extras, first, out)) return false;
    append_array("matrix", node.matrix, first, out);
    append_int_key("mesh", node.mesh, first, out);
    if (!node.name.empty()) {
        out.append(first ? "\"name\":" : ",\"name\":");
        first = false;
        append_string(node.name, out);
    }
    append_array("rotation", node.rotation, first, out);
    append_array("scale", node.scale, first, out);
    append_int_key("skin", node.skin, first, out);
    append_array("translation", node.translation, first, out);
    append_array("weights", node.weights, first, out);
    out.push_back('}');
    return true;
}

} // namespace

void append_json_number(double value, std::string &out) {
    if (!std::isfinite(value)) {
        out.append("null");
        return;
    }
    // The sign bit is tested instead of value < 0 so that negative zero comes out as "-0.0".
    if (std::signbit(value)) {
        out.push_back('-');
        value = -value;
    }
    if (value == 0.0) {
        out.append("0.0");
        return;
    }
    // The shortest digits that read back as the value, d.ddde±x, laid out as the printer lays them out.
    char scientific[32];
    const auto [end, ec] = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    const char *e = static_cast<const char *>(std::memchr(scientific, 'e', size_t(end - scientific)));
    char digits[24];
    int k = 0;
    // Collects the digits without the point: 12.5 is 1.25e+01, giving "125" and k = 3.
    for (const char *p = scientific; p < e; ++p) {
        if (*p != '.') digits[k++] = *p;
    }
    int exponent10 = 0;
    // std::from_chars accepts a minus sign but no plus, so a plus is stepped over.
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent10);
    const int n = exponent10 + 1; // the decimal point falls after the first n digits
    constexpr int kMinExp = -4, kMaxExp = 15;
    // A whole number, padded with zeros: 1200 has digits "12", k = 2 and n = 4, giving "1200.0".
    if (k <= n && n <= kMaxExp) {
        out.append(digits, size_t(k)).append(size_t(n - k), '0').append(".0");
    } else if (0 < n && n <= kMaxExp) {
        // The point falls among the digits: "125" with n = 2 gives "12.5".
        out.append(digits, size_t(n)).append(".").append(digits + n, size_t(k - n));
    } else if (kMinExp < n && n <= 0) {
        // Small values get leading zeros: 0.00125 has n = -2, giving "0.", "00" and "125".
        out.append("0.").append(size_t(-n), '0').append(digits, size_t(k));
    } else {
        // The rest take an exponent of at least two digits: 1e15 has n = 16 and gives "1e+15", and
        // 0.0000125 has n = -4 and gives "1.25e-05".
        out.push_back(digits[0]);
        if (k > 1) out.append(".").append(digits + 1, size_t(k - 1));
        const int exponent = n - 1;
        out.append(exponent < 0 ? "e-" : "e+");
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) out.push_back('0');
        append_int(magnitude, out);
    }
}

bool append_nodes_json(const std::vector<tinygltf::Node> &nodes, std::string &out) {
    const size_t start = out.size();
    out.reserve(start + nodes.size() * 200); // a placement's node is about this long
    out.push_back('[');
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (i) out.push_back(',');
        if (!append_node(nodes[i], out)) {
            // Removes the half-written array but keeps what the caller had in out before the call.
            out.resize(start);
            return false;
        }
    }
    out.push_back(']');
    return true;
}

} // namespace ironquay::gltf
