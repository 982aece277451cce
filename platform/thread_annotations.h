// Clang thread-safety annotations. They turn "guarded by" comments into compiler checks in the
// clang builds (-Wthread-safety) and expand to nothing elsewhere.
#pragma once

#if defined(__clang__)
#define YX_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define YX_THREAD_ANNOTATION(x)
#endif

#define YX_CAPABILITY(x) YX_THREAD_ANNOTATION(capability(x))
#define YX_SCOPED_CAPABILITY YX_THREAD_ANNOTATION(scoped_lockable)
#define YX_GUARDED_BY(x) YX_THREAD_ANNOTATION(guarded_by(x))
#define YX_PT_GUARDED_BY(x) YX_THREAD_ANNOTATION(pt_guarded_by(x))
#define YX_REQUIRES(...) YX_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define YX_EXCLUDES(...) YX_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define YX_ACQUIRE(...) YX_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define YX_RELEASE(...) YX_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define YX_TRY_ACQUIRE(...) YX_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define YX_ASSERT_CAPABILITY(...) YX_THREAD_ANNOTATION(assert_capability(__VA_ARGS__))
#define YX_RETURN_CAPABILITY(x) YX_THREAD_ANNOTATION(lock_returned(x))
#define YX_NO_THREAD_SAFETY_ANALYSIS YX_THREAD_ANNOTATION(no_thread_safety_analysis)
