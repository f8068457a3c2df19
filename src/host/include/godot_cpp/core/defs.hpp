/*
 * Supplies the per-platform symbol export attribute, unless GDE_EXPORT is already defined, and
 * pulls in real_t.
 */
#pragma once
#include <cstddef>
#include <cstdint>

#ifndef GDE_EXPORT
#if defined(_WIN32)
#define GDE_EXPORT __declspec(dllexport)
#elif defined(__GNUC__)
#define GDE_EXPORT __attribute__((visibility("default")))
#else
#define GDE_EXPORT
#endif
#endif

#include <godot_cpp/core/math_defs.hpp>
