/*
 * Lets scripts parse a WDT from a path or from bytes. Both routes turn away empty input, then
 * share one helper that parses and passes the collected messages to the engine.
 */
#include "terrain/wdt_loader.h"

#include "common/emit_messages.h"
#include "common/read_whole_file.h"
#include "terrain/wdt_parse.h"

namespace godot {

namespace {

Dictionary parse_and_report(const PackedByteArray &bytes) {
    ironquay::Messages messages;
    Dictionary result = ironquay::parse_wdt(ironquay::span_of(bytes), messages);
    ironquay::emit(messages);
    return result;
}

} // namespace

void WDTLoader::_bind_methods() {
    // Scripts call the methods by these strings, so changing one breaks callers even though the
    // C++ still compiles.
    ClassDB::bind_method(D_METHOD("load_wdt", "path"), &WDTLoader::load_wdt);
    ClassDB::bind_method(D_METHOD("load_wdt_from_bytes", "bytes"), &WDTLoader::load_wdt_from_bytes);
}

Dictionary WDTLoader::load_wdt(const String &path) {
    const PackedByteArray bytes = ironquay::read_whole_file(path);
    if (bytes.is_empty()) {
        UtilityFunctions::push_warning("WDTLoader: cannot open file: ", path);
        return Dictionary();
    }
    return parse_and_report(bytes);
}

Dictionary WDTLoader::load_wdt_from_bytes(const PackedByteArray &bytes) {
    if (bytes.is_empty()) return Dictionary();
    return parse_and_report(bytes);
}

} // namespace godot
