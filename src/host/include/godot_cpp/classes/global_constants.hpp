/*
 * Status codes in which zero is success; explicit numbers keep the gaps.
 */
#pragma once
namespace godot {
enum Error {
    OK = 0,
    FAILED = 1,
    ERR_OUT_OF_MEMORY = 6,
    ERR_INVALID_DATA = 30,
    ERR_INVALID_PARAMETER = 31,
};
} // namespace godot
