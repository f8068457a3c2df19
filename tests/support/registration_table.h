/*
 * The rows are nested aggregates: a class holds its methods, a method holds its arguments and
 * result, and both of those name their type through one of the shared constants. Braces fill the
 * members by position, so reordering or inserting a struct member changes what the existing rows
 * mean. Order within the vectors is data too, since it carries the registration and binding order.
 * One accessor function builds the whole table and hands out the same read-only object on each
 * call.
 */
#pragma once
// The script interface of the extension: the seven classes in registration order, each with its bound
// methods in binding order. The host build's registration test and the engine build's check of the real
// library both compare what was registered with this one table. Plain data: it names no engine header.
#include <string>
#include <vector>

namespace ironquay::testing {

// Engine value types by their number in the engine's Variant::Type, which the extension interface shares.
enum class ValueType : int {
    // Also stands for "returns nothing", as in the result of close.
    Nil = 0,
    Bool = 1,
    Int = 2,
    // The values are spelled out because the list has gaps; left to count on from Int, String
    // would become 3.
    String = 4,
    Object = 24,
    Dictionary = 27,
    Array = 28,
    PackedByteArray = 29,
    PackedStringArray = 34,
};

// The type number alone does not settle a match: an Int also needs its width and an Object its
// class, so each of those types has one extra member here.
struct TypeRef {
    ValueType type;
    bool int32;             // an Int declared 32-bit in the binding's metadata
    // A plain C string, so compare its characters; == on two of these compares addresses.
    const char *class_name; // the class of an Object, "" otherwise
};

// Being inline, these constants have one definition however many sources include the header. Their
// initialisers are constant expressions, so they are ready before any dynamic initialisation that
// might build the table.
inline const TypeRef kNothing{ValueType::Nil, false, ""};
inline const TypeRef kBool{ValueType::Bool, false, ""};
// Every integer in the table uses this constant; a 64-bit one would need another with int32 false.
inline const TypeRef kInt32{ValueType::Int, true, ""};
inline const TypeRef kString{ValueType::String, false, ""};
inline const TypeRef kImage{ValueType::Object, false, "Image"};
inline const TypeRef kDictionary{ValueType::Dictionary, false, ""};
inline const TypeRef kArray{ValueType::Array, false, ""};
inline const TypeRef kBytes{ValueType::PackedByteArray, false, ""};
inline const TypeRef kStrings{ValueType::PackedStringArray, false, ""};

struct Argument {
    const char *name;
    TypeRef type;
};

struct BoundMethod {
    const char *name;
    // In call order; empty for a method that takes none, such as close.
    std::vector<Argument> args;
    TypeRef result;
    bool is_const;
    // Entry i belongs to args[args.size() - string_defaults.size() + i]. For load_m2_from_bytes,
    // with three arguments and one default, that is args[3 - 1 + 0] = args[2], model_path. An
    // empty list means no defaults.
    std::vector<std::string> string_defaults; // String defaults of the last arguments, in order
};

struct RegisteredClass {
    const char *name;
    const char *parent;
    std::vector<BoundMethod> methods;
};

// The local static is built on the first call, with thread-safe initialisation, and because the
// function is inline all sources share that one table.
inline const std::vector<RegisteredClass> &registration_table() {
    static const std::vector<RegisteredClass> table = {
        {"MPQManager",
         "RefCounted",
         {
             {"open_client", {{"base_path", kString}, {"locale", kString}}, kInt32, false, {}},
             {"open_archive", {{"path", kString}, {"priority", kInt32}}, kBool, false, {}},
             {"close", {}, kNothing, false, {}},
             {"has_file", {{"internal_path", kString}}, kBool, true, {}},
             {"read_file", {{"internal_path", kString}}, kBytes, true, {}},
             {"extract_file", {{"internal_path", kString}, {"output_path", kString}}, kBool, true, {}},
             {"extract_files", {{"filter", kString}, {"output_dir", kString}}, kInt32, true, {}},
             {"list_files", {{"filter", kString}}, kStrings, true, {"*"}},
             {"get_archive_count", {}, kInt32, true, {}},
             {"get_archive_info", {}, kArray, true, {}},
         }},
        {"WMOLoader",
         "RefCounted",
         {
             {"load_wmo", {{"path", kString}}, kDictionary, false, {}},
             {"load_root", {{"path", kString}}, kDictionary, false, {}},
             {"load_group", {{"path", kString}}, kDictionary, false, {}},
             {"load_wmo_from_bytes", {{"root_bytes", kBytes}, {"group_bytes_array", kArray}}, kDictionary, false, {}},
             {"get_group_surfaces", {{"object", kDictionary}, {"group", kInt32}}, kArray, false, {}},
             {"get_group_liquid_surface", {{"object", kDictionary}, {"group", kInt32}}, kDictionary, false, {}},
         }},
        {"ADTLoader",
         "RefCounted",
         {
             {"load_adt", {{"path", kString}}, kDictionary, false, {}},
             {"load_adt_from_bytes", {{"bytes", kBytes}}, kDictionary, false, {}},
             {"load_ground_from_bytes", {{"bytes", kBytes}}, kDictionary, false, {}},
             {"get_ground_mesh_arrays", {{"tile", kDictionary}}, kArray, false, {}},
             {"get_chunk_mesh_arrays", {{"chunk", kDictionary}}, kArray, false, {}},
             {"get_liquid_surfaces", {{"tile", kDictionary}}, kArray, false, {}},
         }},
        {"ADTBaker",
         "RefCounted",
         {
             {"bake_tile_albedo",
              {{"data", kDictionary}, {"image_cache", kDictionary}, {"extracted_dir", kString}, {"texture_size", kInt32}},
              kImage,
              false,
              {}},
             {"get_splat_maps", {{"data", kDictionary}}, kDictionary, false, {}},
         }},
        {"BLPLoader",
         "RefCounted",
         {
             {"load_image", {{"path", kString}}, kImage, false, {}},
             {"load_image_from_bytes", {{"bytes", kBytes}}, kImage, false, {}},
             {"load_compressed_image", {{"path", kString}}, kImage, false, {}},
             {"load_compressed_image_from_bytes", {{"bytes", kBytes}}, kImage, false, {}},
         }},
        {"M2Loader",
         "RefCounted",
         {
             {"load_m2", {{"path", kString}}, kDictionary, false, {}},
             {"load_m2_animated", {{"path", kString}}, kDictionary, false, {}},
             {"load_m2_from_bytes", {{"model_bytes", kBytes}, {"skin_bytes", kBytes}, {"model_path", kString}},
              kDictionary, false, {""}},
             {"load_m2_animated_from_bytes",
              {{"model_bytes", kBytes}, {"skin_bytes", kBytes}, {"model_path", kString}}, kDictionary, false, {""}},
             {"get_batch_surfaces", {{"model", kDictionary}}, kArray, false, {}},
             {"get_batch_mesh_arrays", {{"model", kDictionary}, {"batch", kInt32}}, kArray, false, {}},
         }},
        {"WDTLoader",
         "RefCounted",
         {
             {"load_wdt", {{"path", kString}}, kDictionary, false, {}},
             {"load_wdt_from_bytes", {{"bytes", kBytes}}, kDictionary, false, {}},
         }},
    };
    // Returned by reference, so callers can keep pointers into the rows until static objects are
    // destroyed at exit.
    return table;
}

} // namespace ironquay::testing
