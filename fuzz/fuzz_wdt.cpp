// Arbitrary bytes through the map definition parse. It reports through the list it returns, never to the
// engine: any engine message traps, and so does a returned message that is not one of its warnings.
#include <cstddef>
#include <cstdint>

#include "common/engine.h"
#include "host/host.hpp"
#include "terrain/wdt_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    ironquay::Messages messages;
    const godot::Dictionary result = ironquay::parse_wdt(ironquay::ByteSpan(data, size), messages);
    if (result.size() < 6) __builtin_trap();
    for (const ironquay::Message &message : messages) {
        if (message.channel != ironquay::Channel::warning || message.text.rfind("WDTLoader: ", 0) != 0)
            __builtin_trap();
    }
    if (!godot::host::messages().empty()) __builtin_trap();
    return 0;
}
