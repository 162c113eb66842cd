// The binary readers: the read engine's %b (an IEEE 488.2 definite-length
// block, "#" then one digit n then n length digits then the payload) and %y
// (raw binary without a header), and the payload step of the session's block
// reads. Multi-byte elements travel in the instrument's byte order and are
// reversed element by element when it differs from the host's.
//
// Nothing an instrument names sizes an allocation by itself: a block longer
// than its destination is drained in bounded chunks, and a block read into a
// new SAFEARRAY grows with the bytes that actually arrive.
#pragma once

#include <cstdint>
#include <vector>

#include "io/read_engine.h"

namespace kvx {

// Item handlers (read item types 5 and 6).
HRESULT ReadBlockItem(ReadItemCall& call);
HRESULT ReadRawItem(ReadItemCall& call);

// Reads up to `count` bytes raw (the read terminator is data here) into
// `destination`, in as many buffer reads as the message needs; stops early
// when the message ends. `got` receives the bytes delivered.
HRESULT ReadRawBytes(IIoBuffer& buffer, BYTE* destination, std::int64_t count, std::int64_t& got);

// Reads and drops up to `count` raw bytes in bounded chunks; `dropped`
// (optional) receives how many arrived. A chunk limit below the default
// keeps each read at most that long.
HRESULT DropRawBytes(IIoBuffer& buffer, std::int64_t count, std::int64_t* dropped = nullptr, LONG chunkLimit = 0);

// Reads up to `count` raw bytes into a growing vector (count -1: up to the
// end of the message, in reads of `chunk` bytes).
HRESULT ReadRawToVector(IIoBuffer& buffer, std::int64_t count, LONG chunk, std::vector<BYTE>& bytes);

// Reverses the bytes of each whole element of `size` bytes.
void ReverseElementsInPlace(BYTE* data, std::int64_t elements, int size);

// Parses the length digits of a block header: every one must be 0-9.
bool ParseBlockLength(const char* digits, LONG count, LONG& length);

// The session's block payload: min(count × size, byteCount) bytes into
// `values`, reversed when bigEndian; actual receives the whole elements
// read. With flushToEnd the rest of the block is drained and then the rest
// of the message discarded, whose status is the result.
HRESULT ReadBlockBody(IIoBuffer& buffer, BYTE* values, LONG count, int size, LONG byteCount, LONG* actual,
                      bool flushToEnd, bool bigEndian);
// The same into a vector that grows with the bytes that arrive: the whole
// elements of the block.
HRESULT ReadBlockBody(IIoBuffer& buffer, std::vector<BYTE>& bytes, int size, LONG byteCount, bool flushToEnd,
                      bool bigEndian);

}  // namespace kvx
