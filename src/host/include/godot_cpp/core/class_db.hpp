/*
 * Turns C++ member function pointers into objects that can be called with a list of Variants.
 * register_class adds the class to the registry and then runs its _bind_methods, where bind_method
 * wraps a pointer in a MethodBindT and passes it on with its names and defaults. Inside the
 * wrapper, TypeInfo describes the parameters and Caster converts the incoming values. Both are
 * chosen at compile time, so an unsupported parameter type stops the build and does not fail
 * during a call.
 */
#pragma once
// Class registration: the registry records classes, their bound methods, argument names, defaults and
// type information, and can call a method by name as the engine's binding layer does.
#include <godot_cpp/classes/ref.hpp>
#include <godot_cpp/core/memory.hpp>
#include <godot_cpp/core/object.hpp>

#include <list>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace godot {

struct MethodDefinition {
    StringName name;
    std::list<StringName> args;
    MethodDefinition() {}
    // Lets a StringName stand in for D_METHOD when there are no argument names. A string literal
    // cannot, as it would need two user-defined conversions in a row.
    MethodDefinition(StringName p_name) : name(p_name) {}
};

// The binding's three forms: every name converts implicitly to StringName.
MethodDefinition D_METHOD(StringName p_name);
MethodDefinition D_METHOD(StringName p_name, StringName p_arg1);
template <typename... Args>
MethodDefinition D_METHOD(StringName p_name, StringName p_arg1, Args... args) {
    // Recurses on the remaining names until the two-name form is reached, then puts this one in
    // front. With a, b and c, the inner call deals with b and c, and push_front places a before
    // them, keeping declaration order.
    MethodDefinition md = D_METHOD(p_name, args...);
    md.args.push_front(p_arg1);
    return md;
}

#define DEFVAL(m_defval) (m_defval)

namespace host_detail {

// Takes the functions as template arguments, so that sameness is known at compile time and can
// feed a static_assert; the specialization below matches only when both are one function.
template <auto A, auto B>
struct FunctionsAreSame {
    static bool const value = false;
};
template <auto A>
struct FunctionsAreSame<A, A> {
    static bool const value = true;
};

// Has no definition of its own, so a type without a specialization, such as uint32_t, is a compile
// error where it is used.
template <typename T>
struct TypeInfo;
// int32_t and int64_t both become INT, so is_int32 is what still tells the narrower one apart.
#define IRONQUAY_HOST_TYPE(m_type, m_variant_type, m_int32)                                            \
    template <>                                                                                        \
    struct TypeInfo<m_type> {                                                                          \
        static constexpr Variant::Type type = Variant::m_variant_type;                                 \
        static constexpr bool is_int32 = m_int32;                                                      \
        static const char *class_name() { return ""; }                                                 \
    };
// void and Variant share NIL, so the type alone does not show whether a method returns nothing or
// returns any value.
IRONQUAY_HOST_TYPE(void, NIL, false)
IRONQUAY_HOST_TYPE(Variant, NIL, false)
IRONQUAY_HOST_TYPE(bool, BOOL, false)
IRONQUAY_HOST_TYPE(int32_t, INT, true)
IRONQUAY_HOST_TYPE(int64_t, INT, false)
IRONQUAY_HOST_TYPE(double, FLOAT, false)
IRONQUAY_HOST_TYPE(float, FLOAT, false)
IRONQUAY_HOST_TYPE(String, STRING, false)
IRONQUAY_HOST_TYPE(Dictionary, DICTIONARY, false)
IRONQUAY_HOST_TYPE(Array, ARRAY, false)
IRONQUAY_HOST_TYPE(PackedByteArray, PACKED_BYTE_ARRAY, false)
IRONQUAY_HOST_TYPE(PackedInt32Array, PACKED_INT32_ARRAY, false)
IRONQUAY_HOST_TYPE(PackedFloat32Array, PACKED_FLOAT32_ARRAY, false)
IRONQUAY_HOST_TYPE(PackedStringArray, PACKED_STRING_ARRAY, false)
#undef IRONQUAY_HOST_TYPE
template <typename T>
struct TypeInfo<Ref<T>> {
    static constexpr Variant::Type type = Variant::OBJECT;
    static constexpr bool is_int32 = false;
    // Returns an owning string because the characters belong to a local that dies on return; the
    // table above can return a pointer since its text is a literal.
    static std::string class_name() {
        CharString name = String(T::get_class_static()).utf8();
        return std::string(name.get_data());
    }
};

template <typename T>
struct Caster {
    // Names the conversion operator outright, so the compiler does not have to choose among
    // Variant's many conversions.
    static T cast(const Variant &v) { return v.operator T(); }
};
template <>
struct Caster<Variant> {
    static Variant cast(const Variant &v) { return v; }
};
template <typename T>
struct Caster<Ref<T>> {
    // Uses Ref's Variant constructor, so an object of the wrong class reaches the method as a null
    // Ref, not as an error.
    static Ref<T> cast(const Variant &v) { return Ref<T>(v); }
};

struct ArgInfo {
    Variant::Type type = Variant::NIL;
    bool is_int32 = false;
    std::string class_name;
};

// A parameter is taken by value or by const reference, as the binding's type information accepts; any other
// form has no TypeInfo and fails to compile.
template <typename T>
using ParamType = std::conditional_t<std::is_reference_v<T> && std::is_const_v<std::remove_reference_t<T>>,
                                     std::remove_cv_t<std::remove_reference_t<T>>, T>;

// For const Ref<Image> & the reference and const are stripped, giving OBJECT, false and "Image". A
// non-const reference stays as it is and finds no TypeInfo.
template <typename T>
ArgInfo arg_info() {
    using D = ParamType<T>;
    ArgInfo info;
    info.type = TypeInfo<D>::type;
    info.is_int32 = TypeInfo<D>::is_int32;
    info.class_name = TypeInfo<D>::class_name();
    return info;
}

} // namespace host_detail

