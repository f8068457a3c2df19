// The stand-in's runtime: the message log, the class registry and the extension initialisation.
#include <godot_cpp/core/class_db.hpp>
#include <godot_cpp/godot.hpp>
#include <godot_cpp/variant/utility_functions.hpp>
#include <host/host.hpp>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

namespace godot {

namespace {

// Goes through a C string, so text after an embedded NUL is dropped.
std::string to_utf8(const String &s) { return std::string(s.utf8().get_data()); }

// Owns its MethodBind through a unique_ptr, so it can be moved into a record but not copied;
// registered_classes copies only the info part.
struct BoundMethod {
    host::MethodInfo info;
    std::unique_ptr<MethodBind> bind;
};

struct ClassRecord {
    std::string name;
    std::string parent;
    Object *(*create)() = nullptr;
    std::vector<BoundMethod> methods;
    // Initialisation level during which the class was registered; dispatch_deinitialize uses it to
    // pick the classes to drop.
    int level = 0;
};

// The state shared by the log, the registry and the extension loader. log_mutex covers messages
// and echo only.
struct Runtime {
    // The log is appended to from any thread, as the engine's print and error functions may be called.
    std::mutex log_mutex;
    std::vector<host::Message> messages;
    bool echo = false;
    // Held by pointer so that a ClassRecord returned by find stays put when the vector grows.
    std::vector<std::unique_ptr<ClassRecord>> classes; // registration order
    int current_level = -1;                            // initialisation level being run, -1 outside
    GDExtensionInitialization initialization{};
    bool loaded = false;
    // Last level that was initialised, or -1 if none was; unload_extension starts from it.
    int highest_level = -1;

    ClassRecord *find(const std::string &name) {
        for (auto &c : classes)
            if (c->name == name) return c.get();
        return nullptr;
    }
};

// Built on first use, so code that logs or registers during static initialisation still finds it
// constructed.
Runtime &runtime() {
    static Runtime r;
    return r;
}

// Echoing happens under the same lock as the append, so standard error shows messages in log
// order. The mutex is not recursive: nothing called while it is held may log.
void log_message(const char *channel, const std::string &text) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.log_mutex);
    r.messages.push_back({channel, text});
    if (r.echo) std::fprintf(stderr, "[%s] %s\n", channel, text.c_str());
}

void engine_error(const std::string &text) { log_message("error", text); }

} // namespace

// ------------------------------------------------------------------------------------------ messages

void UtilityFunctions::_host_log(int p_channel, std::initializer_list<Variant> p_args) {
    // The text is assembled before log_message takes the lock, so converting the arguments does
    // not hold up other threads.
    String text;
    for (const Variant &v : p_args) text += v.stringify();
    static const char *const channels[] = {"print", "warning", "error"};
    log_message(channels[p_channel], to_utf8(text));
}

// ------------------------------------------------------------------------------------------ ClassDB

MethodDefinition D_METHOD(StringName p_name) { return MethodDefinition(p_name); }

MethodDefinition D_METHOD(StringName p_name, StringName p_arg1) {
    MethodDefinition method(p_name);
    method.args.push_front(p_arg1);
    return method;
}

// Names are unique: a second registration logs an error, returns false and leaves the first record
// as it was.
bool ClassDB::_add_class(const StringName &p_name, const StringName &p_parent, Object *(*p_create)()) {
    Runtime &r = runtime();
    const std::string name = to_utf8(String(p_name));
    if (r.find(name)) {
        engine_error("Class '" + name + "' already exists.");
        return false;
    }
    auto record = std::make_unique<ClassRecord>();
    record->name = name;
    record->parent = to_utf8(String(p_parent));
    record->create = p_create;
    // dispatch_initialize sets current_level around the callback. A class added outside it is
    // stamped -1, which matches no real level, so unloading does not remove it.
    record->level = r.current_level;
    r.classes.push_back(std::move(record));
    return true;
}

