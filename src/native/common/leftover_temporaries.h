#pragma once
// The names of the writer's temporaries (atomic_file.h), and the clearing of those a writer that ended before
// its rename left behind (a killed process, a power cut). A temporary is named
// .iq-<tag>-<process id>-<count>-<clock>.tmp, all in hex, the tag being process_space_tag() (platform_sync.h).
//
// A leftover is removed only when it is a plain file with that name (or the tagless .iq-<id>-<count>-<clock>.tmp
// of earlier versions) and either
//   - its tag is this process's and no process with its id runs: the id is one this process can look up, so
//     its writer is gone; or
//   - it has not been changed for kAbandonedAfter: a writer keeps changing its temporary while it writes, and
//     renames it within one batch of files, so one that old has no writer left, whatever machine or container
//     it came from.
// A writer whose id was reused since keeps its leftover until the second rule takes it.
#include <chrono>
#include <cstdint>
#include <string>

namespace ironquay {

constexpr std::chrono::hours kAbandonedAfter{24};

// A fresh name for a temporary: this process's tag and id, sequence, and the clock.
std::string temporary_name(uint64_t sequence);

// Removes from folder (UTF-8) the writer's temporaries that the rules above find abandoned; anything it cannot
// look at or remove stays, quietly.
void remove_leftover_temporaries(const std::string &folder);

} // namespace ironquay
