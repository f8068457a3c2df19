// The engine build of the library, loaded the way the engine loads it: dlopen, the entry point with the
// interface test host's procedure lookup, every initialisation level up and back down, then dlclose. What
// it registered is compared with the same table the host build's registration test uses.
#include "interface_host.h"
#include "support/registration_table.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace check = ironquay::engine_check;
namespace table = ironquay::testing;

namespace {

// expect_type casts the table's ValueType straight to the engine's variant type, so both
// enumerations must use the same numbers. Two entries are pinned at compile time; if either one
// shifts on one side only, the build stops here.
static_assert(int(table::ValueType::Object) == GDEXTENSION_VARIANT_TYPE_OBJECT &&
              int(table::ValueType::PackedStringArray) == GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY);

// One past the last level: core 0, servers 1, scene 2 and editor 3 make it 4. It sizes the
// per-level arrays of Session, which are indexed by the level's own number.
constexpr int kLevels = GDEXTENSION_MAX_INITIALIZATION_LEVEL;
constexpr uint32_t kResourceTypeHint = 17; // PROPERTY_HINT_RESOURCE_TYPE: an Object typed by its class

// One load of the library through every level and back, recorded for the tests below.
struct Session {
    std::string failure; // why the library could not be loaded at all
    // Stays false when the entry point was never reached. A refusal by the entry point shows here
    // and not in failure, so the fixture still lets the tests run and judge it.
    GDExtensionBool entry_result = false;
    GDExtensionInitialization init{};
    // Full copies, because the host's live list is emptied again on the way down. They are
    // cumulative: the editor's entry also holds the classes registered at the scene level.
    std::vector<check::ClassRecord> after_initialize[kLevels];
    // Classes still registered just after the level of that index was taken down. The editor's
    // entry is written first and the core's last.
    size_t left_after_deinitialize[kLevels] = {};
    check::Engine engine; // the host's record after dlclose
};

// Makes no assertions of its own: what goes wrong is stored in the Session, and the tests decide
// what it means. The host is reset before the load so that its record covers this one load alone.
Session run_session() {
    Session s;
    check::reset();
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one fails here
    // with the loader's message and not at some later call. RTLD_LOCAL keeps the library's symbols
    // out of the lookups of libraries loaded after it.
    void *library = dlopen(IRONQUAY_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        s.failure = std::string("dlopen: ") + dlerror();
        return s;
    }
    auto entry = reinterpret_cast<GDExtensionInitializationFunction>(dlsym(library, "ironquay_init"));
    if (!entry) {
        s.failure = "the library exports no ironquay_init";
        return s;
    }
    s.entry_result = entry(check::get_proc_address, check::library_token(), &s.init);
    // Without a successful entry and both callbacks no level is run; the snapshots then stay empty
    // and the comparisons with the table fail.
    if (s.entry_result && s.init.initialize && s.init.deinitialize) {
        for (int level = 0; level < kLevels; ++level) {
            check::initialize(s.init, static_cast<GDExtensionInitializationLevel>(level));
            s.after_initialize[level] = check::engine().classes;
        }
        for (int level = kLevels - 1; level >= 0; --level) {
            check::deinitialize(s.init, static_cast<GDExtensionInitializationLevel>(level));
            s.left_after_deinitialize[level] = check::engine().classes.size();
        }
    }
    // Closing comes before the copy of the host's record, since the library's static destructors
    // may still give memory and strings back to the host while it unloads. Copied earlier, the
    // live counts would include those.
    dlclose(library);
    s.engine = check::engine();
    return s;
}

// The static local makes the load happen once per process, at the first call, whichever test makes
// it. All tests then read the same constant record, so their order does not matter.
const Session &session() {
    static const Session s = run_session();
    return s;
}

// A Variant integer is 64 bits wide, so the variant type alone cannot tell a 32-bit parameter from
// a 64-bit one; only the metadata does. Every type not marked int32 must carry no metadata at all.
GDExtensionClassMethodArgumentMetadata metadata_of(const table::TypeRef &p_type) {
    return p_type.int32 ? GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT32 : GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
}

// Serves arguments and results alike; the metadata comes separately because the host keeps it
// beside the property record. For an Object the class must appear twice, as class_name and as the
// hint string of a resource-type hint.
void expect_type(const check::PropertyRecord &p_got, GDExtensionClassMethodArgumentMetadata p_metadata,
                 const table::TypeRef &p_want) {
    EXPECT_EQ(p_got.type, static_cast<GDExtensionVariantType>(p_want.type));
    EXPECT_EQ(p_metadata, metadata_of(p_want));
    EXPECT_EQ(p_got.class_name, p_want.class_name);
    if (p_want.type == table::ValueType::Object) {
        EXPECT_EQ(p_got.hint, kResourceTypeHint);
        EXPECT_EQ(p_got.hint_string, p_want.class_name);
    }
}

void expect_method(const check::MethodRecord &p_got, const table::BoundMethod &p_want) {
    SCOPED_TRACE(p_want.name);
    EXPECT_EQ(p_got.name, p_want.name);
    // Compared as a whole, so one extra bit fails: a const method must give exactly 1 | 4 = 5, any
    // other exactly 1.
    const uint32_t flags = GDEXTENSION_METHOD_FLAG_NORMAL | (p_want.is_const ? GDEXTENSION_METHOD_FLAG_CONST : 0);
    EXPECT_EQ(p_got.flags, flags); // an instance method: not static, virtual or variadic
    EXPECT_TRUE(p_got.callable);
    // Guards the indexing below. A mismatch leaves only this helper; the caller goes on to the
    // next method.
    ASSERT_EQ(p_got.args.size(), p_want.args.size());
    for (size_t a = 0; a < p_want.args.size(); ++a) {
        SCOPED_TRACE(p_want.args[a].name);
        EXPECT_EQ(p_got.args[a].name, p_want.args[a].name);
        expect_type(p_got.args[a], p_got.arg_metadata[a], p_want.args[a].type);
    }
    // The table marks a method without a result by the type Nil, and the result record is looked
    // at only when the method has one.
    EXPECT_EQ(p_got.has_return, p_want.result.type != table::ValueType::Nil);
    if (p_got.has_return) expect_type(p_got.result, p_got.result_metadata, p_want.result);
    // The host's text form of a default is its variant type number, a colon and the value. String
    // is type 4, so a default of abc is expected as 4:abc, and a default of another type cannot
    // match.
    std::vector<std::string> defaults;
    for (const std::string &text : p_want.string_defaults)
        defaults.push_back(std::to_string(GDEXTENSION_VARIANT_TYPE_STRING) + ":" + text);
    EXPECT_EQ(p_got.default_strings, defaults);
}

class EngineLibrary : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test reads the
    // record of a library that did not load.
    void SetUp() override { ASSERT_EQ(session().failure, ""); }
};