// Checks the definition against the actual method, then stores name, signature and defaults beside
// the bind object. A refusal logs an error and returns null, and p_bind is destroyed with the
// parameter. The class must have been registered first.
MethodBind *ClassDB::_bind(const StringName &p_class, MethodDefinition p_definition, std::unique_ptr<MethodBind> p_bind,
                           std::vector<Variant> p_defaults) {
    Runtime &r = runtime();
    const std::string class_name = to_utf8(String(p_class));
    const std::string method_name = to_utf8(String(p_definition.name));
    ClassRecord *record = r.find(class_name);
    if (!record) {
        engine_error("Class '" + class_name + "' is not registered; cannot bind '" + method_name + "'.");
        return nullptr;
    }
    for (const BoundMethod &m : record->methods) {
        if (m.info.name == method_name) {
            engine_error("Binding duplicate method: " + class_name + "::" + method_name + "().");
            return nullptr;
        }
    }
    // Fewer names than arguments are accepted, so arg_names can be shorter than arg_types.
    if (static_cast<int>(p_definition.args.size()) > p_bind->argument_count()) {
        engine_error("Method '" + class_name + "::" + method_name +
                     "' definition has more arguments than the actual method.");
        return nullptr;
    }
    // Keeps the number of required arguments, total minus defaults, from going negative in
    // call_method.
    if (static_cast<int>(p_defaults.size()) > p_bind->argument_count()) {
        engine_error("Method '" + class_name + "::" + method_name + "' has more default values than arguments.");
        return nullptr;
    }
    BoundMethod bound;
    bound.info.name = method_name;
    for (const StringName &arg : p_definition.args) bound.info.arg_names.push_back(to_utf8(String(arg)));
    for (const host_detail::ArgInfo &a : p_bind->argument_info()) {
        bound.info.arg_types.push_back(a.type);
        bound.info.arg_is_int32.push_back(a.is_int32);
    }
    const host_detail::ArgInfo ret = p_bind->return_info();
    bound.info.return_type = ret.type;
    bound.info.return_is_int32 = ret.is_int32;
    bound.info.return_class = ret.class_name;
    bound.info.is_const = p_bind->is_const();
    bound.info.default_values = std::move(p_defaults);
    bound.bind = std::move(p_bind);
    // Points at the heap object, not into the vector, so it stays valid when later bindings make
    // methods reallocate. The record keeps ownership.
    MethodBind *result = bound.bind.get();
    record->methods.push_back(std::move(bound));
    return result;
}

// ------------------------------------------------------------------------------------------ initialisation

namespace {

// Userdata is the InitData record that InitObject::init stored. The level is published before the
// callback runs so that _add_class can stamp the classes registered in it.
void dispatch_initialize(void *p_userdata, GDExtensionInitializationLevel p_level) {
    auto *data = static_cast<GDExtensionBinding::InitData *>(p_userdata);
    Runtime &r = runtime();
    r.current_level = p_level;
    if (data->init_callback) data->init_callback(static_cast<ModuleInitializationLevel>(p_level));
    r.current_level = -1;
}

// The terminator runs first, while the classes of its level are still registered.
void dispatch_deinitialize(void *p_userdata, GDExtensionInitializationLevel p_level) {
    auto *data = static_cast<GDExtensionBinding::InitData *>(p_userdata);
    if (data->terminate_callback) data->terminate_callback(static_cast<ModuleInitializationLevel>(p_level));
    // The binding then unregisters the classes of that level, last registered first.
    auto &classes = runtime().classes;
    // Walking backwards keeps the indices still to be visited valid after an erase. With levels 2,
    // 3, 2 and p_level 2, index 2 goes first, then index 0, and the level 3 class remains. An
    // empty list skips the loop.
    for (size_t i = classes.size(); i-- > 0;)
        if (classes[i]->level == static_cast<int>(p_level)) classes.erase(classes.begin() + static_cast<long>(i));
}

} // namespace

GDExtensionBinding::InitObject::InitObject(GDExtensionInterfaceGetProcAddress p_get_proc_address,
                                           GDExtensionClassLibraryPtr p_library,
                                           GDExtensionInitialization *r_initialization)
    : get_proc_address_(p_get_proc_address), library_(p_library), initialization_(r_initialization) {
    // The record outlives this object, as the binding's does, until the library unloads.
    static InitData data;
    // The one static record is shared by all InitObjects, so constructing another discards the
    // callbacks and minimum level set before.
    data = InitData();
    init_data_ = &data;
}

void GDExtensionBinding::InitObject::register_initializer(Callback p_init) const { init_data_->init_callback = p_init; }
void GDExtensionBinding::InitObject::register_terminator(Callback p_init) const {
    init_data_->terminate_callback = p_init;
}
// Const like the other setters, because it changes the shared record behind init_data_ and not the
// object itself.
void GDExtensionBinding::InitObject::set_minimum_library_initialization_level(ModuleInitializationLevel p_level) const {
    init_data_->minimum_initialization_level = p_level;
}

// Call after the callbacks and the minimum level are set: this copies the level into the engine's
// structure, while the callbacks are looked up through userdata when a level runs. A terminator is
// optional, an initializer is not.
GDExtensionBool GDExtensionBinding::InitObject::init() const {
    if (!init_data_->init_callback) {
        engine_error("GDExtension initialization callback must be defined.");
        return false;
    }
    if (!initialization_) return false;
    initialization_->minimum_initialization_level =
        static_cast<GDExtensionInitializationLevel>(init_data_->minimum_initialization_level);
    initialization_->userdata = init_data_;
    initialization_->initialize = dispatch_initialize;
    initialization_->deinitialize = dispatch_deinitialize;
    return true;
}

// ------------------------------------------------------------------------------------------ host services

namespace host {

std::vector<Message> messages() {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.log_mutex);
    return r.messages;
}
std::vector<Message> take_messages() {
    Runtime &r = runtime();
    std::vector<Message> out;
    std::lock_guard<std::mutex> lock(r.log_mutex);
    // Swapping under the lock empties the log and takes its contents in one step, so a message
    // arriving from another thread lands in this batch or the next, never in both or neither.
    out.swap(r.messages);
    return out;
}
void clear_messages() {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.log_mutex);
    r.messages.clear();
}
void set_echo_messages(bool echo) {
    Runtime &r = runtime();
    std::lock_guard<std::mutex> lock(r.log_mutex);
    r.echo = echo;
}

