#pragma once
#include <godot_cpp/host/variant_core.hpp>
#include <godot_cpp/variant/builtin_types.hpp>
