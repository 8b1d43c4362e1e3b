// Choosing, once per process, between a function compiled for AVX2 and its baseline twin.
//
// A scanner that gains from 32-byte blocks is written once as an always-inline body and
// wrapped twice: one wrapper carries __attribute__((target("avx2"))), the other none. Both
// wrappers are built by GCC and clang alike, and no other code of the program is compiled
// for AVX2, so nothing AVX2 can leak into a shared template that a baseline machine runs.
#pragma once

namespace kelvane {

// True when the processor runs AVX2 instructions. The processor is asked once; later calls
// return the stored answer.
bool cpu_has_avx2();

// `avx2` when the processor runs AVX2 instructions, else `baseline`: the two variants of one
// function. Keep the result in a function-local static, so that the choice is made once.
template <typename Function>
Function* avx2_or_baseline(Function* avx2, Function* baseline) {
  return cpu_has_avx2() ? avx2 : baseline;
}

}  // namespace kelvane
