/*
 * Converts between JSON and Godot's Variant in both directions. Values JSON has natively map
 * directly; others travel as objects with a "@type" tag, and on the way in a lone "@var" is
 * replaced by whatever the caller's lookup returns. Decoding recurses between decode_nested and
 * typed_value with a depth count, and malformed tagged values end in a DecodeError. Encoding
 * writes the same tags back, but may shorten large data, and a shortened value no longer decodes
 * to the original.
 */
#include "cli/typed_json.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <utility>

using namespace godot;

namespace ironquay::cli {

namespace {

const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Turns each three bytes into four characters of six bits, so the reserved length rounds up: 4
// bytes need 8 characters.
std::string base64_encode(const uint8_t *data, size_t size) {
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < size; i += 3) {
        const uint32_t v = (uint32_t(data[i]) << 16) | (uint32_t(data[i + 1]) << 8) | data[i + 2];
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(kBase64Alphabet[(v >> 6) & 63]);
        out.push_back(kBase64Alphabet[v & 63]);
    }
    // One or two bytes remain. The missing ones count as zero bits and "=" fills the group: the
    // single byte 77 gives "TQ==", and two bytes give three characters and one "=".
    if (i < size) {
        uint32_t v = uint32_t(data[i]) << 16;
        if (i + 1 < size) v |= uint32_t(data[i + 1]) << 8;
        out.push_back(kBase64Alphabet[v >> 18]);
        out.push_back(kBase64Alphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < size ? kBase64Alphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// Takes both the standard and the URL-safe alphabet. Padding, spaces and line breaks are skipped
// wherever they stand; any other character throws.
PackedByteArray base64_decode(const std::string &text) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+' || c == '-') v = 62;
        else if (c == '/' || c == '_') v = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ') continue;
        else throw DecodeError("invalid base64 text");
        // Old bits shifted off the top of acc have already been written out, so losing them is
        // harmless. For "TQ", T is 19 and Q is 16: acc becomes 1232 with 12 bits held, and 1232 >>
        // 4 gives the byte 77. Up to 7 bits left at the end are dropped.
        acc = (acc << 6) | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    PackedByteArray bytes;
    bytes.resize(static_cast<int64_t>(out.size()));
    if (!out.empty()) std::copy(out.begin(), out.end(), bytes.ptrw());
    return bytes;
}

String from_utf8(const std::string &s) { return String::utf8(s.data(), static_cast<int64_t>(s.size())); }

struct FormatName {
    const char *name;
    Image::Format format;
};
// Read in both directions: typed_value turns a name into a format, and encode_value turns a format
// into a name.
const FormatName kFormats[] = {
    {"L8", Image::FORMAT_L8},     {"LA8", Image::FORMAT_LA8},   {"R8", Image::FORMAT_R8},
    {"RG8", Image::FORMAT_RG8},   {"RGB8", Image::FORMAT_RGB8}, {"RGBA8", Image::FORMAT_RGBA8},
    {"DXT1", Image::FORMAT_DXT1}, {"DXT3", Image::FORMAT_DXT3}, {"DXT5", Image::FORMAT_DXT5},
};

// Returns a reference into the object, so that object must outlive its use. A value that is not an
// object has no members and ends in the same DecodeError.
const Json &field(const Json &object, const char *name) {
    auto it = object.find(name);
    if (it == object.end()) throw DecodeError(std::string("missing \"") + name + "\"");
    return *it;
}

// JSON has no literals for NaN and the infinities, so they are accepted as words, either bare or
// inside the tagged form that float_json writes.
double number_of(const Json &j) {
    if (j.is_number()) return j.get<double>();
    if (j.is_string()) {
        const std::string s = j.get<std::string>();
        if (s == "nan") return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf") return std::numeric_limits<double>::infinity();
        if (s == "-inf") return -std::numeric_limits<double>::infinity();
    }
    if (j.is_object() && j.value("@type", "") == "float") return number_of(field(j, "value"));
    throw DecodeError("expected a number");
}

// Goes by how the number is stored, not by its value: 3 is accepted, 3.0 is refused instead of
// rounded.
int64_t integer_of(const Json &j) {
    if (j.is_number_integer()) return j.get<int64_t>();
    if (j.is_number_unsigned()) return static_cast<int64_t>(j.get<uint64_t>());
    throw DecodeError("expected an integer");
}

// The count must match exactly, so callers can index the result without checking. Each entry goes
// through number_of and may therefore be "nan" or "inf".
std::vector<real_t> components(const Json &j, size_t count) {
    if (!j.is_array() || j.size() != count) throw DecodeError("expected " + std::to_string(count) + " numbers");
    std::vector<real_t> out;
    for (const Json &c : j) out.push_back(static_cast<real_t>(number_of(c)));
    return out;
}

Vector2 vector2_of(const Json &j) {
    auto c = components(j, 2);
    return Vector2(c[0], c[1]);
}
Vector3 vector3_of(const Json &j) {
    auto c = components(j, 3);
    return Vector3(c[0], c[1], c[2]);
}
Vector4 vector4_of(const Json &j) {
    auto c = components(j, 4);
    return Vector4(c[0], c[1], c[2], c[3]);
}
Color color_of(const Json &j) {
    // Three components leave alpha to Color's default, which is opaque. Any other length falls
    // through to the check for four, so the error message asks for 4 numbers.
    if (j.is_array() && j.size() == 3) {
        auto c = components(j, 3);
        return Color(c[0], c[1], c[2]);
    }
    auto c = components(j, 4);
    return Color(c[0], c[1], c[2], c[3]);
}

template <typename P, typename F>
P packed_of(const Json &values, F element) {
    // element converts one entry and throws on a bad one, so a partly filled array is never
    // returned.
    if (!values.is_array()) throw DecodeError("expected \"value\" to be an array");
    P out;
    for (const Json &v : values) out.push_back(element(v));
    return out;
}

PackedByteArray bytes_of(const Json &j) {
    // The sources are tried in a fixed order: "base64", then "file", then a list of numbers in
    // "value". When several are present the first wins and the rest are ignored.
    if (j.contains("base64")) return base64_decode(field(j, "base64").get<std::string>());
    if (j.contains("file")) {
        const std::string path = field(j, "file").get<std::string>();
        // A relative path is resolved against the working directory of the process.
        std::ifstream in(path, std::ios::binary);
        if (!in) throw DecodeError("cannot read file " + path);
        // The extra parentheses stop this from being parsed as a function declaration.
        std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        PackedByteArray bytes;
        bytes.resize(static_cast<int64_t>(data.size()));
        if (!data.empty()) std::copy(data.begin(), data.end(), bytes.ptrw());
        return bytes;
    }
    return packed_of<PackedByteArray>(field(j, "value"), integer_of);
}

// Declared ahead because typed_value and decode_nested call each other.
Variant decode_nested(const Json &j, const VariableLookup &lookup, int depth);

// depth is the level of the tagged object itself. Only a Dictionary holds further values, which
// are decoded one level deeper.
Variant typed_value(const Json &j, const std::string &type, const VariableLookup &lookup, int depth) {
    if (type == "Vector2") return vector2_of(field(j, "value"));
    if (type == "Vector3") return vector3_of(field(j, "value"));
    if (type == "Vector4") return vector4_of(field(j, "value"));
    if (type == "Quaternion") {
        auto c = components(field(j, "value"), 4);
        return Quaternion(c[0], c[1], c[2], c[3]);
    }
    if (type == "Color") return color_of(field(j, "value"));
    if (type == "float") return number_of(field(j, "value"));
    // Handled before the lookup of "value" below, because bytes given as "base64" or "file" have
    // no such member and the lookup would throw.
    if (type == "PackedByteArray") return bytes_of(j);
    // Images and dictionaries keep their content under other names, so for them this merely binds
    // to the object and is not read.
    const Json &values = type == "Image" || type == "Dictionary" ? j : field(j, "value");
    if (type == "PackedInt32Array") return packed_of<PackedInt32Array>(values, integer_of);
    if (type == "PackedInt64Array") return packed_of<PackedInt64Array>(values, integer_of);
    if (type == "PackedFloat32Array") return packed_of<PackedFloat32Array>(values, number_of);
    if (type == "PackedFloat64Array") return packed_of<PackedFloat64Array>(values, number_of);
    if (type == "PackedStringArray")
        return packed_of<PackedStringArray>(values, [](const Json &v) {
            if (!v.is_string()) throw DecodeError("expected a string");
            return from_utf8(v.get<std::string>());
        });
    if (type == "PackedVector2Array") return packed_of<PackedVector2Array>(values, vector2_of);
    if (type == "PackedVector3Array") return packed_of<PackedVector3Array>(values, vector3_of);
    if (type == "PackedVector4Array") return packed_of<PackedVector4Array>(values, vector4_of);
    if (type == "PackedColorArray") return packed_of<PackedColorArray>(values, color_of);
    if (type == "Dictionary") {
        Dictionary d;
        // Pairs allow keys of any type, which the member names of a JSON object cannot express. If
        // a key comes twice, the later pair replaces the earlier.
        const Json &entries = field(j, "entries");
        if (!entries.is_array()) throw DecodeError("expected \"entries\" to be an array of pairs");
        for (const Json &e : entries) {
            if (!e.is_array() || e.size() != 2) throw DecodeError("expected \"entries\" to be an array of pairs");
            d[decode_nested(e[0], lookup, depth + 1)] = decode_nested(e[1], lookup, depth + 1);
        }
        return d;
    }
    if (type == "Image") {
        const std::string format_name = field(j, "format").get<std::string>();
        // FORMAT_MAX stands for "not found", as no entry of the table uses it.
        Image::Format format = Image::FORMAT_MAX;
        for (const FormatName &f : kFormats)
            if (format_name == f.name) format = f.format;
        if (format == Image::FORMAT_MAX) throw DecodeError("unknown image format " + format_name);
        const PackedByteArray data = base64_decode(field(j, "base64").get<std::string>());
        const int64_t width = integer_of(field(j, "width")), height = integer_of(field(j, "height"));
        // Checked while still 64-bit, because the narrowing below would turn an oversized value
        // into a different one without an error.
        if (width < 0 || width > INT32_MAX || height < 0 || height > INT32_MAX)
            throw DecodeError("image size out of range");
        Ref<Image> image = Image::create_from_data(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                                   j.value("mipmaps", false), format, data);
        return image;
    }
    throw DecodeError("unknown @type " + type);
}

// Non-finite numbers get a tagged word, since the JSON library would write them as null. number_of
// reads that form back.
Json float_json(double d) {
    if (std::isnan(d)) return Json{{"@type", "float"}, {"value", "nan"}};
    if (std::isinf(d)) return Json{{"@type", "float"}, {"value", d > 0 ? "inf" : "-inf"}};
    return Json(d);
}

template <typename P, typename F>
Json packed_json(const char *type, const P &values, const EncodeOptions &options, F element) {
    Json list = Json::array();
    const int64_t n = values.size();
    const int64_t shown = options.summarise_above > 0 && n > options.summarise_above ? 8 : n;
    for (int64_t i = 0; i < shown; ++i) list.push_back(element(values[i]));
    Json out{{"@type", type}, {"value", list}};
    if (shown < n) {
        // The full count goes beside the shortened list: with a limit of 100, an array of 250 is
        // written as its first 8 elements, a size of 250 and the truncated mark.
        out["size"] = n;
        out["truncated"] = true;
    }
    return out;
}

// Components pass through float_json, so one may be a tagged object instead of a plain number;
// components accepts both on the way back.
Json vec(std::initializer_list<double> c) {
    Json out = Json::array();
    for (double v : c) out.push_back(float_json(v));
    return out;
}

} // namespace

// The copy is made from a null-terminated string, so text ends at the first null character. It is
// taken before the temporary UTF-8 buffer goes away.
std::string to_utf8(const String &text) { return std::string(text.utf8().get_data()); }

namespace {

// The outermost value is level 1, so exactly kMaxValueDepth levels are allowed and one more
// throws. Every recursive call must pass depth + 1 for the limit to hold.
Variant decode_nested(const Json &j, const VariableLookup &lookup, int depth) {
    // Each level is a native stack frame; a hostile script must not be able to overflow the stack.
    if (depth > kMaxValueDepth)
        throw DecodeError("value nested too deeply (more than " + std::to_string(kMaxValueDepth) + " levels)");
    switch (j.type()) {
        case Json::value_t::null: return Variant();
        case Json::value_t::boolean: return j.get<bool>();
        case Json::value_t::number_integer: return j.get<int64_t>();
        // The library parses non-negative integers as unsigned, so this is the usual case for
        // them. Variant holds signed 64-bit integers, hence the cast.
        case Json::value_t::number_unsigned: return static_cast<int64_t>(j.get<uint64_t>());
        case Json::value_t::number_float: return j.get<double>();
        case Json::value_t::string: return from_utf8(j.get<std::string>());
        case Json::value_t::array: {
            Array a;
            for (const Json &e : j) a.push_back(decode_nested(e, lookup, depth + 1));
            return a;
        }
        case Json::value_t::object: {
            // A variable reference must be the only member. With others beside it the object goes
            // on to the tests below, and "@var" is then an ordinary key.
            if (j.size() == 1 && j.contains("@var")) {
                const Json &name = j["@var"];
                if (!name.is_string()) throw DecodeError("\"@var\" needs a variable name");
                return lookup(name.get<std::string>());
            }
            if (j.contains("@type")) {
                const Json &type = j["@type"];
                if (!type.is_string()) throw DecodeError("\"@type\" needs a type name");
                // Members of the wrong JSON kind make the library's get calls throw its own
                // exceptions. They are turned into DecodeError here, naming the type, so callers
                // need not know the library's.
                try {
                    return typed_value(j, type.get<std::string>(), lookup, depth);
                } catch (const nlohmann::json::exception &e) {
                    throw DecodeError(std::string("malformed ") + type.get<std::string>() + " value: " + e.what());
                }
            }
            // An object without a tag becomes a Dictionary whose keys are all strings.
            Dictionary d;
            for (auto it = j.begin(); it != j.end(); ++it) d[from_utf8(it.key())] = decode_nested(it.value(), lookup, depth + 1);
            return d;
        }
        default: throw DecodeError("unsupported JSON value");
    }
}

} // namespace

Variant decode_value(const Json &j, const VariableLookup &lookup) { return decode_nested(j, lookup, 1); }

// Picks the JSON form by the Variant's type and calls itself for the contents of arrays and
// dictionaries, passing the same options down so that the size limit holds at every level.
Json encode_value(const Variant &v, const EncodeOptions &options) {
    switch (v.get_type()) {
        case Variant::NIL: return nullptr;
        case Variant::BOOL: return bool(v);
        case Variant::INT: return int64_t(v);
        case Variant::FLOAT: return float_json(double(v));
        case Variant::STRING:
        // A StringName becomes plain text and so decodes as a String.
        case Variant::STRING_NAME: return to_utf8(v.stringify());
        case Variant::VECTOR2: {
            const Vector2 x = v;
            return Json{{"@type", "Vector2"}, {"value", vec({x.x, x.y})}};
        }
        case Variant::VECTOR3: {
            const Vector3 x = v;
            return Json{{"@type", "Vector3"}, {"value", vec({x.x, x.y, x.z})}};
        }
        case Variant::VECTOR4: {
            const Vector4 x = v;
            return Json{{"@type", "Vector4"}, {"value", vec({x.x, x.y, x.z, x.w})}};
        }
        case Variant::QUATERNION: {
            const Quaternion x = v;
            return Json{{"@type", "Quaternion"}, {"value", vec({x.x, x.y, x.z, x.w})}};
        }
        case Variant::COLOR: {
            const Color x = v;
            return Json{{"@type", "Color"}, {"value", vec({x.r, x.g, x.b, x.a})}};
        }
        case Variant::DICTIONARY: {
            const Dictionary d = v;
            const Array keys = d.keys();
            // A plain JSON object is used only if every key is a String; a single other key, even
            // a StringName, switches the whole dictionary to pairs. An empty dictionary comes out
            // as an empty object.
            bool string_keys = true;
            for (int64_t i = 0; i < keys.size(); ++i)
                if (keys[i].get_type() != Variant::STRING) string_keys = false;
            if (string_keys) {
                Json out = Json::object();
                for (int64_t i = 0; i < keys.size(); ++i)
                    out[to_utf8(keys[i].stringify())] = encode_value(d.get(keys[i], Variant()), options);
                return out;
            }
            // Keys are encoded as values, so the integer 1 stays a number and is not confused with
            // the text "1".
            Json entries = Json::array();
            for (int64_t i = 0; i < keys.size(); ++i)
                entries.push_back(Json::array({encode_value(keys[i], options),
                                               encode_value(d.get(keys[i], Variant()), options)}));
            return Json{{"@type", "Dictionary"}, {"entries", entries}};
        }
        case Variant::ARRAY: {
            const Array a = v;
            Json out = Json::array();
            const int64_t n = a.size();
            const int64_t shown = options.summarise_above > 0 && n > options.summarise_above ? 8 : n;
            for (int64_t i = 0; i < shown; ++i) out.push_back(encode_value(a[i], options));
            // The mark is an extra last element holding the number left out: 250 elements under a
            // limit of 100 give 8 elements and a mark of 242.
            if (shown < n) out.push_back(Json{{"@truncated", n - shown}});
            return out;
        }
        case Variant::PACKED_BYTE_ARRAY: {
            const PackedByteArray b = v;
            // Bytes get eight times the element limit: under a limit of 100, 800 bytes are written
            // in full, while 801 leave only the size and no content.
            if (options.summarise_above > 0 && b.size() > options.summarise_above * 8)
                return Json{{"@type", "PackedByteArray"}, {"size", b.size()}, {"truncated", true}};
            return Json{{"@type", "PackedByteArray"},
                        {"base64", base64_encode(b.ptr(), static_cast<size_t>(b.size()))}};
        }
        case Variant::PACKED_INT32_ARRAY:
            return packed_json("PackedInt32Array", PackedInt32Array(v), options, [](int32_t x) { return Json(x); });
        case Variant::PACKED_INT64_ARRAY:
            return packed_json("PackedInt64Array", PackedInt64Array(v), options, [](int64_t x) { return Json(x); });
        case Variant::PACKED_FLOAT32_ARRAY:
            return packed_json("PackedFloat32Array", PackedFloat32Array(v), options,
                               [](float x) { return float_json(x); });
        case Variant::PACKED_FLOAT64_ARRAY:
            return packed_json("PackedFloat64Array", PackedFloat64Array(v), options,
                               [](double x) { return float_json(x); });
        case Variant::PACKED_STRING_ARRAY:
            return packed_json("PackedStringArray", PackedStringArray(v), options,
                               [](const String &x) { return Json(to_utf8(x)); });
        case Variant::PACKED_VECTOR2_ARRAY:
            return packed_json("PackedVector2Array", PackedVector2Array(v), options,
                               [](const Vector2 &x) { return vec({x.x, x.y}); });
        case Variant::PACKED_VECTOR3_ARRAY:
            return packed_json("PackedVector3Array", PackedVector3Array(v), options,
                               [](const Vector3 &x) { return vec({x.x, x.y, x.z}); });
        case Variant::PACKED_VECTOR4_ARRAY:
            return packed_json("PackedVector4Array", PackedVector4Array(v), options,
                               [](const Vector4 &x) { return vec({x.x, x.y, x.z, x.w}); });
        case Variant::PACKED_COLOR_ARRAY:
            return packed_json("PackedColorArray", PackedColorArray(v), options,
                               [](const Color &x) { return vec({x.r, x.g, x.b, x.a}); });
        case Variant::OBJECT: {
            Object *object = v;
            // A Variant of object type can hold no object; that becomes null, the same as NIL.
            if (!object) return nullptr;
            if (Image *image = Object::cast_to<Image>(object)) {
                // Starts as the format's number, which stays in the output when the table has no
                // name for it.
                std::string format = std::to_string(int(image->get_format()));
                for (const FormatName &f : kFormats)
                    if (f.format == image->get_format()) format = f.name;
                const PackedByteArray data = image->get_data();
                Json out{{"@type", "Image"},
                         {"width", image->get_width()},
                         {"height", image->get_height()},
                         {"format", format},
                         {"mipmaps", image->has_mipmaps()}};
                // The same limit of eight times as for byte arrays. Width, height and format are
                // written either way, so a summary still describes the picture.
                if (options.summarise_above > 0 && data.size() > options.summarise_above * 8) {
                    out["size"] = data.size();
                    out["truncated"] = true;
                } else {
                    out["base64"] = base64_encode(data.ptr(), static_cast<size_t>(data.size()));
                }
                return out;
            }
            // Other objects are described by class alone. This is for reading, as decode_value
            // cannot rebuild them.
            return Json{{"@type", "Object"}, {"class", to_utf8(object->get_class())}};
        }
        // The remaining types leave only their type name, without their content.
        default: return Json{{"@type", to_utf8(Variant::get_type_name(v.get_type()))}};
    }
}

} // namespace ironquay::cli
