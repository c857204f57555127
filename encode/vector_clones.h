// REELQUAD_VECTOR_CLONES marks a per-pixel function to be built three times: for the x86-64
// baseline (SSE2), for AVX2 and for AVX-512 (x86-64-v4: byte and word lanes), the copy that suits
// the processor being chosen once at start-up. The work is integer arithmetic, so every copy gives
// the same bytes. That
// needs a loader that can pick among copies of a function (glibc's ifunc); elsewhere the mark is
// empty and the function is built once. So it is under ThreadSanitizer, which instruments the
// function that picks the copy, and the loader runs that before the sanitizer is set up.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define REELQUAD_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define REELQUAD_THREAD_SANITIZER 1
#endif

#if defined(__x86_64__) && defined(__GLIBC__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(REELQUAD_THREAD_SANITIZER)
#define REELQUAD_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define REELQUAD_VECTOR_CLONES
#endif
