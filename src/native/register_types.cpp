// Extension entry: hands the engine the initializer and registers the seven classes at scene level.
#include "common/engine.h"

// Each subsystem's class header is included here; keep the registration order below as it stands.
#include "texture/adt_baker.h"
#include "model/m2_loader.h"
#include "archive/mpq_manager.h"
#include "texture/blp_loader.h"
#include "terrain/adt_loader.h"
#include "wmo/wmo_loader.h"
#include "terrain/wdt_loader.h"

using namespace godot;

namespace {

void initialize_module(ModuleInitializationLevel p_level) {
    if (p_level != MODULE_INITIALIZATION_LEVEL_SCENE) return;
    // Order matters to the engine's class list: MPQManager, WMOLoader, ADTLoader, ADTBaker, BLPLoader,
    // M2Loader, WDTLoader.
    GDREGISTER_CLASS(MPQManager);
    GDREGISTER_CLASS(WMOLoader);
    GDREGISTER_CLASS(ADTLoader);
    GDREGISTER_CLASS(ADTBaker);
    GDREGISTER_CLASS(BLPLoader);
    GDREGISTER_CLASS(M2Loader);
    GDREGISTER_CLASS(WDTLoader);
}

void uninitialize_module(ModuleInitializationLevel) {}

} // namespace

extern "C" GDExtensionBool GDE_EXPORT ironquay_init(GDExtensionInterfaceGetProcAddress p_get_proc_address,
                                                     GDExtensionClassLibraryPtr p_library,
                                                     GDExtensionInitialization *r_initialization) {
    GDExtensionBinding::InitObject init_obj(p_get_proc_address, p_library, r_initialization);
    init_obj.register_initializer(initialize_module);
    init_obj.register_terminator(uninitialize_module);
    init_obj.set_minimum_library_initialization_level(MODULE_INITIALIZATION_LEVEL_SCENE);
    return init_obj.init();
}
