/* The C11 thread calls the C client uses (thrd_create, thrd_join,
 * thrd_yield): <threads.h> where the C library has it; where it lacks it (the
 * Windows C runtime of mingw-w64), the same calls over the system's threads. */
#ifndef KVX_IVIC_TESTS_C_THREADS_H
#define KVX_IVIC_TESTS_C_THREADS_H

#if defined(__has_include)
#if __has_include(<threads.h>)
#define KVX_HAVE_C11_THREADS 1
#endif
#elif !defined(_WIN32)
#define KVX_HAVE_C11_THREADS 1
#endif

#if defined(KVX_HAVE_C11_THREADS)
#include <threads.h>
#else

#include <stdlib.h>
#include <windows.h>

typedef HANDLE thrd_t;
typedef int (*thrd_start_t)(void*);
enum { thrd_success = 0, thrd_nomem = 1, thrd_error = 2 };

struct KvxThreadStart {
    thrd_start_t function;
    void* argument;
};

static DWORD WINAPI KvxThreadMain(LPVOID parameter)
{
    struct KvxThreadStart start = *(struct KvxThreadStart*)parameter;
    free(parameter);
    return (DWORD)start.function(start.argument);
}

static int thrd_create(thrd_t* thread, thrd_start_t function, void* argument)
{
    struct KvxThreadStart* start = (struct KvxThreadStart*)malloc(sizeof *start);
    if (start == NULL) {
        return thrd_nomem;
    }
    start->function = function;
    start->argument = argument;
    *thread = CreateThread(NULL, 0, KvxThreadMain, start, 0, NULL);
    if (*thread == NULL) {
        free(start);
        return thrd_error;
    }
    return thrd_success;
}

static int thrd_join(thrd_t thread, int* result)
{
    DWORD code = 0;
    if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeThread(thread, &code)) {
        CloseHandle(thread);
        return thrd_error;
    }
    CloseHandle(thread);
    if (result != NULL) {
        *result = (int)code;
    }
    return thrd_success;
}

static void thrd_yield(void) { SwitchToThread(); }

#endif /* KVX_HAVE_C11_THREADS */

#endif /* KVX_IVIC_TESTS_C_THREADS_H */