// Hides the method's signature behind virtual calls, so that methods of different classes and
// shapes can be stored and called alike.
class MethodBind {
public:
    virtual ~MethodBind() = default;
    // p_args must hold at least argument_count() values, because they are indexed without a length
    // check; defaults for omitted arguments have to be added before the call.
    virtual Variant call(Object *p_instance, const std::vector<Variant> &p_args) const = 0;
    virtual int argument_count() const = 0;
    virtual bool is_const() const = 0;
    virtual std::vector<host_detail::ArgInfo> argument_info() const = 0;
    virtual host_detail::ArgInfo return_info() const = 0;
};

namespace host_detail {

template <bool Const, typename T, typename R, typename... Args>
class MethodBindT : public MethodBind {
public:
    using Method = std::conditional_t<Const, R (T::*)(Args...) const, R (T::*)(Args...)>;
    explicit MethodBindT(Method p_method) : method_(p_method) {}

    Variant call(Object *p_instance, const std::vector<Variant> &p_args) const override {
        // p_instance must be a T or derived from it: the cast gives null otherwise, and self is
        // used without a test.
        T *self = Object::cast_to<T>(p_instance);
        return invoke(self, p_args, std::index_sequence_for<Args...>{});
    }
    int argument_count() const override { return static_cast<int>(sizeof...(Args)); }
    bool is_const() const override { return Const; }
    std::vector<ArgInfo> argument_info() const override { return {arg_info<Args>()...}; }
    ArgInfo return_info() const override { return arg_info<R>(); }

private:
    template <size_t... I>
    Variant invoke(T *self, const std::vector<Variant> &p_args, std::index_sequence<I...>) const {
        // A void result cannot be handed to Variant's constructor, so that case runs the call as a
        // statement and returns nil.
        if constexpr (std::is_void_v<R>) {
            (self->*method_)(Caster<ParamType<Args>>::cast(p_args[I])...);
            return Variant();
        } else {
            return Variant((self->*method_)(Caster<ParamType<Args>>::cast(p_args[I])...));
        }
    }
    Method method_;
};

// Const and non-const member pointers are distinct types, hence an overload for each; the one
// chosen fixes what is_const() reports.
template <typename T, typename R, typename... Args>
std::unique_ptr<MethodBind> make_bind(R (T::*p_method)(Args...)) {
    return std::make_unique<MethodBindT<false, T, R, Args...>>(p_method);
}
template <typename T, typename R, typename... Args>
std::unique_ptr<MethodBind> make_bind(R (T::*p_method)(Args...) const) {
    return std::make_unique<MethodBindT<true, T, R, Args...>>(p_method);
}
// Only the pointer's type is used. T is the class that declares the method, so an inherited method
// named through a derived class is still bound under its base.
template <typename T, typename R, typename... Args>
const StringName &class_of(R (T::*)(Args...)) {
    return T::get_class_static();
}
template <typename T, typename R, typename... Args>
const StringName &class_of(R (T::*)(Args...) const) {
    return T::get_class_static();
}

} // namespace host_detail

class ClassDB {
public:
    template <typename T>
    static void register_class(bool p_virtual = false) {
        // self_type is inherited, so a class without GDCLASS shows its parent's here and is
        // refused.
        static_assert(std::is_same_v<typename T::self_type, T>, "Class not declared properly, please use GDCLASS.");
        // _bind_methods is inherited too: without its own, both names denote one function.
        static_assert(!host_detail::FunctionsAreSame<T::self_type::_bind_methods, T::parent_type::_bind_methods>::value,
                      "Class must declare 'static void _bind_methods'.");
        static_assert(!std::is_abstract_v<T>, "Class is abstract, please use GDREGISTER_ABSTRACT_CLASS.");
        (void)p_virtual;
        // The lambda captures nothing and so converts to the plain function pointer wanted here.
        // When the class is not added, registration stops before any method is bound.
        if (!_add_class(T::get_class_static(), T::get_parent_class_static(),
                        []() -> Object * { return memnew(T); })) {
            return;
        }
        // Has to follow _add_class, so that the class is in the registry by the time its methods
        // are bound to it.
        T::initialize_class();
    }

    template <typename N, typename M, typename... VarArgs>
    static MethodBind *bind_method(N p_method_name, M p_method, VarArgs... p_args) {
        // Copy-initialised, as the binding's array of defaults: only implicit conversions to Variant.
        Variant args[sizeof...(p_args) + 1] = {p_args..., Variant()};
        // The extra Variant() keeps the array from having zero length when there are no defaults,
        // and is left out of this copy: two defaults make an array of 3, of which 2 are taken.
        std::vector<Variant> defaults(args, args + sizeof...(p_args));
        return _bind(host_detail::class_of(p_method), p_method_name, host_detail::make_bind(p_method),
                     std::move(defaults));
    }

private:
    // The registry behind the two templates above; host-only, so out of the library's reach.
    static bool _add_class(const StringName &p_name, const StringName &p_parent, Object *(*p_create)());
    // The unique_ptr moves ownership of the bind into this call.
    static MethodBind *_bind(const StringName &p_class, MethodDefinition p_definition,
                             std::unique_ptr<MethodBind> p_bind, std::vector<Variant> p_defaults);
};

#define GDREGISTER_CLASS(m_class) ::godot::ClassDB::register_class<m_class>();

} // namespace godot
