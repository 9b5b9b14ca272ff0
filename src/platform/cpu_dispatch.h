#pragma once
// The run-time choice between the plain build of a kernel and its AVX2 build.
//
// The program is built for the baseline x86-64 instruction set. Where the
// compiler can also build single functions for AVX2 ([[gnu::target("avx2")]]
// with the <immintrin.h> intrinsics), the build defines VELMORA_X86_AVX2 for
// every library and test alike, so that all of them see the same kernels.
// A kernel may then have an AVX2 build next to its plain one, taken when
// CpuHasAvx2() says the processor runs it. Everywhere else only the plain
// builds exist.
//
// A kernel file names its builds once,
//     constexpr KernelBuilds<Fn> kBuilds{Plain, VELMORA_AVX2_BUILD(Avx2)};
// and calls BestBuild(kBuilds) to run, AvailableBuilds(kBuilds) to hand every
// build to the tests that check each against the plain one.

#include <vector>

namespace velmora::detail {

// Whether the AVX2 builds of the kernels may run here (asked once).
inline bool CpuHasAvx2() {
#ifdef VELMORA_X86_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

// The builds of one kernel of type Fn (a function type): the plain one
// always, the AVX2 one where it was built (null elsewhere).
template <typename Fn>
struct KernelBuilds {
    Fn* plain;
    Fn* avx2;
};

// `function` where AVX2 builds exist, null elsewhere (where the function is
// not defined at all).
#ifdef VELMORA_X86_AVX2
#define VELMORA_AVX2_BUILD(function) (function)
#else
#define VELMORA_AVX2_BUILD(function) nullptr
#endif

// The fastest build that this processor runs.
template <typename Fn>
Fn* BestBuild(const KernelBuilds<Fn>& builds) {
    return builds.avx2 != nullptr && CpuHasAvx2() ? builds.avx2 : builds.plain;
}

// One build, named for the messages of the tests.
template <typename Fn>
struct KernelBuild {
    const char* name;
    Fn* run;
};

// Every build that this processor runs, the plain one first, so that each
// can be checked on its own.
template <typename Fn>
std::vector<KernelBuild<Fn>> AvailableBuilds(const KernelBuilds<Fn>& builds) {
    std::vector<KernelBuild<Fn>> all{{"plain", builds.plain}};
    if (builds.avx2 != nullptr && CpuHasAvx2()) all.push_back({"avx2", builds.avx2});
    return all;
}

}  // namespace velmora::detail