TEST_F(EngineLibrary, EntryPointSetsUpTheBindingAndAsksForTheSceneLevel) {
    const Session &s = session();
    ASSERT_TRUE(s.entry_result);
    EXPECT_EQ(s.init.minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);
    EXPECT_NE(s.init.initialize, nullptr);
    EXPECT_NE(s.init.deinitialize, nullptr);
    EXPECT_GT(s.engine.served_calls.count("get_godot_version2"), 0u);
}

TEST_F(EngineLibrary, RegistersTheWholeTableAtTheSceneLevel) {
    const Session &s = session();
    EXPECT_TRUE(s.after_initialize[GDEXTENSION_INITIALIZATION_CORE].empty());
    EXPECT_TRUE(s.after_initialize[GDEXTENSION_INITIALIZATION_SERVERS].empty());
    const std::vector<check::ClassRecord> &classes = s.after_initialize[GDEXTENSION_INITIALIZATION_SCENE];
    const std::vector<table::RegisteredClass> &expected = table::registration_table();
    // Classes are matched by position, so the order of registration is checked along with the
    // content, and the sizes must agree before anything is indexed.
    ASSERT_EQ(classes.size(), expected.size());
    for (size_t c = 0; c < expected.size(); ++c) {
        const check::ClassRecord &got = classes[c];
        SCOPED_TRACE(expected[c].name);
        EXPECT_EQ(got.name, expected[c].name);
        EXPECT_EQ(got.parent, expected[c].parent);
        EXPECT_EQ(got.level, GDEXTENSION_INITIALIZATION_SCENE);
        // An ordinary class: instantiable, exposed, neither virtual, abstract nor runtime-only.
        EXPECT_FALSE(got.is_virtual);
        EXPECT_FALSE(got.is_abstract);
        EXPECT_TRUE(got.is_exposed);
        EXPECT_FALSE(got.is_runtime);
        EXPECT_TRUE(got.can_create);
        EXPECT_TRUE(got.can_free);
        ASSERT_EQ(got.methods.size(), expected[c].methods.size());
        for (size_t m = 0; m < expected[c].methods.size(); ++m) expect_method(got.methods[m], expected[c].methods[m]);
    }
}

