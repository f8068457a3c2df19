#pragma once
// Messages a plain routine returns instead of reporting: the engine-facing shell emits them in order.
#include <string>
#include <utility>
#include <vector>

namespace ironquay {

enum class Channel { print, warning, error };

struct Message {
    Channel channel;
    std::string text; // UTF-8
};

using Messages = std::vector<Message>;

inline void add_message(Messages &messages, Channel channel, std::string text) {
    messages.push_back(Message{channel, std::move(text)});
}

} // namespace ironquay
