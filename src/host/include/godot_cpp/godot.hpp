/*
 * Declares what an extension library uses to start up with the engine. An InitObject is built from
 * the three pointers handed to the library's entry function, then takes a start-up callback, a
 * shutdown callback and the lowest initialization level wanted. Calling init() comes last and
 * yields the result for the engine.
 */
#pragma once
#include <gdextension_interface.h>

namespace godot {

enum ModuleInitializationLevel {
    // The values come from the C interface, so a level converts between the two enums by a plain
    // cast.
    MODULE_INITIALIZATION_LEVEL_CORE = GDEXTENSION_INITIALIZATION_CORE,
    MODULE_INITIALIZATION_LEVEL_SERVERS = GDEXTENSION_INITIALIZATION_SERVERS,
    MODULE_INITIALIZATION_LEVEL_SCENE = GDEXTENSION_INITIALIZATION_SCENE,
    MODULE_INITIALIZATION_LEVEL_EDITOR = GDEXTENSION_INITIALIZATION_EDITOR,
    MODULE_INITIALIZATION_LEVEL_MAX
};

class GDExtensionBinding {
public:
    using Callback = void (*)(ModuleInitializationLevel p_level);

    struct InitData {
        Callback init_callback = nullptr;
        Callback terminate_callback = nullptr;
        ModuleInitializationLevel minimum_initialization_level = MODULE_INITIALIZATION_LEVEL_CORE;
    };

    class InitObject {
        GDExtensionInterfaceGetProcAddress get_proc_address_;
        GDExtensionClassLibraryPtr library_;
        GDExtensionInitialization *initialization_;
        InitData *init_data_;

    public:
        InitObject(GDExtensionInterfaceGetProcAddress p_get_proc_address, GDExtensionClassLibraryPtr p_library,
                   GDExtensionInitialization *r_initialization);
        void register_initializer(Callback p_init) const;
        void register_terminator(Callback p_init) const;
        void set_minimum_library_initialization_level(ModuleInitializationLevel p_level) const;
        GDExtensionBool init() const;
    };
};

} // namespace godot
