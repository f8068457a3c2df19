// Probes of the engine API's overload sets. Each case below is compiled on its own, through the library's
// seam header, against whichever engine headers the build uses: the binding's in the engine build, the
// stand-in's in the host build. Both builds must reach the verdict written beside the case, so a construct
// the binding rejects is rejected by the host build too. The cases are the traps the library has met or
// could meet: const-ness, literals that convert two ways, conversions the binding does not have.
#include "common/engine.h"

#include <cstdint>
#include <type_traits>
#include <utility>

using namespace godot;

namespace {

// The one of long and long long that is not int64_t: long long where long is 64 bits (Linux), long where it is
// 32 bits (Windows). The engine's integer conversions are the fixed-width types, so neither build has one for it.
using OtherLong = std::conditional_t<std::is_same_v<int64_t, long>, long long, long>;

class Probe : public RefCounted {
    GDCLASS(Probe, RefCounted)

protected:
    static void _bind_methods() {}

public:
    int32_t twice(int32_t p_value) const { return p_value * 2; }
    void rename(String &p_name) { p_name = String("x"); }
};

#ifdef PROBE_const_string_plus_literal // rejects: ambiguous overload for .*operator\+
String probe(const String &p_base) { return p_base + "/Data/"; }
#endif

#ifdef PROBE_const_string_plus_string // compiles
String probe(const String &p_base) { return p_base + String("/Data/"); }
#endif

#ifdef PROBE_string_plus_literal // compiles
String probe(String p_base) { return p_base + "/Data/"; }
#endif

#ifdef PROBE_literal_plus_string // compiles
String probe(const String &p_base) { return "MPQManager: " + p_base; }
#endif

#ifdef PROBE_string_name_equals_literal // rejects: ambiguous overload for .*operator==
bool probe(const StringName &p_name) { return p_name == "list_files"; }
#endif

#ifdef PROBE_string_name_plus_literal // rejects: ambiguous overload for .*operator\+
String probe(const StringName &p_name) { return p_name + "()"; }
#endif

#ifdef PROBE_string_equals_vector // rejects: ambiguous overload for .*operator==
bool probe(const String &p_text) { return p_text == Vector3(1, 2, 3); }
#endif

#ifdef PROBE_vector_to_string // compiles
String probe() { return Vector3(1, 2, 3); }
#endif

#ifdef PROBE_string_from_variant // compiles
String probe(const Variant &p_value) { return String(p_value); }
#endif

#ifdef PROBE_other_long_from_variant // rejects: is ambiguous
OtherLong probe(const Variant &p_value) { return p_value; }
#endif

#ifdef PROBE_variant_from_other_long // rejects: is ambiguous
Variant probe(OtherLong p_value) { return p_value; }
#endif

#ifdef PROBE_variant_from_char // compiles
Variant probe(char p_value) { return p_value; }
#endif

#ifdef PROBE_variant_from_size_t // compiles
Variant probe(size_t p_value) { return p_value; }
#endif

#ifdef PROBE_packed_duplicate_on_const // rejects: discards qualifiers
PackedByteArray probe(const PackedByteArray &p_bytes) { return p_bytes.duplicate(); }
#endif

#ifdef PROBE_packed_duplicate // compiles
PackedByteArray probe(PackedByteArray p_bytes) { return p_bytes.duplicate(); }
#endif

#ifdef PROBE_packed_range_for_writes // compiles
void probe(PackedByteArray &p_bytes) {
    for (uint8_t &b : p_bytes) b = 0;
}
#endif

#ifdef PROBE_dictionary_get_one_argument // rejects: no matching function for call to .*get
Variant probe(const Dictionary &p_data) { return p_data.get("chunks"); }
#endif

#ifdef PROBE_ref_in_condition // rejects: could not convert
bool probe(const Ref<Image> &p_image) { return p_image ? true : false; }
#endif

#ifdef PROBE_ref_star_is_pointer // rejects: request for member .*get_width
int32_t probe(const Ref<Image> &p_image) { return (*p_image).get_width(); }
#endif

#ifdef PROBE_ref_assignment_gives_nothing // rejects: no match for .*operator=.* and .*void
void probe(Ref<Image> &p_a, Ref<Image> &p_b, const Ref<Image> &p_c) { p_a = p_b = p_c; }
#endif

#ifdef PROBE_ref_from_duplicate // compiles
Ref<Image> probe(const Ref<Image> &p_image) { return p_image->duplicate(); }
#endif

#ifdef PROBE_raw_pointer_from_create // rejects: cannot convert .*Ref<godot::Image>.* to .*Image\*
Image *probe(const PackedByteArray &p_data) { return Image::create_from_data(1, 1, false, Image::FORMAT_L8, p_data); }
#endif

#ifdef PROBE_compressed_image_with_mipmaps // compiles
// The block copy's image: a DXT format with mipmaps, and the level queries as the binding declares them.
static_assert(std::is_same_v<decltype(std::declval<const Image &>().get_mipmap_offset(int32_t(1))), int64_t>);
static_assert(std::is_same_v<decltype(std::declval<const Image &>().get_mipmap_count()), int32_t>);
static_assert(std::is_same_v<decltype(std::declval<const Image &>().get_data_size()), int64_t>);
static_assert(std::is_same_v<decltype(std::declval<const Image &>().is_compressed()), bool>);
Ref<Image> probe(const PackedByteArray &p_blocks) {
    return Image::create_from_data(4, 4, true, Image::FORMAT_DXT5, p_blocks);
}
#endif

#ifdef PROBE_print_without_arguments // rejects: no matching function for call to .*print
void probe() { UtilityFunctions::print(); }
#endif

#ifdef PROBE_array_make // compiles
Array probe() { return Array::make(1, "a", Vector2(1, 2)); }
#endif

#ifdef PROBE_bind_with_d_method // compiles
void probe() { ClassDB::bind_method(D_METHOD("twice", "value"), &Probe::twice, DEFVAL(2)); }
#endif

#ifdef PROBE_bind_with_bare_name // rejects: cannot convert .*const char\*.* to .*MethodDefinition
void probe() { ClassDB::bind_method("twice", &Probe::twice); }
#endif

#ifdef PROBE_bind_reference_argument // rejects: incomplete type .*String&
void probe() { ClassDB::bind_method(D_METHOD("rename", "name"), &Probe::rename); }
#endif

#ifdef PROBE_register_without_bind_methods // rejects: Class must declare 'static void _bind_methods'
class Bare : public RefCounted {
    GDCLASS(Bare, RefCounted)
};
void probe() { ClassDB::register_class<Bare>(); }
#endif

#ifdef PROBE_copy_assign_registered_class // rejects: operator=.* is private within this context
void probe(Probe &p_a, const Probe &p_b) { p_a = p_b; }
#endif

#ifdef PROBE_stand_in_internals // rejects: (has no member named .*view|view\(\) const.* is private)
size_t probe(const String &p_text) { return p_text.view().size(); }
#endif

} // namespace
