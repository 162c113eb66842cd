/* Test hooks of the IVI-C session library: injected failures and a view of
 * its inner state. Not for drivers or their clients. C (C89 on) and C++. */
#ifndef KVX_IVICSHARED_IVICSHARED_TESTING_H
#define KVX_IVICSHARED_IVICSHARED_TESTING_H

#include "ivicshared/ivicshared.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The operations whose failure a test can inject. */
typedef enum IviSessionTestOperation {
    IVISESSION_TEST_NEW = 0,
    IVISESSION_TEST_SET_DATA_PTR = 1,
    IVISESSION_TEST_DISPOSE = 2
} IviSessionTestOperation;

/* Makes the next call of the operation (on any thread) fail with status
 * (non-zero) instead of working: New writes VI_NULL and creates nothing,
 * SetDataPtr keeps the data pointer, Dispose keeps the session. A call that
 * fails on its own (a VI_NULL pointer, an invalid session) fails as usual
 * and leaves the injection armed. A status of 0 disarms the operation. */
IVISESSION_EXPORT void IviSessionTest_FailNext(IviSessionTestOperation operation, ViStatus status);
/* The number of sessions that exist now. */
IVISESSION_EXPORT ViInt32 IviSessionTest_LiveSessions(void);
/* The number of threads waiting in IviSession_Lock for the session; -1 when
 * the session does not exist. */
IVISESSION_EXPORT ViInt32 IviSessionTest_LockWaiters(ViSession session);

#ifdef __cplusplus
}
#endif

#endif /* KVX_IVICSHARED_IVICSHARED_TESTING_H */
