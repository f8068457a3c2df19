/*
 * Sets out the C handshake between a host and an extension library. The host calls the entry point
 * with a function that finds engine functions by name, and the entry point fills in a record of
 * callbacks for the host to run at a given initialization level. Handles travel as untyped
 * pointers, so the compiler cannot catch one kind passed for another.
 */
#pragma once
// The few C types of the engine's extension interface that an extension's entry point and Variant's
// native-pointer constructor need.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t GDExtensionBool;
typedef int64_t GDExtensionInt;
// Carries no real signature: cast it to the type of the function that was asked for by name before
// calling it.
typedef void (*GDExtensionInterfaceFunctionPtr)(void);
typedef GDExtensionInterfaceFunctionPtr (*GDExtensionInterfaceGetProcAddress)(const char *p_function_name);
typedef void *GDExtensionClassLibraryPtr;
typedef void *GDExtensionVariantPtr;
typedef const void *GDExtensionConstVariantPtr;

// Values count up from 0 in start-up order, so levels can be compared with <, and the last entry
// (4) is their number, not a level.
typedef enum {
    GDEXTENSION_INITIALIZATION_CORE,
    GDEXTENSION_INITIALIZATION_SERVERS,
    GDEXTENSION_INITIALIZATION_SCENE,
    GDEXTENSION_INITIALIZATION_EDITOR,
    GDEXTENSION_MAX_INITIALIZATION_LEVEL,
} GDExtensionInitializationLevel;

typedef void (*GDExtensionInitializeCallback)(void *p_userdata, GDExtensionInitializationLevel p_level);
typedef void (*GDExtensionDeinitializeCallback)(void *p_userdata, GDExtensionInitializationLevel p_level);

// userdata comes back as the first argument of both callbacks, so it must stay valid until the
// last of them has run.
typedef struct {
    GDExtensionInitializationLevel minimum_initialization_level;
    void *userdata;
    GDExtensionInitializeCallback initialize;
    GDExtensionDeinitializeCallback deinitialize;
} GDExtensionInitialization;

typedef GDExtensionBool (*GDExtensionInitializationFunction)(GDExtensionInterfaceGetProcAddress p_get_proc_address,
                                                             GDExtensionClassLibraryPtr p_library,
                                                             GDExtensionInitialization *r_initialization);

#ifdef __cplusplus
}
#endif
