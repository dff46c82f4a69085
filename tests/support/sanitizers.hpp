// Whether this program is built with a sanitizer. GCC says so with __SANITIZE_ADDRESS__ and
// __SANITIZE_THREAD__; clang 16, which builds the sanitizer suites, only through __has_feature.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TESTSUPPORT_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESTSUPPORT_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(TESTSUPPORT_THREAD_SANITIZER)
#define TESTSUPPORT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESTSUPPORT_SANITIZED 1
#endif
#endif