std::vector<ClassInfo> registered_classes() {
    std::vector<ClassInfo> out;
    for (const auto &c : runtime().classes) {
        ClassInfo info;
        info.name = c->name;
        info.parent = c->parent;
        for (const BoundMethod &m : c->methods) info.methods.push_back(m.info);
        out.push_back(std::move(info));
    }
    return out;
}

// The result points to one static copy that the next successful lookup overwrites. Copy it before
// looking up another class, and do not expect it to show methods bound later.
const ClassInfo *find_class(const std::string &name) {
    static ClassInfo cached;
    for (const ClassInfo &c : registered_classes()) {
        if (c.name == name) {
            cached = c;
            return &cached;
        }
    }
    return nullptr;
}

static GDExtensionInterfaceFunctionPtr host_get_proc_address(const char *) { return nullptr; }

bool load_extension(GDExtensionInitializationFunction entry, GDExtensionInitializationLevel up_to) {
    Runtime &r = runtime();
    // Loading again first unloads the previous extension, so its classes do not collide with the
    // new registrations by name.
    if (r.loaded) unload_extension();
    r.initialization = GDExtensionInitialization{};
    static int library_token = 0;
    // If the entry point fails, loaded stays false and no level is run, so there is nothing to
    // unload.
    if (!entry(host_get_proc_address, &library_token, &r.initialization)) return false;
    r.loaded = true;
    r.highest_level = -1;
    // Runs both ends of the range: a minimum of SCENE (2) with up_to EDITOR (3) runs 2, then 3. If
    // up_to is below the minimum, no level runs, yet the extension counts as loaded.
    for (int level = r.initialization.minimum_initialization_level; level <= up_to; ++level) {
        r.initialization.initialize(r.initialization.userdata, static_cast<GDExtensionInitializationLevel>(level));
        r.highest_level = level;
    }
    return true;
}

void unload_extension() {
    Runtime &r = runtime();
    if (!r.loaded) return;
    // Undoes just the levels that ran, highest first. If none ran, highest_level is -1 and the
    // loop ends at once.
    for (int level = r.highest_level; level >= r.initialization.minimum_initialization_level; --level)
        r.initialization.deinitialize(r.initialization.userdata, static_cast<GDExtensionInitializationLevel>(level));
    r.loaded = false;
    r.highest_level = -1;
}

bool extension_loaded() { return runtime().loaded; }

Ref<RefCounted> instantiate(const std::string &class_name) {
    ClassRecord *record = runtime().find(class_name);
    if (!record) return Ref<RefCounted>();
    return Ref<RefCounted>(Object::cast_to<RefCounted>(record->create()));
}

// Refusals are reported in error with ok left false, and the bound method is not run. The steps
// are: find the record by the instance's class name, find the method, check the argument count,
// fill in defaults, call.
CallResult call_method(Object *instance, const std::string &method, const std::vector<Variant> &args) {
    CallResult result;
    if (!instance) {
        result.error = "cannot call '" + method + "' on a null instance";
        return result;
    }
    const std::string class_name = to_utf8(instance->get_class());
    ClassRecord *record = runtime().find(class_name);
    const BoundMethod *bound = nullptr;
    if (record)
        for (const BoundMethod &m : record->methods)
            if (m.info.name == method) bound = &m;
    if (!bound) {
        result.error = "Invalid call. Nonexistent function '" + method + "' in base '" + class_name + "'.";
        return result;
    }
    const int total = bound->bind->argument_count();
    const int defaults = static_cast<int>(bound->info.default_values.size());
    const int given = static_cast<int>(args.size());
    if (given > total) {
        result.error = "Invalid call to function '" + method + "' in base '" + class_name + "'. Expected " +
                       std::to_string(total) + " argument(s), got " + std::to_string(given) + ".";
        return result;
    }
    // With 3 arguments and 2 defaults at least 1 must be given. The message says "at least" only
    // when defaults make the count flexible.
    if (given < total - defaults) {
        result.error = "Invalid call to function '" + method + "' in base '" + class_name + "'. Expected " +
                       (defaults ? "at least " : "") + std::to_string(total - defaults) + " argument(s), got " +
                       std::to_string(given) + ".";
        return result;
    }
    std::vector<Variant> full = args;
    // Defaults belong to the last arguments, so argument i uses entry i - (total - defaults). With
    // total 3, defaults 2 and one argument given, i = 1 and 2 take entries 0 and 1. The checks
    // above keep the index in range.
    for (int i = given; i < total; ++i) full.push_back(bound->info.default_values[i - (total - defaults)]);
    result.value = bound->bind->call(instance, full);
    result.ok = true;
    return result;
}

} // namespace host
} // namespace godot
