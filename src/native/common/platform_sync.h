#pragma once
// What it takes, in each platform's calls, for a written file to survive a power cut, and whether the process
// that wrote a temporary still runs. POSIX syncs with fsync, Linux a whole file system at once with syncfs;
// Windows flushes a file with FlushFileBuffers (through _commit) and has no call to flush a folder's entries,
// which NTFS journals itself. Every call gives 0 or the system's error number.
#include <cstdint>
#include <string>
#include <vector>

namespace ironquay {

// The open file's data and size reach the disk.
int sync_descriptor(int fd);

// The closed file at path (UTF-8) reaches the disk, for a writer that wrote it by name.
int sync_named_file(const std::string &path);

// Whether one call can sync a whole file system (sync_file_systems); where it cannot, a batch syncs each
// file before closing it.
bool syncs_whole_file_systems();

// Every file system holding one of the folders reaches the disk: its files' data and its folders' entries.
// Where syncs_whole_file_systems() is false, does nothing.
int sync_file_systems(const std::vector<std::string> &folders);

// The folder's entries (a rename into it, a new name) reach the disk. Nothing on Windows, where no call does it.
int sync_folder(const std::string &folder);

unsigned long current_process_id();

// True only when no process with this id runs where this process runs; one that exists but is not ours to
// signal, and any doubt, count as running.
bool process_is_gone(unsigned long pid);

// A tag of where this process's ids mean something: its host's name and, on Linux, its process-id namespace.
// Two processes with the same tag see each other's ids.
uint32_t process_space_tag();

} // namespace ironquay
