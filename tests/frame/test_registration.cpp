// The extension frame: entry point, initialisation levels and the registered class table.
#include "common/engine.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

// Checks the extension's registration against a table written out in this file: class names,
// methods, argument names, result types and constness, all in registration order. Rules that hold
// across the table, such as the common parent class and the 32-bit integers, are asserted in the
// comparing loop instead of being stored in each row. The other tests load at the editor level,
// unload, load again and call methods through the host. Every test starts unloaded and with an
// empty message log.
extern "C" GDExtensionBool ironquay_init(GDExtensionInterfaceGetProcAddress, GDExtensionClassLibraryPtr,
                                         GDExtensionInitialization *);

using namespace godot;

namespace {

// Argument types are not part of a row: the test compares the names and only the number of types.
// A new argument type therefore has to be asserted by hand, as the 32-bit checks after the loop
// do.
struct ExpectedMethod {
    const char *name;
    std::vector<std::string> args;
    Variant::Type result;
    bool is_const;
};

struct ExpectedClass {
    const char *name;
    std::vector<ExpectedMethod> methods;
};

const Variant::Type kInt = Variant::INT, kBool = Variant::BOOL, kNil = Variant::NIL, kDict = Variant::DICTIONARY,
                    kArray = Variant::ARRAY, kBytes = Variant::PACKED_BYTE_ARRAY, kObject = Variant::OBJECT,
                    kStrings = Variant::PACKED_STRING_ARRAY;

// Order matters twice: the loop pairs row c with the class registered at c, and the checks after
// it reach methods by fixed position. Moving or inserting a row means adjusting those positions
// too.
const std::vector<ExpectedClass> kTable = {
    {"MPQManager",
     {{"open_client", {"base_path", "locale"}, kInt, false},
      {"open_archive", {"path", "priority"}, kBool, false},
      {"close", {}, kNil, false},
      {"has_file", {"internal_path"}, kBool, true},
      {"read_file", {"internal_path"}, kBytes, true},
      {"extract_file", {"internal_path", "output_path"}, kBool, true},
      {"extract_files", {"filter", "output_dir"}, kInt, true},
      {"list_files", {"filter"}, kStrings, true},
      {"get_archive_count", {}, kInt, true},
      {"get_archive_info", {}, kArray, true}}},
    {"WMOLoader",
     {{"load_wmo", {"path"}, kDict, false},
      {"load_root", {"path"}, kDict, false},
      {"load_group", {"path"}, kDict, false},
      {"load_wmo_from_bytes", {"root_bytes", "group_bytes_array"}, kDict, false}}},
    {"ADTLoader", {{"load_adt", {"path"}, kDict, false}, {"load_adt_from_bytes", {"bytes"}, kDict, false}}},
    {"ADTBaker",
     {{"bake_tile_albedo", {"data", "image_cache", "extracted_dir", "texture_size"}, kObject, false}}},
    {"BLPLoader",
     {{"load_image", {"path"}, kObject, false}, {"load_image_from_bytes", {"bytes"}, kObject, false}}},
    {"M2Loader", {{"load_m2", {"path"}, kDict, false}, {"load_m2_animated", {"path"}, kDict, false}}},
    {"WDTLoader", {{"load_wdt", {"path"}, kDict, false}, {"load_wdt_from_bytes", {"bytes"}, kDict, false}}},
};

// Unloading on both sides keeps the tests independent, whichever runs first and however the one
// before it ended.
class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        host::unload_extension();
        host::clear_messages();
    }
    void TearDown() override { host::unload_extension(); }
};

TEST_F(Registration, EntryPointAsksForSceneLevelAndRegistersTheTableInOrder) {
    GDExtensionInitialization init{};
    ASSERT_TRUE(ironquay_init(nullptr, nullptr, &init));
    EXPECT_EQ(init.minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);

    ASSERT_TRUE(host::load_extension(ironquay_init));
    const std::vector<host::ClassInfo> classes = host::registered_classes();
    // Fatal, because the loop indexes the recorded classes by the table's positions.
    ASSERT_EQ(classes.size(), kTable.size());
    for (size_t c = 0; c < kTable.size(); ++c) {
        SCOPED_TRACE(kTable[c].name);
        EXPECT_EQ(classes[c].name, kTable[c].name);
        EXPECT_EQ(classes[c].parent, "RefCounted");
        ASSERT_EQ(classes[c].methods.size(), kTable[c].methods.size());
        for (size_t m = 0; m < kTable[c].methods.size(); ++m) {
            const host::MethodInfo &got = classes[c].methods[m];
            const ExpectedMethod &want = kTable[c].methods[m];
            SCOPED_TRACE(want.name);
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.arg_names, want.args);
            EXPECT_EQ(got.arg_types.size(), want.args.size());
            EXPECT_EQ(got.return_type, want.result);
            EXPECT_EQ(got.is_const, want.is_const);
            // Object results carry a class name as well; here each of them must be Image. A method
            // returning another class would need a column of its own in the table.
            if (want.result == kObject) {
                EXPECT_EQ(got.return_class, "Image");
            }
            if (want.result == kInt) {
                EXPECT_TRUE(got.return_is_int32);
            }
            // The name is a C string, so it is wrapped in std::string to compare characters; a
            // bare == would compare pointers. The list_files method alone may have a default, and
            // any other method with one fails the count below.
            const bool has_default = std::string(want.name) == "list_files";
            ASSERT_EQ(got.default_values.size(), has_default ? 1u : 0u);
            if (has_default) {
                EXPECT_EQ(got.default_values[0], Variant("*"));
            }
        }
    }
    // Integer arguments are declared 32-bit.
    EXPECT_TRUE(classes[0].methods[1].arg_is_int32[1]);     // open_archive priority
    // Position 3 is ADTBaker, the fourth row, and texture_size is the fourth argument of its only
    // method.
    EXPECT_TRUE(classes[3].methods[0].arg_is_int32[3]);     // bake_tile_albedo texture_size
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(Registration, EditorLevelAddsNothingAndUnloadingRemovesTheClasses) {
    ASSERT_TRUE(host::load_extension(ironquay_init, GDEXTENSION_INITIALIZATION_EDITOR));
    // Loading up to the editor level must give the same number of classes as the default load, no
    // more.
    EXPECT_EQ(host::registered_classes().size(), kTable.size());
    host::unload_extension();
    // Checked between the two loads: classes left behind here could otherwise pass for the second
    // load's registration.
    EXPECT_TRUE(host::registered_classes().empty());
    // Loading again registers the same table afresh.
    ASSERT_TRUE(host::load_extension(ironquay_init));
    EXPECT_EQ(host::registered_classes().size(), kTable.size());
}

TEST_F(Registration, CallsCheckArityAndFillTheListFilesDefault) {
    ASSERT_TRUE(host::load_extension(ironquay_init));
    Ref<RefCounted> manager = host::instantiate("MPQManager");
    ASSERT_TRUE(manager.is_valid());
    // With no arguments the call succeeds only if the host fills in the filter from the registered
    // default.
    host::CallResult none = host::call_method(manager.ptr(), "list_files", {});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(PackedStringArray(none.value).size(), 0); // nothing open: empty, and the default was accepted
    EXPECT_FALSE(host::call_method(manager.ptr(), "list_files", {"*", "extra"}).ok);
    EXPECT_FALSE(host::call_method(manager.ptr(), "open_archive", {"only-one"}).ok);
    EXPECT_FALSE(host::call_method(manager.ptr(), "no_such_method", {}).ok);
    // The three refused calls report through their results alone, leaving the message log empty.
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
