// KVX_HOT_THREAD_LOCAL marks a thread-local variable of a shared library that
// is read on every call: where the toolchain allows, it is placed where the
// thread finds it without a call into the dynamic loader (the initial-exec
// model). Keep such variables few and small: a library loaded later by dlopen
// takes their room from the little the loader keeps free for that.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32)
#define KVX_HOT_THREAD_LOCAL __attribute__((tls_model("initial-exec")))
#else
#define KVX_HOT_THREAD_LOCAL
#endif
