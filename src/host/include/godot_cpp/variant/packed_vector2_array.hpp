#pragma once
#include <godot_cpp/host/variant_core.hpp>
