#pragma once
// A command-line program's arguments and standard streams as the library's UTF-8 and bytes. Windows hands a
// program its arguments as UTF-16 (argv holds them in the ANSI code page, which cannot hold most names),
// opens standard output in text mode (turning "\n" into "\r\n" in whatever bytes go through it) and shows a
// console's output in the OEM code page; elsewhere all of this is already so.
#include <string>
#include <vector>

namespace ironquay {

// The program's arguments, its name first, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, char **argv);

// Standard output and error pass bytes unchanged, and a console shows them as UTF-8.
void use_utf8_byte_streams();

} // namespace ironquay
