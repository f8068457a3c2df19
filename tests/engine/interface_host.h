#pragma once
// A stand-in engine for the extension C interface (gdextension_interface.h), just large enough to load the
// real engine library and watch what it registers. It serves the functions the binding calls while it
// initialises, registers classes and methods, and deinitialises: memory, strings and string names,
// variants for default values, the pointer constructors and destructors it looks up, the version query,
// the class-db registration calls, and the byte array and editor help call the editor level hands the
// class reference over with. Every other function the library asks for is handed out as a stub that names
// itself and aborts the run if it is ever called.
//
// What it does not do: create instances, call bound methods, run scripts, check method hashes (the API
// description the library was built from has made-up ones), or model any engine class. Strings are kept
// as UTF-8 and a variant holds only nil, bool, int or a string.
#include <gdextension_interface.h>

#include <map>
#include <string>
#include <vector>

namespace ironquay::engine_check {

struct PropertyRecord {
    GDExtensionVariantType type = GDEXTENSION_VARIANT_TYPE_NIL;
    std::string name;
    std::string class_name;
    uint32_t hint = 0;
    std::string hint_string;
};

struct MethodRecord {
    std::string name;
    uint32_t flags = 0;
    bool has_return = false;
    PropertyRecord result;
    GDExtensionClassMethodArgumentMetadata result_metadata = GDEXTENSION_METHOD_ARGUMENT_METADATA_NONE;
    std::vector<PropertyRecord> args;
    std::vector<GDExtensionClassMethodArgumentMetadata> arg_metadata;
    std::vector<std::string> default_strings; // each default as "<type number>:<text>"
    bool callable = false;                    // both call functions given
};

struct ClassRecord {
    std::string name;
    std::string parent;
    int level = -1; // initialisation level being run when the class was registered
    bool is_virtual = false, is_abstract = false, is_exposed = false, is_runtime = false;
    bool can_create = false, can_free = false;
    std::vector<MethodRecord> methods;
};

struct Engine {
    std::vector<ClassRecord> classes;         // registered and not yet unregistered, in registration order
    std::vector<std::string> events;          // "<level> register X", "<level> unregister X", ... in order
    std::vector<std::string> messages;        // errors and warnings the library printed
    std::vector<std::string> stubs_handed;    // functions asked for that this host does not serve
    std::map<std::string, int> served_calls;  // calls of the functions it serves, by name
    int current_level = -1;
    long live_allocations = 0;                // mem_alloc minus mem_free
    long live_texts = 0;                      // strings and names made minus those destroyed
    long live_byte_arrays = 0;                // byte arrays made minus those destroyed
    std::string class_reference;              // the XML the library handed to the editor's help
};

// The engine state; reset() before loading.
Engine &engine();
void reset();

// The procedure lookup handed to the library's entry point, and the token standing for the library.
GDExtensionInterfaceFunctionPtr get_proc_address(const char *p_name);
GDExtensionClassLibraryPtr library_token();

// Runs one initialisation level through the library's callbacks, recording the level for registrations.
void initialize(const GDExtensionInitialization &p_init, GDExtensionInitializationLevel p_level);
void deinitialize(const GDExtensionInitialization &p_init, GDExtensionInitializationLevel p_level);

} // namespace ironquay::engine_check
