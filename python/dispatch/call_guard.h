// The guard of the binding's calls on a model. Every method of a class with
// an environment (Env and the handle classes) runs under it unless its
// registration marks it as a read: while one such call runs on an
// environment, any other that Python code started meanwhile (a user
// evaluator, sampler or callable, a finaliser, a signal handler, another
// thread) is refused before it changes anything. The state is the
// environment's, so the calling thread does not matter.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "api/handles.h"

namespace Tarvik_Impl {
class Env;
}

namespace Tarvik {

// Marks a registration whose call only reads (values, status, counts): it
// runs whatever else runs on the environment.
struct AllowedWhileBusy {};

// Marks the environment of the id busy with `call` for its lifetime, or
// raises when it is busy already. An ended environment is left to the call,
// which raises its own message.
class ModelCallGuard {
 public:
  ModelCallGuard(int environmentId, const char* call);
  ~ModelCallGuard();
  ModelCallGuard(const ModelCallGuard&) = delete;
  ModelCallGuard& operator=(const ModelCallGuard&) = delete;

 private:
  int environmentId_;
  Tarvik_Impl::Env* env_;
};

namespace call_guard_detail {

inline int environmentIdOf(const Env& env) noexcept { return env.environmentId(); }
template <typename Wrapper, const char* Kind>
int environmentIdOf(const Handle<Wrapper, Kind>& handle) noexcept {
  return handle.environmentId();
}

template <typename T>
using Plain = std::remove_cv_t<std::remove_pointer_t<std::remove_reference_t<T>>>;

template <typename T, typename = void>
struct HasEnvironment : std::false_type {};
template <typename T>
struct HasEnvironment<T, std::void_t<decltype(environmentIdOf(std::declval<const T&>()))>> : std::true_type {};

template <typename Self>
int selfEnvironmentId(const Self& self) noexcept {
  if constexpr (std::is_pointer_v<Self>)
    return environmentIdOf(*self);
  else
    return environmentIdOf(self);
}

// The function pointer type of a function pointer or function object.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
  using Pointer = R (*)(A...);
};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <typename R, typename C, typename... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <typename Pointer>
struct FirstHasEnvironment : std::false_type {};
template <typename R, typename Self, typename... A>
struct FirstHasEnvironment<R (*)(Self, A...)> : HasEnvironment<Plain<Self>> {};

template <typename Func, typename R, typename Self, typename... A>
auto guardFunction(Func f, std::string call, R (*)(Self, A...)) {
  return [f = std::move(f), call = std::move(call)](Self self, A... args) -> R {
    const ModelCallGuard guard(selfEnvironmentId(self), call.c_str());
    return f(std::forward<Self>(self), std::forward<A>(args)...);
  };
}

// A member function takes `self` as a pointer to the registered class, as
// the binding library binds it.
template <typename Type, typename R, typename C, typename... A>
auto guardMember(R (C::*f)(A...), std::string call) {
  return [f, call = std::move(call)](Type* self, A... args) -> R {
    const ModelCallGuard guard(environmentIdOf(*self), call.c_str());
    return (self->*f)(std::forward<A>(args)...);
  };
}
template <typename Type, typename R, typename C, typename... A>
auto guardMember(R (C::*f)(A...) const, std::string call) {
  return [f, call = std::move(call)](const Type* self, A... args) -> R {
    const ModelCallGuard guard(environmentIdOf(*self), call.c_str());
    return (self->*f)(std::forward<A>(args)...);
  };
}

}  // namespace call_guard_detail

// What a class of type Type registers as its method `name`: f itself when
// the method only reads (an AllowedWhileBusy among the extras) or `self` has
// no environment, else f under a ModelCallGuard naming "Class::name".
template <typename Type, typename Func, typename... Extra>
decltype(auto) guardedCall(Func&& f, const char* className, const char* name, const Extra&...) {
  using namespace call_guard_detail;
  using F = std::decay_t<Func>;
  constexpr bool reads = (std::is_same_v<Extra, AllowedWhileBusy> || ...);
  if constexpr (std::is_member_function_pointer_v<F>) {
    if constexpr (reads || !HasEnvironment<Type>::value)
      return std::forward<Func>(f);
    else
      return guardMember<Type>(f, std::string(className) + "::" + name);
  } else {
    using Pointer = typename Signature<F>::Pointer;
    if constexpr (reads || !FirstHasEnvironment<Pointer>::value)
      return std::forward<Func>(f);
    else
      return guardFunction(F(std::forward<Func>(f)), std::string(className) + "::" + name,
                           static_cast<Pointer>(nullptr));
  }
}

}  // namespace Tarvik
