// The extension frame: entry point, initialisation levels and the registered class table.
#include "common/engine.h"

#include "support/registration_table.h"

#include <gtest/gtest.h>
#include <host/host.hpp>

// Loads the extension into the test host through its entry point and compares what the host
// recorded with the shared registration table, position by position, so the order of registration
// counts as well as the content. Further tests cover the editor level, unloading and loading
// again, and calls made through the host's dispatcher. The fixture unloads the extension around
// every test and empties the message log first, which lets a test end by expecting no messages.
extern "C" GDExtensionBool ironquay_init(GDExtensionInterfaceGetProcAddress, GDExtensionClassLibraryPtr,
                                         GDExtensionInitialization *);

using namespace godot;

namespace {

namespace table = ironquay::testing;

// The cast below needs both enums to number their types alike. These two values are pinned at
// compile time, so a type inserted before either in one enum alone stops the build.
static_assert(int(table::ValueType::Object) == Variant::OBJECT &&
              int(table::ValueType::PackedStringArray) == Variant::PACKED_STRING_ARRAY);
Variant::Type variant_type(table::ValueType t) { return static_cast<Variant::Type>(t); }

// What the host registry recorded for one class, compared field by field with the shared table.
void expect_class(const host::ClassInfo &got, const table::RegisteredClass &want) {
    SCOPED_TRACE(want.name);
    EXPECT_EQ(got.name, want.name);
    EXPECT_EQ(got.parent, want.parent);
    // The fatal checks guard the indexing after them. In this helper they return only from the
    // helper, so the caller still goes on to compare the next class.
    ASSERT_EQ(got.methods.size(), want.methods.size());
    for (size_t m = 0; m < want.methods.size(); ++m) {
        const host::MethodInfo &method = got.methods[m];
        const table::BoundMethod &expected = want.methods[m];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(method.name, expected.name);
        ASSERT_EQ(method.arg_names.size(), expected.args.size());
        ASSERT_EQ(method.arg_types.size(), expected.args.size());
        for (size_t a = 0; a < expected.args.size(); ++a) {
            EXPECT_EQ(method.arg_names[a], expected.args[a].name);
            EXPECT_EQ(method.arg_types[a], variant_type(expected.args[a].type.type));
            // A Variant has one integer type for all widths, so the declared width is compared
            // separately from the type.
            EXPECT_EQ(method.arg_is_int32[a], expected.args[a].type.int32);
        }
        EXPECT_EQ(method.return_type, variant_type(expected.result.type));
        EXPECT_EQ(method.return_is_int32, expected.result.int32);
        EXPECT_EQ(method.return_class, expected.result.class_name);
        EXPECT_EQ(method.is_const, expected.is_const);
        // The table holds string defaults only, so the count must match it exactly and each
        // default must be a STRING.
        ASSERT_EQ(method.default_values.size(), expected.string_defaults.size());
        for (size_t d = 0; d < expected.string_defaults.size(); ++d) {
            EXPECT_EQ(method.default_values[d].get_type(), Variant::STRING);
            EXPECT_EQ(method.default_values[d], Variant(String::utf8(expected.string_defaults[d].c_str())));
        }
    }
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        host::unload_extension();
        host::clear_messages();
    }
    // Runs even when a fatal check ended the test early, so no loaded extension is left for the
    // next test.
    void TearDown() override { host::unload_extension(); }
};

TEST_F(Registration, EntryPointAsksForSceneLevelAndRegistersTheTableInOrder) {
    GDExtensionInitialization init{};
    // Called directly so that the level it writes into init can be read here; the registration
    // below goes through the host.
    ASSERT_TRUE(ironquay_init(nullptr, nullptr, &init));
    EXPECT_EQ(init.minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);

    ASSERT_TRUE(host::load_extension(ironquay_init));
    const std::vector<host::ClassInfo> classes = host::registered_classes();
    const std::vector<table::RegisteredClass> &expected = table::registration_table();
    ASSERT_EQ(classes.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c) expect_class(classes[c], expected[c]);
    EXPECT_TRUE(host::messages().empty());
}

TEST_F(Registration, EditorLevelAddsNothingAndUnloadingRemovesTheClasses) {
    ASSERT_TRUE(host::load_extension(ironquay_init, GDEXTENSION_INITIALIZATION_EDITOR));
    EXPECT_EQ(host::registered_classes().size(), table::registration_table().size());
    host::unload_extension();
    EXPECT_TRUE(host::registered_classes().empty());
    // Loading again registers the same table afresh.
    ASSERT_TRUE(host::load_extension(ironquay_init));
    EXPECT_EQ(host::registered_classes().size(), table::registration_table().size());
}

TEST_F(Registration, CallsCheckArityAndFillTheListFilesDefault) {
    ASSERT_TRUE(host::load_extension(ironquay_init));
    Ref<RefCounted> manager = host::instantiate("MPQManager");
    ASSERT_TRUE(manager.is_valid());
    host::CallResult none = host::call_method(manager.ptr(), "list_files", {});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(PackedStringArray(none.value).size(), 0); // nothing open: empty, and the default was accepted
    // One argument too many, then one too few: both must be refused in the call result, and the
    // last check wants nothing logged for them.
    EXPECT_FALSE(host::call_method(manager.ptr(), "list_files", {"*", "extra"}).ok);
    EXPECT_FALSE(host::call_method(manager.ptr(), "open_archive", {"only-one"}).ok);
    EXPECT_FALSE(host::call_method(manager.ptr(), "no_such_method", {}).ok);
    EXPECT_TRUE(host::messages().empty());
}

} // namespace
