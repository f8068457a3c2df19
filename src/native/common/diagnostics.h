#pragma once
// Messages a routine hands back instead of printing: the shell that called it passes them to the engine
// in order, so routines stay free of engine calls and their messages can be checked as values.
#include <string>
#include <vector>

namespace ironquay {

enum class Channel { print, warning, error };

struct Message {
    Channel channel;
    std::string text; // UTF-8
};

using Messages = std::vector<Message>;

} // namespace ironquay
