#pragma once
// What the real-file checks share: where the files are (the build's IRONQUAY_REAL_DATA, or the environment
// variable of that name at run time), the fixture that skips, saying so once, when they are absent, the
// engine's messages around a call, and running the ironquay tool and the glTF validator.
#include "cli/extension.h"
#include "main/skip_rule.h"
#include "support/engine_values.h"
#include "support/tool_outputs.h"

#include <gtest/gtest.h>
#include <host/host.hpp>


#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace godot::host {
// Messages in test output as their channel and text.
inline void PrintTo(const Message &m, std::ostream *os) { *os << "[" << m.channel << "] " << m.text; }
} // namespace godot::host

namespace ironquay::real {

namespace fs = std::filesystem;
using godot::host::Message;

inline fs::path real_data() {
    const char *from_environment = std::getenv("IRONQUAY_REAL_DATA");
    return fs::path(from_environment && *from_environment ? from_environment : IRONQUAY_REAL_DATA);
}

inline fs::path real_file(const std::string &relative) { return real_data() / relative; }

inline std::vector<uint8_t> file_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every test of the suite derives from this: without the folder it skips, saying why in one line (which
// scripts/test.sh prints once for all of them).
class RealFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_directory(real_data())) {
            IRONQUAY_SKIP_BECAUSE("the real-file suite has no folder " << real_data().string()
                                                                       << " (set IRONQUAY_REAL_DATA)");
        }
        ironquay::cli::ensure_extension_loaded();
        godot::host::clear_messages();
    }
};

// The messages the engine received since the last call, emptying its log.
inline std::vector<Message> taken() { return godot::host::take_messages(); }

inline std::string describe(const std::vector<Message> &messages) {
    std::string out;
    for (const Message &m : messages) out += "[" + m.channel + "] " + m.text + "\n";
    return out.empty() ? "(no messages)" : out;
}

using ironquay::testing::arg;
using ironquay::testing::Outcome;
using ironquay::testing::run;
using ironquay::testing::slurp;

inline std::string tool() { return ironquay::testing::program_word(IRONQUAY_EXE); }

} // namespace ironquay::real
