/*
 * Chooses the width of real_t: float unless REAL_T_IS_DOUBLE is defined.
 */
#pragma once
namespace godot {
#ifdef REAL_T_IS_DOUBLE
typedef double real_t;
#else
typedef float real_t;
#endif
} // namespace godot