TEST_F(EngineLibrary, EditorLevelAddsNothing) {
    const Session &s = session();
    const std::vector<check::ClassRecord> &scene = s.after_initialize[GDEXTENSION_INITIALIZATION_SCENE];
    const std::vector<check::ClassRecord> &editor = s.after_initialize[GDEXTENSION_INITIALIZATION_EDITOR];
    ASSERT_EQ(editor.size(), scene.size());
    // Names and method counts are enough to show that nothing was added, as the scene snapshot is
    // compared with the table in full by the test above.
    for (size_t c = 0; c < scene.size(); ++c) {
        EXPECT_EQ(editor[c].name, scene[c].name);
        EXPECT_EQ(editor[c].methods.size(), scene[c].methods.size());
    }
}

// The editor's help gets the class reference whole: every file of doc_classes/, in name order, as written.
TEST_F(EngineLibrary, EditorLevelHandsTheWholeClassReferenceToTheHelp) {
    std::vector<std::filesystem::path> files;
    for (const auto &entry : std::filesystem::directory_iterator(IRONQUAY_DOC_CLASSES_DIR))
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    // Directory iteration has no defined order, so the files are sorted before they are joined.
    std::sort(files.begin(), files.end());
    // With no files the expected text would be empty and would match a library that handed over
    // nothing.
    ASSERT_FALSE(files.empty());
    std::string expected;
    for (const std::filesystem::path &file : files) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        expected += text.str();
    }
    // The sizes are compared first to give a short, readable failure; the texts are compared
    // inside EXPECT_TRUE so that a mismatch does not print the whole reference twice.
    EXPECT_EQ(session().engine.class_reference.size(), expected.size());
    EXPECT_TRUE(session().engine.class_reference == expected);
}

TEST_F(EngineLibrary, DeinitialisationUnregistersEverythingAtTheSceneLevel) {
    const Session &s = session();
    const size_t count = table::registration_table().size();
    // The editor level goes down first and must leave every class in place; the scene level then
    // removes them all.
    EXPECT_EQ(s.left_after_deinitialize[GDEXTENSION_INITIALIZATION_EDITOR], count);
    EXPECT_EQ(s.left_after_deinitialize[GDEXTENSION_INITIALIZATION_SCENE], 0u);
    EXPECT_EQ(s.left_after_deinitialize[GDEXTENSION_INITIALIZATION_CORE], 0u);
    // Registered in table order at the scene level, unregistered in reverse at the same level.
    std::vector<std::string> expected;
    // For classes A and B the full list is: 2 register A, 2 register B, 3 classes-used callback, 2
    // unregister B, 2 unregister A. An additional event or another order fails.
    for (const table::RegisteredClass &c : table::registration_table())
        expected.push_back(std::to_string(GDEXTENSION_INITIALIZATION_SCENE) + " register " + c.name);
    expected.push_back(std::to_string(GDEXTENSION_INITIALIZATION_EDITOR) + " classes-used callback");
    for (auto c = table::registration_table().rbegin(); c != table::registration_table().rend(); ++c)
        expected.push_back(std::to_string(GDEXTENSION_INITIALIZATION_SCENE) + " unregister " + c->name);
    EXPECT_EQ(s.engine.events, expected);
    EXPECT_TRUE(s.engine.classes.empty());
}

TEST_F(EngineLibrary, LoadsAndUnloadsWithoutAMessageOrALeak) {
    const Session &s = session();
    // Once the library is closed, every block and every string it had the engine make is given back.
    EXPECT_EQ(s.engine.live_allocations, 0);
    EXPECT_EQ(s.engine.live_texts, 0);
    EXPECT_EQ(s.engine.live_byte_arrays, 0);
    // Joined into one string so that a failure shows the messages themselves and not just their
    // number.
    std::string printed;
    for (const std::string &message : s.engine.messages) printed += message + "\n";
    EXPECT_EQ(printed, "");
    // The unserved functions the library asked for (and, reaching here, never called).
    std::string asked;
    for (const std::string &name : s.engine.stubs_handed) asked += (asked.empty() ? "" : ", ") + name;
    RecordProperty("unserved_functions_asked_for", asked);
    std::printf("engine check: %zu interface functions were asked for without being served; none was called\n",
                s.engine.stubs_handed.size());
}

} // namespace
