#pragma once
// Host-only services of the engine stand-in: the message log, loading the extension through its entry
// point, and the class registry (inspection, instantiation, calls by name). The library never includes
// this header; tests, benchmarks and the runner do.
#include <gdextension_interface.h>

#include <godot_cpp/classes/ref.hpp>
#include <godot_cpp/classes/ref_counted.hpp>
#include <godot_cpp/variant/variant.hpp>

#include <string>
#include <vector>

namespace godot::host {

// One message of UtilityFunctions::print / push_warning / push_error, in UTF-8.
struct Message {
    std::string channel; // "print", "warning" or "error"
    std::string text;
    bool operator==(const Message &o) const { return channel == o.channel && text == o.text; }
};

// The log may be appended to from several threads at once; these return copies taken under its lock.
std::vector<Message> messages();
std::vector<Message> take_messages(); // returns the log and clears it
void clear_messages();
// When set, every message is also written to standard error as it arrives.
void set_echo_messages(bool echo);

struct MethodInfo {
    std::string name;
    std::vector<std::string> arg_names;
    std::vector<Variant::Type> arg_types;
    std::vector<bool> arg_is_int32;
    std::vector<Variant> default_values; // apply to the last default_values.size() arguments
    Variant::Type return_type = Variant::NIL;
    bool return_is_int32 = false;
    std::string return_class; // e.g. "Image" for Ref<Image>
    bool is_const = false;
};

struct ClassInfo {
    std::string name;
    std::string parent;
    std::vector<MethodInfo> methods; // in binding order
};

// Classes in registration order.
std::vector<ClassInfo> registered_classes();
const ClassInfo *find_class(const std::string &name);

// Runs the library's entry point as the engine would and drives the initializer from the minimum level
// up to `up_to` (SCENE by default; EDITOR as in the editor). Returns the entry point's result.
bool load_extension(GDExtensionInitializationFunction entry,
                    GDExtensionInitializationLevel up_to = GDEXTENSION_INITIALIZATION_SCENE);
// Calls the terminator level by level in reverse and drops the classes registered by the extension.
void unload_extension();
bool extension_loaded();

// A new instance of a registered class, or null for an unknown name.
Ref<RefCounted> instantiate(const std::string &class_name);

struct CallResult {
    bool ok = false;
    Variant value;
    std::string error; // why the call was refused (unknown method, wrong argument count)
};
// Calls a bound method by name as the engine's binding layer does: too few or too many arguments are
// refused before any class code runs; missing trailing arguments take the bound defaults.
CallResult call_method(Object *instance, const std::string &method, const std::vector<Variant> &args);

} // namespace godot::host
