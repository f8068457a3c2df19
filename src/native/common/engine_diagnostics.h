#pragma once
// The shell's side of the message list: hands each message to the engine's log on its channel.
#include "common/diagnostics.h"
#include "common/engine.h"
#include "common/engine_text.h"

namespace ironquay {

inline void emit(const Messages &messages) {
    for (const Message &message : messages) {
        const godot::String text = string_from_utf8(message.text);
        switch (message.channel) {
        case Channel::print:
            godot::UtilityFunctions::print(text);
            break;
        case Channel::warning:
            godot::UtilityFunctions::push_warning(text);
            break;
        case Channel::error:
            godot::UtilityFunctions::push_error(text);
            break;
        }
    }
}

} // namespace ironquay
