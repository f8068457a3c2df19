#pragma once
#include <godot_cpp/classes/object.hpp>
