// The list items of the read engine: runs of integers, reals, strings or
// enumeration values with separator characters between them, stored into a
// caller's array (one element per pointer-array slot) or a new SAFEARRAY
// ("$S"). A list ends at its element count, at the end of the message, or
// at the first character after an element that is not a separator, which
// is given back for the next item. In a list whose separators are all
// white space, a run of white space between two elements separates them.
#pragma once

#include "io/read_engine.h"

namespace kvx {

// Item handlers (read item types 2, 4, 12 and 15).
HRESULT ReadIntegerList(ReadItemCall& call);
HRESULT ReadRealList(ReadItemCall& call);
HRESULT ReadStringList(ReadItemCall& call);
HRESULT ReadEnumList(ReadItemCall& call);

}  // namespace kvx
