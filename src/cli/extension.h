#pragma once
// Loads the library into the host engine through its real entry point, once per process.
#include <gdextension_interface.h>

extern "C" GDExtensionBool ironquay_init(GDExtensionInterfaceGetProcAddress p_get_proc_address,
                                         GDExtensionClassLibraryPtr p_library,
                                         GDExtensionInitialization *r_initialization);

namespace ironquay::cli {
void ensure_extension_loaded();
} // namespace ironquay::cli
