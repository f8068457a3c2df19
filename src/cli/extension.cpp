/*
 * Hands the entry point to the host when no extension is loaded.
 */
#include "cli/extension.h"

#include <host/host.hpp>

namespace ironquay::cli {

void ensure_extension_loaded() {
    if (!godot::host::extension_loaded()) godot::host::load_extension(ironquay_init);
}

} // namespace ironquay::cli
