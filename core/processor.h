// What the processor offers beyond the instruction set the build assumes,
// for the few loops that pick a wider form at run time.
#pragma once

namespace Tarvik_Impl {

// AVX2, asked once. Also right for a caller among the static initialisers,
// which may run before the processor model is set up.
inline bool avx2Available() {
#if defined(__GNUC__) && defined(__x86_64__)
  static const bool available = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
  return available;
#else
  return false;
#endif
}

}  // namespace Tarvik_Impl
