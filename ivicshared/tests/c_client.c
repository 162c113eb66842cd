/* A C89 client of the session library: one session through its whole life.
 * Exits with 0 when every step gave what it should. */
#include <stdio.h>
#include <string.h>

#include "ivicshared/ivicshared.h"
#include "ivicshared/ivicshared_testing.h"

/* Runs its checks in a fixed order on one handle, each relying on the state the earlier ones left;
   a failed check is printed and counted but does not stop the run, so one fault can show up as
   several failures. */
static int failures = 0;

static void Check(int ok, const char* what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

int main(void)
{
    ViSession vi = VI_NULL;
    ViAddr data = VI_NULL;
    ViBoolean hasLock = VI_FALSE;
    ViStatus code = VI_SUCCESS;
    ViChar text[32];
    int cookie = 7;

    Check(IviSession_New(&vi) == VI_SUCCESS && vi != VI_NULL, "New gives a session");
    Check(IviSessionTest_LiveSessions() == 1, "one session lives");

    Check(IviSession_SetDataPtr(vi, &cookie) == VI_SUCCESS, "SetDataPtr");
    Check(IviSession_GetDataPtr(vi, &data) == VI_SUCCESS && data == &cookie, "GetDataPtr");

    Check(IviSession_Lock(vi, &hasLock) == VI_SUCCESS && hasLock == VI_TRUE, "Lock sets the flag");
    /* The set flag makes Lock return without taking the lock again: the depth stays 1, so the
       single Unlock below frees it. */
    Check(IviSession_Lock(vi, &hasLock) == VI_SUCCESS, "Lock with the flag set");
    Check(IviSession_Unlock(vi, &hasLock) == VI_SUCCESS && hasLock == VI_FALSE, "Unlock clears the flag");
    /* VI_NULL is needed here: with hasLock, now VI_FALSE, Unlock would return VI_SUCCESS before
       looking at the holder. */
    Check(IviSession_Unlock(vi, VI_NULL) == IVISESSION_ERROR_LOCK_NOT_HELD, "the lock was taken once");

    Check(IviSession_SetError(vi, (ViStatus)0xBFFA0001L, "card failed") == VI_SUCCESS, "SetError");
    /* 11 bytes of text and the NUL make 12; a size query keeps the error for the next call. */
    Check(IviSession_GetError(vi, 0, &code, VI_NULL) == 12 && code == (ViStatus)0xBFFA0001L,
          "GetError gives the size needed");
    Check(IviSession_GetError(vi, (ViInt32)sizeof text, &code, text) == VI_SUCCESS && strcmp(text, "card failed") == 0,
          "GetError copies the description");
    Check(IviSession_GetError(vi, (ViInt32)sizeof text, &code, text) == VI_SUCCESS && code == VI_SUCCESS &&
              text[0] == '\0',
          "the error was cleared by reading it");

    Check(IviSession_Dispose(vi) == VI_SUCCESS, "Dispose");
    /* Dispose zeroed the slot's lock word, so the handle's generation no longer matches. */
    Check(IviSession_GetDataPtr(vi, &data) == IVISESSION_ERROR_INVALID_SESSION, "disposed session");
    Check(IviSessionTest_LiveSessions() == 0, "no session lives");

    return failures == 0 ? 0 : 1;
}
