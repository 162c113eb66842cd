/* The IVI-C session library (IviCShared): sessions with a data pointer, a
 * session lock and a recorded error. C (C89 on) and C++.
 *
 * Sessions
 *   IviSession_New hands out a new, non-zero handle; handles are never handed
 *   out twice in a process. A session lives until IviSession_Dispose. At most
 *   65,536 sessions exist at once; a New beyond that (or after about 2^32
 *   handles) gives IVISESSION_ERROR_OUT_OF_RESOURCES. Every call that names a
 *   session which is VI_NULL (where VI_NULL has no meaning of its own),
 *   disposed or never created returns IVISESSION_ERROR_INVALID_SESSION and
 *   has no effect.
 *
 * The session lock
 *   Recursive and owned by a thread: the owner may lock again, up to 65,535
 *   times in all (one more Lock gives IVISESSION_ERROR_OUT_OF_RESOURCES and
 *   changes nothing), and must unlock as often. A thread that locks while
 *   another owns the lock waits. If the session is disposed meanwhile, the
 *   waiter wakes and gets IVISESSION_ERROR_INVALID_SESSION. Dispose does not
 *   wait for the lock; the owner's later Unlock gets
 *   IVISESSION_ERROR_INVALID_SESSION.
 *   callerHasLock (may be VI_NULL) follows the IVI-C convention: Lock takes
 *   the lock only when *callerHasLock is VI_FALSE and then sets it to
 *   VI_TRUE; Unlock releases only when it is VI_TRUE and then sets it to
 *   VI_FALSE. An Unlock by a thread that does not own the lock returns
 *   IVISESSION_ERROR_LOCK_NOT_HELD and changes nothing (the flag included).
 *
 * Errors
 *   Each session keeps one error (a status and a description); VI_NULL names
 *   the calling thread's own error, which every thread has. The error kept is
 *   the first one recorded since the last GetError or ClearError: SetError
 *   replaces it only when none is kept (VI_SUCCESS) or when the one kept is a
 *   warning and the new one an error; a later error or warning never replaces
 *   an error. ClearError sets it to VI_SUCCESS with an empty description.
 *   GetError writes the status and copies the description by the IVI-C
 *   buffer rule (below); a GetError that copies (a buffer and a size other
 *   than 0, a truncated copy included) clears the error kept; a size query
 *   (buffer VI_NULL or size 0) leaves it, so that the caller can ask again
 *   with the size returned.
 *
 * The IVI-C buffer rule (GetError)
 *   Let L be the description's length in bytes.
 *   - buffer VI_NULL or bufferSize 0: nothing is copied; returns L + 1.
 *   - bufferSize negative: the caller vouches that the buffer is large
 *     enough; the whole text and its NUL are copied; returns 0.
 *   - bufferSize > L: the whole text and its NUL are copied; returns 0.
 *   - otherwise: at most bufferSize - 1 bytes and a NUL are copied, never
 *     ending inside a UTF-8 sequence; returns L + 1.
 */
#ifndef KVX_IVICSHARED_IVICSHARED_H
#define KVX_IVICSHARED_IVICSHARED_H

#include "ivicshared/vitypes.h"

/* The library exports these functions and nothing else; on Windows its
 * build defines IVISESSION_BUILDING, its clients import them. */
#if defined(_WIN32) && defined(IVISESSION_BUILDING)
#define IVISESSION_EXPORT __declspec(dllexport)
#elif defined(_WIN32)
#define IVISESSION_EXPORT __declspec(dllimport)
#elif defined(__GNUC__)
#define IVISESSION_EXPORT __attribute__((visibility("default")))
#else
#define IVISESSION_EXPORT
#endif

/* The library's own statuses. */
#define IVISESSION_ERROR_BASE ((ViStatus)0xBFFA3000L)
/* The session is VI_NULL, disposed or was never created. */
#define IVISESSION_ERROR_INVALID_SESSION ((ViStatus)0xBFFA3001L)
/* Unlock by a thread that does not own the session lock. */
#define IVISESSION_ERROR_LOCK_NOT_HELD ((ViStatus)0xBFFA3002L)
/* A required pointer argument is VI_NULL. */
#define IVISESSION_ERROR_NULL_POINTER ((ViStatus)0xBFFA3003L)
/* Memory, a system lock or a fresh session handle could not be had, or the
 * session lock is held as often as it can be. */
#define IVISESSION_ERROR_OUT_OF_RESOURCES ((ViStatus)0xBFFA3004L)

#ifdef __cplusplus
extern "C" {
#endif

/* Creates a session and writes its handle; on failure writes VI_NULL.
 * IVISESSION_ERROR_NULL_POINTER for a VI_NULL session pointer. */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_New(ViSession* session);
/* Destroys the session with its data pointer, lock and error. */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_Dispose(ViSession session);
/* Stores the session's data pointer (VI_NULL until set). */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_SetDataPtr(ViSession session, ViAddr dataPtr);
/* Writes the session's data pointer. IVISESSION_ERROR_NULL_POINTER for a
 * VI_NULL dataPtr. */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_GetDataPtr(ViSession session, ViAddr* dataPtr);
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_Lock(ViSession session, ViBoolean* callerHasLock);
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_Unlock(ViSession session, ViBoolean* callerHasLock);
/* Records the error of the session (VI_NULL: the calling thread's) unless an
 * earlier one is kept (see Errors above). A VI_NULL description is kept as an
 * empty one. */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_SetError(ViSession session, ViStatus errorCode,
                                                        ViConstString description);
/* Note the order: the buffer size comes before the status pointer.
 * IVISESSION_ERROR_NULL_POINTER for a VI_NULL errorCode (nothing changes);
 * otherwise 0 or a size as the buffer rule above says. */
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_GetError(ViSession session, ViInt32 bufferSize, ViStatus* errorCode,
                                                        ViChar description[]);
IVISESSION_EXPORT ViStatus _VI_FUNC IviSession_ClearError(ViSession session);

#ifdef __cplusplus
}
#endif

#endif /* KVX_IVICSHARED_IVICSHARED_H */
