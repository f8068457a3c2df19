#pragma once
// memnew is a macro and memdelete a function template in namespace godot, as in the binding.
#define memnew(m_class) (new m_class)

namespace godot {
template <typename T>
void memdelete(T *p_class) {
    delete p_class;
}
} // namespace godot
