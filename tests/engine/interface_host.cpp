// The stand-in engine of interface_host.h: the interface functions the binding needs to load, register and
// unload, and named stubs for the rest.
#include "interface_host.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>

#include <zlib.h>

namespace ironquay::engine_check {

namespace {

Engine g_engine;

// Counts a call under its label. Functions that pass the same label share one count: the empty and
// the copying text constructors both add to "String/StringName constructor".
void served(const char *p_name) { ++g_engine.served_calls[p_name]; }

// ------------------------------------------------------------------------------------------ named stubs

// Distinct functions, so a stub that is called can say which interface function it stands for.
constexpr size_t kStubCount = 4096;

// The two members are inverses: index maps a label to its number, and labels[number] gives the
// label back. They grow together in stub_for and nothing removes an entry, so a stub keeps its
// label for the life of the process, even across reset().
struct StubTable {
    std::map<std::string, size_t> index;
    std::vector<std::string> labels;
};

// Built on the first call, so the table is ready whenever it is first needed, whatever the order
// in which globals are initialised.
StubTable &stub_table() {
    static StubTable table;
    return table;
}

// Turns the stub's number back into the label it was handed out for and ends the process. A stub
// knows neither its caller's signature nor a sensible result, so it cannot return; the message is
// flushed first because abort need not flush streams.
[[noreturn]] void stub_called(size_t p_index) {
    std::fprintf(stderr, "engine check: the library called '%s', which this test host does not serve\n",
                 stub_table().labels[p_index].c_str());
    std::fflush(stderr);
    std::abort();
}

// The number is part of the function's type, so it needs no argument to know which entry it is. It
// is called through a pointer of another signature, and ends the process without looking at what
// was passed.
template <size_t I>
void stub() {
    stub_called(I);
}

// Expands to one address for each number, in order: the sequence 0, 1, 2 gives {stub<0>, stub<1>,
// stub<2>}.
template <size_t... I>
std::array<GDExtensionInterfaceFunctionPtr, sizeof...(I)> make_stubs(std::index_sequence<I...>) {
    return {{&stub<I>...}};
}

// Element n holds stub<n>, and labels[n] names it. stub_for and stub_called both rely on that
// match.
const std::array<GDExtensionInterfaceFunctionPtr, kStubCount> kStubs = make_stubs(std::make_index_sequence<kStubCount>{});

// Gives a label its own stub, the same one each time it is asked for. The first label ever seen
// gets kStubs[0], the next new one kStubs[1], and asking for the first again gives kStubs[0].
GDExtensionInterfaceFunctionPtr stub_for(const std::string &p_label) {
    StubTable &table = stub_table();
    auto found = table.index.find(p_label);
    if (found == table.index.end()) {
        // Only a new label can run out of room. With 4096 labels stored, the next number would be
        // 4096, one past the end of kStubs.
        if (table.labels.size() == kStubCount) {
            std::fprintf(stderr, "engine check: more than %zu unserved functions were asked for\n", kStubCount);
            std::abort();
        }
        // The size is read before the label is appended, so the number stored is the position the
        // label is about to take. Appending first would make it one too high.
        found = table.index.emplace(p_label, table.labels.size()).first;
        table.labels.push_back(p_label);
    }
    // Appended on every request, so a label asked for twice appears twice here but only once in
    // the table.
    g_engine.stubs_handed.push_back(p_label);
    return kStubs[found->second];
}

// Gives the stub the pointer type that a lookup has to return. The cast changes nothing about the
// function itself.
template <typename F>
F stub_as(const std::string &p_label) {
    return reinterpret_cast<F>(stub_for(p_label));
}

// Drops the signature so that functions of many types fit in the one map of get_proc_address. The
// caller has to cast the pointer back to the function's real type before calling it.
template <typename F>
GDExtensionInterfaceFunctionPtr entry(F p_function) {
    return reinterpret_cast<GDExtensionInterfaceFunctionPtr>(p_function);
}

// ------------------------------------------------------------------------------------------ values

// A String or StringName holds, in the 8 bytes the binding reserves for it, the address of a heap
// std::string with its text in UTF-8.
std::string *&text_slot(void *p_value) { return *static_cast<std::string **>(p_value); }
// A null slot reads as the empty text. Otherwise the reference is to the value's own heap string,
// so it lasts only until that value is destroyed.
const std::string &text_of(const void *p_value) {
    static const std::string empty;
    const std::string *text = *static_cast<std::string *const *>(p_value);
    return text ? *text : empty;
}
// The slot is overwritten without being read, so the destination must be raw memory or already
// destroyed; a live text there would leak. Each count added here is taken off by text_destroy.
// Texts held inside variants are not part of this count.
void put_text(void *p_dest, std::string p_text) {
    text_slot(p_dest) = new std::string(std::move(p_text));
    ++g_engine.live_texts;
}

// A variant: its type, and a text or a number.
struct VariantValue {
    // A GDExtensionVariantType, kept as a plain number.
    uint32_t type;
    // Fills the gap before the pointer. With 64-bit pointers the layout is 4 + 4 + 8 + 8 = 24
    // bytes, exactly the limit asserted below.
    uint32_t unused;
    // Owned by this variant and null unless it holds a String: variant_new_copy clones it and
    // variant_destroy deletes it.
    std::string *text;
    // The value of a bool or an int, and 0 for nil and String.
    int64_t number;
};
static_assert(sizeof(VariantValue) <= 24, "a variant must fit the binding's smallest variant size");

// Reads the binding's opaque bytes as a VariantValue, so one of the variant constructors must have
// filled them first.
VariantValue &variant_at(void *p_variant) { return *static_cast<VariantValue *>(p_variant); }
const VariantValue &variant_at(const void *p_variant) { return *static_cast<const VariantValue *>(p_variant); }

// Each Latin-1 byte is its own code point, so it takes one or two bytes in UTF-8. For example 0xE9
// has 0xE9 >> 6 = 3 and 0xE9 & 0x3F = 0x29, which gives 0xC3 0xA9.
std::string latin1_to_utf8(const char *p_text, size_t p_length) {
    std::string out;
    for (size_t i = 0; i < p_length; ++i) {
        // Without the conversion, a byte of 0x80 or more would be negative where char is signed,
        // and would pass the test for ASCII below.
        const unsigned char c = static_cast<unsigned char>(p_text[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// A negative count means the text ends at the first zero character; otherwise exactly p_count
// characters are read, zeros included. As an example of three bytes, U+20AC gives 0xE0 | 2, 0x80 |
// 0x02 and 0x80 | 0x2C, that is E2 82 AC.
std::string utf32_to_utf8(const char32_t *p_text, int64_t p_count) {
    std::string out;
    for (int64_t i = 0; p_count < 0 ? p_text[i] != 0 : i < p_count; ++i) {
        const char32_t c = p_text[i];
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
            // Four bytes from U+10000 up: U+1F600 gives F0 9F 98 80.
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// ------------------------------------------------------------------------------------------ messages, version, memory

void print_message(const char *p_kind, const char *p_description, const char *p_message, const char *p_function,
                   const char *p_file, int32_t p_line) {
    // Gives lines such as "error: text (message) at f (a.cpp:12)". A null description becomes
    // empty, a null function or file becomes "?", and a null or empty message leaves out its
    // parentheses.
    std::string text = std::string(p_kind) + ": " + (p_description ? p_description : "");
    if (p_message && *p_message) text += " (" + std::string(p_message) + ")";
    text += " at " + std::string(p_function ? p_function : "?") + " (" + (p_file ? p_file : "?") + ":" +
            std::to_string(p_line) + ")";
    g_engine.messages.push_back(text);
}

// The unnamed last flag has no effect in this and the three functions after it: the line is
// recorded the same way either way.
void print_error(const char *p_description, const char *p_function, const char *p_file, int32_t p_line,
                 GDExtensionBool) {
    print_message("error", p_description, nullptr, p_function, p_file, p_line);
}
void print_error_with_message(const char *p_description, const char *p_message, const char *p_function,
                              const char *p_file, int32_t p_line, GDExtensionBool) {
    print_message("error", p_description, p_message, p_function, p_file, p_line);
}
void print_warning(const char *p_description, const char *p_function, const char *p_file, int32_t p_line,
                   GDExtensionBool) {
    print_message("warning", p_description, nullptr, p_function, p_file, p_line);
}
void print_warning_with_message(const char *p_description, const char *p_message, const char *p_function,
                                const char *p_file, int32_t p_line, GDExtensionBool) {
    print_message("warning", p_description, p_message, p_function, p_file, p_line);
}

// The engine version served is that of the API the library is built against (the build reads it from the
// binding's API file): the binding refuses an engine older than its API.
#if !defined(IRONQUAY_ENGINE_API_MAJOR) || !defined(IRONQUAY_ENGINE_API_MINOR) || !defined(IRONQUAY_ENGINE_API_PATCH)
#error "the build names the engine API version (IRONQUAY_ENGINE_API_MAJOR, _MINOR, _PATCH)"
#endif
// The # operator turns its argument into text without expanding it. Going through IQ_VERSION_TEXT
// expands the version macros first, so 4, 5 and 1 give "v4.5.1.stable.engine_check" and not the
// macros' names.
#define IQ_TEXT(x) #x
#define IQ_VERSION_TEXT(a, b, c) "v" IQ_TEXT(a) "." IQ_TEXT(b) "." IQ_TEXT(c) ".stable.engine_check"

void get_godot_version2(GDExtensionGodotVersion2 *r_version) {
    served("get_godot_version2");
    // The packed form below gives minor and patch one byte each, so both have to stay below 256.
    // For 4.5.1 it is 0x040501.
    constexpr uint32_t api_major = IRONQUAY_ENGINE_API_MAJOR;
    constexpr uint32_t api_minor = IRONQUAY_ENGINE_API_MINOR;
    constexpr uint32_t api_patch = IRONQUAY_ENGINE_API_PATCH;
    *r_version = GDExtensionGodotVersion2{
        api_major, api_minor, api_patch, (api_major << 16) | (api_minor << 8) | api_patch, "stable", "engine_check", "", 0,
        IQ_VERSION_TEXT(IRONQUAY_ENGINE_API_MAJOR, IRONQUAY_ENGINE_API_MINOR, IRONQUAY_ENGINE_API_PATCH)};
}

// The engine's debug allocator keeps a header in front of every block, and the binding's debug build writes
// its own bookkeeping into it; the pad stands for that header.
constexpr size_t kAllocationPad = 16;

// Hands out an address 16 bytes into the block, so a request for 100 bytes takes 116. mem_realloc
// and mem_free step back by the same pad and can take only pointers that came from here. The count
// rises only once the allocation has succeeded.
void *mem_alloc(size_t p_bytes) {
    served("mem_alloc");
    auto *block = static_cast<uint8_t *>(std::malloc(p_bytes + kAllocationPad));
    if (!block) return nullptr;
    ++g_engine.live_allocations;
    return block + kAllocationPad;
}

// Null acts as a plain allocation and is counted as one, under both labels. Resizing keeps one
// block one block, so the live count does not change; on failure the old block is still allocated
// and the count still holds.
void *mem_realloc(void *p_memory, size_t p_bytes) {
    served("mem_realloc");
    if (!p_memory) return mem_alloc(p_bytes);
    auto *block = static_cast<uint8_t *>(std::realloc(static_cast<uint8_t *>(p_memory) - kAllocationPad,
                                                      p_bytes + kAllocationPad));
    return block ? block + kAllocationPad : nullptr;
}

// A null pointer is counted as a call but not as a freed block. For others the pad is taken off
// again, since free needs the address that malloc gave.
void mem_free(void *p_memory) {
    served("mem_free");
    if (!p_memory) return;
    --g_engine.live_allocations;
    std::free(static_cast<uint8_t *>(p_memory) - kAllocationPad);
}

// ------------------------------------------------------------------------------------------ variants

void variant_new_nil(GDExtensionUninitializedVariantPtr r_dest) {
    served("variant_new_nil");
    // Built in place over raw memory, as in the other variant constructors. Whatever the bytes
    // held before is neither read nor released.
    new (r_dest) VariantValue{GDEXTENSION_VARIANT_TYPE_NIL, 0, nullptr, 0};
}

void variant_new_copy(GDExtensionUninitializedVariantPtr r_dest, GDExtensionConstVariantPtr p_src) {
    served("variant_new_copy");
    const VariantValue &src = variant_at(p_src);
    // The text is cloned, not shared, so the copy and its source can be destroyed in either order.
    new (r_dest) VariantValue{src.type, 0, src.text ? new std::string(*src.text) : nullptr, src.number};
}

// Leaves a nil variant with a null text behind, so destroying it once more deletes nothing.
void variant_destroy(GDExtensionVariantPtr p_self) {
    served("variant_destroy");
    VariantValue &v = variant_at(p_self);
    delete v.text;
    v = VariantValue{GDEXTENSION_VARIANT_TYPE_NIL, 0, nullptr, 0};
}

GDExtensionVariantType variant_get_type(GDExtensionConstVariantPtr p_self) {
    served("variant_get_type");
    return static_cast<GDExtensionVariantType>(variant_at(p_self).type);
}

void variant_from_string(GDExtensionUninitializedVariantPtr r_dest, GDExtensionTypePtr p_string) {
    served("variant from String");
    // Takes its own copy of the text; the String passed in still belongs to the caller and is
    // destroyed separately.
    new (r_dest) VariantValue{GDEXTENSION_VARIANT_TYPE_STRING, 0, new std::string(text_of(p_string)), 0};
}

void variant_from_bool(GDExtensionUninitializedVariantPtr r_dest, GDExtensionTypePtr p_bool) {
    served("variant from bool");
    new (r_dest) VariantValue{GDEXTENSION_VARIANT_TYPE_BOOL, 0, nullptr, *static_cast<GDExtensionBool *>(p_bool)};
}

void variant_from_int(GDExtensionUninitializedVariantPtr r_dest, GDExtensionTypePtr p_int) {
    served("variant from int");
    new (r_dest) VariantValue{GDEXTENSION_VARIANT_TYPE_INT, 0, nullptr, *static_cast<int64_t *>(p_int)};
}

// Writes a variant as its type number, a colon and its value, the form in which default arguments
// are recorded: the int 128 gives "2:128", the String "x" gives "4:x" and nil gives "0:". The text
// is tested first, because a String would otherwise show its unused number.
std::string describe(const VariantValue &p_value) {
    std::string out = std::to_string(p_value.type) + ":";
    if (p_value.text) return out + *p_value.text;
    if (p_value.type != GDEXTENSION_VARIANT_TYPE_NIL) out += std::to_string(p_value.number);
    return out;
}

// ------------------------------------------------------------------------------------------ strings and names

// String and StringName share the representation, so one constructor serves a copy and a conversion.
void text_construct_empty(GDExtensionUninitializedTypePtr p_base, const GDExtensionConstTypePtr *) {
    // An empty text is still a heap string, so the slot is not null and text_destroy counts it off
    // like any other.
    served("String/StringName constructor");
    put_text(p_base, "");
}
void text_construct_from(GDExtensionUninitializedTypePtr p_base, const GDExtensionConstTypePtr *p_args) {
    served("String/StringName constructor");
    put_text(p_base, text_of(p_args[0]));
}
// The slot is cleared after the delete, so a second destruction finds null and leaves the count
// alone.
void text_destroy(GDExtensionTypePtr p_base) {
    served("String/StringName destructor");
    if (text_slot(p_base)) --g_engine.live_texts;
    delete text_slot(p_base);
    text_slot(p_base) = nullptr;
}

// Keeps the low 32 bits, so the result lies between 0 and 4294967295. A String and a StringName
// with the same text hash alike, since only the text goes in.
void text_hash(GDExtensionTypePtr p_base, const GDExtensionConstTypePtr *, GDExtensionTypePtr r_return, int) {
    served("String/StringName hash");
    *static_cast<int64_t *>(r_return) = static_cast<int64_t>(std::hash<std::string>()(text_of(p_base)) & 0xFFFFFFFFu);
}
// Comparisons of two strings or two names (equality, and the order sets of names are kept in).
template <GDExtensionVariantOperator Op>
void text_compare(GDExtensionConstTypePtr p_left, GDExtensionConstTypePtr p_right, GDExtensionTypePtr r_result) {
    served("String/StringName comparison");
    // One three-way comparison serves all six operators. It goes byte by byte as unsigned values,
    // which for UTF-8 is also the order of the code points. For "a" and "b" it is negative, so
    // less, less-or-equal and not-equal hold.
    const int order = text_of(p_left).compare(text_of(p_right));
    bool result = false;
    switch (Op) {
        case GDEXTENSION_VARIANT_OP_EQUAL: result = order == 0; break;
        case GDEXTENSION_VARIANT_OP_NOT_EQUAL: result = order != 0; break;
        case GDEXTENSION_VARIANT_OP_LESS: result = order < 0; break;
        case GDEXTENSION_VARIANT_OP_LESS_EQUAL: result = order <= 0; break;
        case GDEXTENSION_VARIANT_OP_GREATER: result = order > 0; break;
        // Stands for greater-or-equal, the one other operator that
        // variant_get_ptr_operator_evaluator instantiates this template with.
        default: result = order >= 0; break;
    }
    *static_cast<GDExtensionBool *>(r_result) = result;
}

void string_new_with_latin1_chars(GDExtensionUninitializedStringPtr r_dest, const char *p_contents) {
    served("string_new_with_latin1_chars");
    put_text(r_dest, p_contents ? latin1_to_utf8(p_contents, std::strlen(p_contents)) : std::string());
}
void string_new_with_utf8_chars(GDExtensionUninitializedStringPtr r_dest, const char *p_contents) {
    served("string_new_with_utf8_chars");
    put_text(r_dest, p_contents ? p_contents : "");
}
void string_new_with_utf8_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char *p_contents,
                                        GDExtensionInt p_size) {
    served("string_new_with_utf8_chars_and_len");
    // A negative size means the text ends at its zero byte. Otherwise exactly that many bytes are
    // taken, including any zeros among them.
    put_text(r_dest, p_size < 0 ? std::string(p_contents) : std::string(p_contents, static_cast<size_t>(p_size)));
}
// Forwards to the function above, so its calls are counted under that one's label. The 0 it
// returns is the engine's OK.
GDExtensionInt string_new_with_utf8_chars_and_len2(GDExtensionUninitializedStringPtr r_dest, const char *p_contents,
                                                   GDExtensionInt p_size) {
    string_new_with_utf8_chars_and_len(r_dest, p_contents, p_size);
    return 0;
}
void string_new_with_utf32_chars(GDExtensionUninitializedStringPtr r_dest, const char32_t *p_contents) {
    served("string_new_with_utf32_chars");
    put_text(r_dest, utf32_to_utf8(p_contents, -1));
}
void string_new_with_utf32_chars_and_len(GDExtensionUninitializedStringPtr r_dest, const char32_t *p_contents,
                                         GDExtensionInt p_count) {
    served("string_new_with_utf32_chars_and_len");
    put_text(r_dest, utf32_to_utf8(p_contents, p_count));
}
// Returns the full length whatever was written, so a caller can pass null to learn the size and
// then call again with a buffer. A text of 10 bytes with room for 4 copies 4 and still returns 10.
// No zero byte is added at the end.
GDExtensionInt string_to_utf8_chars(GDExtensionConstStringPtr p_self, char *r_text, GDExtensionInt p_max_write_length) {
    served("string_to_utf8_chars");
    const std::string &text = text_of(p_self);
    if (r_text && p_max_write_length > 0)
        std::memcpy(r_text, text.data(), std::min(text.size(), static_cast<size_t>(p_max_write_length)));
    return static_cast<GDExtensionInt>(text.size());
}
// Names are not interned: each gets its own copy, whatever the flag says, and names are compared
// by their text and not by address.
void string_name_new_with_latin1_chars(GDExtensionUninitializedStringNamePtr r_dest, const char *p_contents,
                                       GDExtensionBool) {
    served("string_name_new_with_latin1_chars");
    put_text(r_dest, p_contents ? latin1_to_utf8(p_contents, std::strlen(p_contents)) : std::string());
}

// ------------------------------------------------------------------------------------------ byte arrays

// What the editor level does with the compiled class reference: a PackedByteArray of the deflated XML,
// resized, filled through its pointer, decompressed, then handed to the editor's help. The opaque object
// holds a pointer to the bytes.
using Bytes = std::vector<uint8_t>;
// Casts constness away because arguments and const lookups arrive as const pointers. It returns
// the slot itself, so constructors and the destructor can set it.
Bytes *&bytes_slot(const void *p_base) { return *static_cast<Bytes **>(const_cast<void *>(p_base)); }

void bytes_construct_empty(GDExtensionUninitializedTypePtr p_base, const GDExtensionConstTypePtr *) {
    served("PackedByteArray constructor");
    bytes_slot(p_base) = new Bytes();
    ++g_engine.live_byte_arrays;
}
void bytes_construct_copy(GDExtensionUninitializedTypePtr p_base, const GDExtensionConstTypePtr *p_args) {
    served("PackedByteArray constructor");
    // A full copy: later writes to one array do not show in the other.
    bytes_slot(p_base) = new Bytes(*bytes_slot(p_args[0]));
    ++g_engine.live_byte_arrays;
}
void bytes_destroy(GDExtensionTypePtr p_base) {
    served("PackedByteArray destructor");
    if (bytes_slot(p_base)) --g_engine.live_byte_arrays;
    delete bytes_slot(p_base);
    bytes_slot(p_base) = nullptr;
}
// A negative size is refused with 31 and leaves the array as it was. Growing keeps the old bytes
// and fills the rest with zeros.
void bytes_resize(GDExtensionTypePtr p_base, const GDExtensionConstTypePtr *p_args, GDExtensionTypePtr r_return, int) {
    served("PackedByteArray resize");
    const int64_t size = *static_cast<const int64_t *>(p_args[0]);
    bool ok = size >= 0;
    if (ok) bytes_slot(p_base)->resize(static_cast<size_t>(size));
    *static_cast<int64_t *>(r_return) = ok ? 0 : 31; // OK, ERR_INVALID_PARAMETER
}
// Only the engine's deflate mode (1), which is zlib's format.
void bytes_decompress(GDExtensionTypePtr p_base, const GDExtensionConstTypePtr *p_args, GDExtensionTypePtr r_return,
                      int) {
    served("PackedByteArray decompress");
    const int64_t size = *static_cast<const int64_t *>(p_args[0]);
    const int64_t mode = *static_cast<const int64_t *>(p_args[1]);
    const Bytes &in = *bytes_slot(p_base);
    // The result is written into an array that must already be constructed, since its slot is
    // followed here.
    Bytes &out = *bytes_slot(r_return);
    // Emptied before anything can fail, so a failed call leaves an empty result and a message.
    out.clear();
    // uncompress reads this as the room available and sets it to the bytes produced. The size
    // asked for is thus an upper limit: data that inflates to 600 bytes with 1000 asked for gives
    // 600, while data that needs more than the limit fails.
    uLongf length = size > 0 ? static_cast<uLongf>(size) : 0;
    Bytes buffer(length);
    if (mode != 1 || length == 0 ||
        uncompress(buffer.data(), &length, in.data(), static_cast<uLong>(in.size())) != Z_OK) {
        g_engine.messages.push_back("check: decompress of " + std::to_string(in.size()) + " bytes (mode " +
                                    std::to_string(mode) + ") failed");
        return;
    }
    buffer.resize(length);
    out = std::move(buffer);
}
// An index outside the array gives null. A pointer returned from here is good only until the array
// is resized or destroyed.
uint8_t *bytes_index(GDExtensionTypePtr p_self, GDExtensionInt p_index) {
    served("packed_byte_array_operator_index");
    Bytes &bytes = *bytes_slot(p_self);
    return p_index >= 0 && static_cast<size_t>(p_index) < bytes.size() ? bytes.data() + p_index : nullptr;
}
const uint8_t *bytes_index_const(GDExtensionConstTypePtr p_self, GDExtensionInt p_index) {
    served("packed_byte_array_operator_index_const");
    const Bytes &bytes = *bytes_slot(p_self);
    return p_index >= 0 && static_cast<size_t>(p_index) < bytes.size() ? bytes.data() + p_index : nullptr;
}

void editor_help_load_xml_from_utf8_chars_and_len(const char *p_data, GDExtensionInt p_size) {
    served("editor_help_load_xml_from_utf8_chars_and_len");
    // Appends, so the text of several calls adds up. Null data or a size of zero or less adds
    // nothing.
    g_engine.class_reference.append(p_data, p_data && p_size > 0 ? static_cast<size_t>(p_size) : 0);
}

// ------------------------------------------------------------------------------------------ lookups

std::string type_label(GDExtensionVariantType p_type) { return "type " + std::to_string(p_type); }
bool is_text(GDExtensionVariantType p_type) {
    return p_type == GDEXTENSION_VARIANT_TYPE_STRING || p_type == GDEXTENSION_VARIANT_TYPE_STRING_NAME;
}

// Looking up an unserved type still succeeds and gives a named stub; the process ends only if that
// stub is called. The other lookups below work the same way.
GDExtensionVariantFromTypeConstructorFunc get_variant_from_type_constructor(GDExtensionVariantType p_type) {
    switch (p_type) {
        case GDEXTENSION_VARIANT_TYPE_STRING: return variant_from_string;
        case GDEXTENSION_VARIANT_TYPE_BOOL: return variant_from_bool;
        case GDEXTENSION_VARIANT_TYPE_INT: return variant_from_int;
        default: return stub_as<GDExtensionVariantFromTypeConstructorFunc>("variant from " + type_label(p_type));
    }
}

GDExtensionTypeFromVariantConstructorFunc get_variant_to_type_constructor(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionTypeFromVariantConstructorFunc>("variant to " + type_label(p_type));
}

GDExtensionPtrConstructor variant_get_ptr_constructor(GDExtensionVariantType p_type, int32_t p_constructor) {
    // String: empty, copy, from StringName; StringName: empty, copy, from String.
    if (is_text(p_type) && p_constructor == 0) return text_construct_empty;
    if (is_text(p_type) && (p_constructor == 1 || p_constructor == 2)) return text_construct_from;
    if (p_type == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY && p_constructor == 0) return bytes_construct_empty;
    if (p_type == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY && p_constructor == 1) return bytes_construct_copy;
    return stub_as<GDExtensionPtrConstructor>("constructor " + std::to_string(p_constructor) + " of " +
                                              type_label(p_type));
}

GDExtensionPtrDestructor variant_get_ptr_destructor(GDExtensionVariantType p_type) {
    if (is_text(p_type)) return text_destroy;
    if (p_type == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY) return bytes_destroy;
    return stub_as<GDExtensionPtrDestructor>("destructor of " + type_label(p_type));
}

// Methods are matched by type and name alone; the hash that the binding passes along is ignored.
GDExtensionPtrBuiltInMethod variant_get_ptr_builtin_method(GDExtensionVariantType p_type,
                                                            GDExtensionConstStringNamePtr p_method, GDExtensionInt) {
    const std::string &name = text_of(p_method);
    if (is_text(p_type) && name == "hash") return text_hash;
    if (p_type == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY && name == "resize") return bytes_resize;
    if (p_type == GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY && name == "decompress") return bytes_decompress;
    return stub_as<GDExtensionPtrBuiltInMethod>("method " + name + " of " + type_label(p_type));
}

// The operator is picked here, at lookup, because the returned function receives only the operands
// and the result. Both sides must be the same text type: String against StringName goes to a stub.
GDExtensionPtrOperatorEvaluator variant_get_ptr_operator_evaluator(GDExtensionVariantOperator p_operator,
                                                                    GDExtensionVariantType p_a,
                                                                    GDExtensionVariantType p_b) {
    if (p_a == p_b && is_text(p_a)) {
        switch (p_operator) {
            case GDEXTENSION_VARIANT_OP_EQUAL: return text_compare<GDEXTENSION_VARIANT_OP_EQUAL>;
            case GDEXTENSION_VARIANT_OP_NOT_EQUAL: return text_compare<GDEXTENSION_VARIANT_OP_NOT_EQUAL>;
            case GDEXTENSION_VARIANT_OP_LESS: return text_compare<GDEXTENSION_VARIANT_OP_LESS>;
            case GDEXTENSION_VARIANT_OP_LESS_EQUAL: return text_compare<GDEXTENSION_VARIANT_OP_LESS_EQUAL>;
            case GDEXTENSION_VARIANT_OP_GREATER: return text_compare<GDEXTENSION_VARIANT_OP_GREATER>;
            case GDEXTENSION_VARIANT_OP_GREATER_EQUAL: return text_compare<GDEXTENSION_VARIANT_OP_GREATER_EQUAL>;
            default: break;
        }
    }
    return stub_as<GDExtensionPtrOperatorEvaluator>("operator " + std::to_string(p_operator) + " of " +
                                                    type_label(p_a) + " and " + type_label(p_b));
}

// Lookups whose results the binding stores at start-up but never calls while registering.
GDExtensionPtrIndexedSetter variant_get_ptr_indexed_setter(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionPtrIndexedSetter>("indexed setter of " + type_label(p_type));
}
GDExtensionPtrIndexedGetter variant_get_ptr_indexed_getter(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionPtrIndexedGetter>("indexed getter of " + type_label(p_type));
}
GDExtensionPtrKeyedSetter variant_get_ptr_keyed_setter(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionPtrKeyedSetter>("keyed setter of " + type_label(p_type));
}
GDExtensionPtrKeyedGetter variant_get_ptr_keyed_getter(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionPtrKeyedGetter>("keyed getter of " + type_label(p_type));
}
GDExtensionPtrKeyedChecker variant_get_ptr_keyed_checker(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionPtrKeyedChecker>("keyed checker of " + type_label(p_type));
}
GDExtensionVariantGetInternalPtrFunc variant_get_ptr_internal_getter(GDExtensionVariantType p_type) {
    return stub_as<GDExtensionVariantGetInternalPtrFunc>("internal pointer getter of " + type_label(p_type));
}

// ------------------------------------------------------------------------------------------ class db

void check_library(GDExtensionClassLibraryPtr p_library, const char *p_call) {
    // Comparing addresses is enough, as library_token() gives the same one each time. A mismatch
    // is noted as a message and the caller carries on, so the registration is still recorded.
    if (p_library != library_token())
        g_engine.messages.push_back(std::string("check: ") + p_call + " was given another library token");
}

// Copies each text out, so the record does not depend on the binding's structures after the call.
// The name, class name and hint string pointers must not be null.
PropertyRecord property_of(const GDExtensionPropertyInfo &p_info) {
    PropertyRecord out;
    out.type = p_info.type;
    out.name = text_of(p_info.name);
    out.class_name = text_of(p_info.class_name);
    out.hint = p_info.hint;
    out.hint_string = text_of(p_info.hint_string);
    return out;
}

void classdb_register_extension_class5(GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name,
                                       GDExtensionConstStringNamePtr p_parent_class_name,
                                       const GDExtensionClassCreationInfo5 *p_info) {
    served("classdb_register_extension_class5");
    check_library(p_library, "classdb_register_extension_class5");
    ClassRecord record;
    record.name = text_of(p_class_name);
    record.parent = text_of(p_parent_class_name);
    // Set by initialize() around the library's callback; a class registered outside it would be
    // recorded at level -1.
    record.level = g_engine.current_level;
    record.is_virtual = p_info->is_virtual;
    record.is_abstract = p_info->is_abstract;
    record.is_exposed = p_info->is_exposed;
    record.is_runtime = p_info->is_runtime;
    // Only whether the function was given is kept; this host never calls it to make an instance.
    record.can_create = p_info->create_instance_func != nullptr;
    record.can_free = p_info->free_instance_func != nullptr;
    // Written before the record is moved from, while its name is still intact. An entry looks like
    // "2 register Probe" for a class registered at the scene level.
    g_engine.events.push_back(std::to_string(g_engine.current_level) + " register " + record.name);
    g_engine.classes.push_back(std::move(record));
}

void classdb_register_extension_class_method(GDExtensionClassLibraryPtr p_library,
                                             GDExtensionConstStringNamePtr p_class_name,
                                             const GDExtensionClassMethodInfo *p_method) {
    served("classdb_register_extension_class_method");
    check_library(p_library, "classdb_register_extension_class_method");
    const std::string class_name = text_of(p_class_name);
    ClassRecord *owner = nullptr;
    // The class must have been registered before its methods. The search does not stop at a match,
    // so with two records of one name the later one gets the method.
    for (ClassRecord &c : g_engine.classes)
        if (c.name == class_name) owner = &c;
    if (!owner) {
        g_engine.messages.push_back("check: a method was registered for the unknown class " + class_name);
        return;
    }
    MethodRecord method;
    method.name = text_of(p_method->name);
    method.flags = p_method->method_flags;
    method.has_return = p_method->has_return_value;
    // The return value's description is read only when the method says it has one.
    if (method.has_return) {
        method.result = property_of(*p_method->return_value_info);
        method.result_metadata = p_method->return_value_metadata;
    }
    // The two lists grow together, so args[i] and arg_metadata[i] describe the same argument.
    for (uint32_t i = 0; i < p_method->argument_count; ++i) {
        method.args.push_back(property_of(p_method->arguments_info[i]));
        method.arg_metadata.push_back(p_method->arguments_metadata[i]);
    }
    // Defaults belong to the last arguments: with three arguments and one default, the single
    // entry is for the third. They are kept as text, since the variants stay the binding's own.
    for (uint32_t i = 0; i < p_method->default_argument_count; ++i)
        method.default_strings.push_back(describe(variant_at(p_method->default_arguments[i])));
    // True only if the method can be called both ways, with variants and with raw pointers.
    method.callable = p_method->call_func && p_method->ptrcall_func;
    owner->methods.push_back(std::move(method));
}

void classdb_unregister_extension_class(GDExtensionClassLibraryPtr p_library, GDExtensionConstStringNamePtr p_class_name) {
    served("classdb_unregister_extension_class");
    check_library(p_library, "classdb_unregister_extension_class");
    const std::string name = text_of(p_class_name);
    // The event is recorded before the search, so the order of events also shows an attempt to
    // unregister an unknown class.
    g_engine.events.push_back(std::to_string(g_engine.current_level) + " unregister " + name);
    for (auto it = g_engine.classes.begin(); it != g_engine.classes.end(); ++it) {
        if (it->name == name) {
            // Takes the class's recorded methods with it. The return has to follow at once,
            // because erasing makes the iterator invalid.
            g_engine.classes.erase(it);
            return;
        }
    }
    g_engine.messages.push_back("check: the unknown class " + name + " was unregistered");
}

void editor_register_get_classes_used_callback(GDExtensionClassLibraryPtr p_library,
                                               GDExtensionEditorGetClassesUsedCallback) {
    served("editor_register_get_classes_used_callback");
    check_library(p_library, "editor_register_get_classes_used_callback");
    // Only the fact and the level of the registration are kept; the callback itself is neither
    // stored nor called.
    g_engine.events.push_back(std::to_string(g_engine.current_level) + " classes-used callback");
}

} // namespace

Engine &engine() { return g_engine; }

// Assigns over the same object, so references from engine() stay valid and see the fresh record.
// The stub labels are kept. Values still alive at this point would later be taken off counts that
// never included them, so the library's values should be gone first.
void reset() { g_engine = Engine(); }

// Only the address matters: it is the same for the whole process and belongs to no other object.
// The number stored there is not used.
GDExtensionClassLibraryPtr library_token() {
    static int token = 0;
    return &token;
}

// The entry point the library is given for finding interface functions. The map is built once, on
// the first call, and its keys are the names that the library asks for.
GDExtensionInterfaceFunctionPtr get_proc_address(const char *p_name) {
    static const std::map<std::string, GDExtensionInterfaceFunctionPtr> functions = {
        {"print_error", entry(print_error)},
        {"print_error_with_message", entry(print_error_with_message)},
        {"print_warning", entry(print_warning)},
        {"print_warning_with_message", entry(print_warning_with_message)},
        {"get_godot_version2", entry(get_godot_version2)},
        {"mem_alloc", entry(mem_alloc)},
        {"mem_realloc", entry(mem_realloc)},
        {"mem_free", entry(mem_free)},
        {"variant_new_nil", entry(variant_new_nil)},
        {"variant_new_copy", entry(variant_new_copy)},
        {"variant_destroy", entry(variant_destroy)},
        {"variant_get_type", entry(variant_get_type)},
        {"get_variant_from_type_constructor", entry(get_variant_from_type_constructor)},
        {"get_variant_to_type_constructor", entry(get_variant_to_type_constructor)},
        {"variant_get_ptr_constructor", entry(variant_get_ptr_constructor)},
        {"variant_get_ptr_destructor", entry(variant_get_ptr_destructor)},
        {"variant_get_ptr_builtin_method", entry(variant_get_ptr_builtin_method)},
        {"variant_get_ptr_operator_evaluator", entry(variant_get_ptr_operator_evaluator)},
        {"variant_get_ptr_indexed_setter", entry(variant_get_ptr_indexed_setter)},
        {"variant_get_ptr_indexed_getter", entry(variant_get_ptr_indexed_getter)},
        {"variant_get_ptr_keyed_setter", entry(variant_get_ptr_keyed_setter)},
        {"variant_get_ptr_keyed_getter", entry(variant_get_ptr_keyed_getter)},
        {"variant_get_ptr_keyed_checker", entry(variant_get_ptr_keyed_checker)},
        {"variant_get_ptr_internal_getter", entry(variant_get_ptr_internal_getter)},
        {"string_new_with_latin1_chars", entry(string_new_with_latin1_chars)},
        {"string_new_with_utf8_chars", entry(string_new_with_utf8_chars)},
        {"string_new_with_utf8_chars_and_len", entry(string_new_with_utf8_chars_and_len)},
        {"string_new_with_utf8_chars_and_len2", entry(string_new_with_utf8_chars_and_len2)},
        {"string_new_with_utf32_chars", entry(string_new_with_utf32_chars)},
        {"string_new_with_utf32_chars_and_len", entry(string_new_with_utf32_chars_and_len)},
        {"string_to_utf8_chars", entry(string_to_utf8_chars)},
        {"string_name_new_with_latin1_chars", entry(string_name_new_with_latin1_chars)},
        {"classdb_register_extension_class5", entry(classdb_register_extension_class5)},
        {"classdb_register_extension_class_method", entry(classdb_register_extension_class_method)},
        {"classdb_unregister_extension_class", entry(classdb_unregister_extension_class)},
        {"editor_register_get_classes_used_callback", entry(editor_register_get_classes_used_callback)},
        {"packed_byte_array_operator_index", entry(bytes_index)},
        {"packed_byte_array_operator_index_const", entry(bytes_index_const)},
        {"editor_help_load_xml_from_utf8_chars_and_len", entry(editor_help_load_xml_from_utf8_chars_and_len)},
    };
    // An unknown name gets a named stub instead of null, so the library can load while holding
    // functions it never calls. The request is recorded in stubs_handed.
    const auto found = functions.find(p_name);
    return found != functions.end() ? found->second : stub_for(p_name);
}

// The level is set before the callback because the registrations made inside it read it, and goes
// back to -1 afterwards to mark that no level is running.
void initialize(const GDExtensionInitialization &p_init, GDExtensionInitializationLevel p_level) {
    g_engine.current_level = p_level;
    p_init.initialize(p_init.userdata, p_level);
    g_engine.current_level = -1;
}

// Sets the level in the same way, so the unregister events made inside the callback carry the
// level being taken down.
void deinitialize(const GDExtensionInitialization &p_init, GDExtensionInitializationLevel p_level) {
    g_engine.current_level = p_level;
    p_init.deinitialize(p_init.userdata, p_level);
    g_engine.current_level = -1;
}

} // namespace ironquay::engine_check
