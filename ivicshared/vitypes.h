/* The scalar types of IVI-C and VISA (ViSession, ViStatus, ViBoolean,
 * ViChar, ...), for C (C89 on) and C++.
 *
 * Where the VISA type header that the IVI shared components install is
 * present (Windows), it supplies them; elsewhere these definitions keep the
 * same names, sizes and values. */
#ifndef KVX_IVICSHARED_VITYPES_H
#define KVX_IVICSHARED_VITYPES_H

#if defined(_WIN32) && defined(__has_include)
#if __has_include(<visatype.h>)
#define KVX_SYSTEM_VISATYPE 1
#endif
#endif

#if defined(KVX_SYSTEM_VISATYPE)
#include <visatype.h>
#else

#include <limits.h>

/* The 32-bit integer types: long on Windows (32 bits there, and the type the
 * system's VISA header uses), elsewhere int where it has 32 bits, else long. */
#if UINT_MAX == 0xFFFFFFFFUL && !defined(_WIN32)
typedef unsigned int ViUInt32;
typedef signed int ViInt32;
#else
typedef unsigned long ViUInt32;
typedef signed long ViInt32;
#endif
typedef ViUInt32* ViPUInt32;
typedef ViInt32* ViPInt32;
typedef ViUInt32* ViAUInt32;
typedef ViInt32* ViAInt32;

typedef unsigned short ViUInt16;
typedef signed short ViInt16;
typedef ViUInt16* ViPUInt16;
typedef ViInt16* ViPInt16;
typedef ViInt16* ViAInt16;

typedef unsigned char ViUInt8;
typedef signed char ViInt8;
typedef ViUInt8* ViPUInt8;
typedef ViInt8* ViPInt8;

typedef char ViChar;
typedef ViChar* ViPChar;
typedef unsigned char ViByte;
typedef ViByte* ViPByte;
typedef void* ViAddr;
typedef ViAddr* ViPAddr;

typedef float ViReal32;
typedef double ViReal64;
typedef ViReal32* ViPReal32;
typedef ViReal64* ViPReal64;
typedef ViReal64* ViAReal64;

typedef ViPChar ViString;
typedef const ViChar* ViConstString;
typedef ViString ViRsrc;
typedef ViConstString ViConstRsrc;

typedef ViUInt16 ViBoolean;
typedef ViBoolean* ViPBoolean;

typedef ViInt32 ViStatus;
typedef ViStatus* ViPStatus;
typedef ViUInt32 ViObject;
typedef ViObject ViSession;
typedef ViSession* ViPSession;
typedef ViUInt32 ViAttr;

/* Calling convention of exported functions: __stdcall on 32-bit Windows,
 * the platform's only one elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define _VI_FUNC __stdcall
#define _VI_FUNCC __cdecl
#else
#define _VI_FUNC
#define _VI_FUNCC
#endif
#define _VI_FAR

#define VI_NULL 0
#define VI_TRUE ((ViBoolean)1)
#define VI_FALSE ((ViBoolean)0)
#define VI_SUCCESS ((ViStatus)0L)

#endif /* KVX_SYSTEM_VISATYPE */

#endif /* KVX_IVICSHARED_VITYPES_H */
