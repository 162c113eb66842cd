// A growing byte buffer written through a cursor: a writer asks for room for
// at most n bytes, stores what it has through the returned pointer and
// commits where it stopped. Between the request and the commit no check is
// made per byte, which keeps the small pieces of a trace record cheap.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace kvx {

class TextBuffer {
public:
    // Room for `count` more bytes after the text; the pointer stays valid
    // until the next call that may grow the buffer. Throws std::bad_alloc
    // when the room cannot be made (the text is left as it was).
    char* Room(size_t count)
    {
        if (capacity_ - size_ < count) {
            Grow(count);
        }
        return data_.get() + size_;
    }
    // The text now ends at `end`, a position within the last room made.
    void Commit(const char* end) { size_ = static_cast<size_t>(end - data_.get()); }

    void Append(std::string_view text) { Commit(Put(Room(text.size()), text)); }

    // Copies `text` to `at`; the end of the copy. Short texts, the common
    // case of a trace record's pieces, are copied in a few word moves.
    static char* Put(char* at, std::string_view text)
    {
        const char* from = text.data();
        const size_t count = text.size();
        if (count >= 8 && count <= 16) {
            std::memcpy(at, from, 8);
            std::memcpy(at + count - 8, from + count - 8, 8);
        } else if (count >= 4 && count < 8) {
            std::memcpy(at, from, 4);
            std::memcpy(at + count - 4, from + count - 4, 4);
        } else if (count < 4) {
            for (size_t i = 0; i < count; ++i) {
                at[i] = from[i];
            }
        } else {
            std::memcpy(at, from, count);
        }
        return at + count;
    }
    void Reserve(size_t capacity)
    {
        if (capacity > capacity_) {
            Grow(capacity - size_);
        }
    }

    std::string_view View() const { return std::string_view(data_.get(), size_); }
    size_t Size() const { return size_; }
    bool Empty() const { return size_ == 0; }
    void Clear() { size_ = 0; }
    // Takes back the text after its first `size` bytes.
    void Truncate(size_t size)
    {
        if (size < size_) {
            size_ = size;
        }
    }

private:
    void Grow(size_t count)
    {
        size_t capacity = capacity_ < 256 ? 256 : capacity_;
        while (capacity - size_ < count) {
            if (capacity > std::numeric_limits<size_t>::max() / 2) {
                throw std::bad_alloc();
            }
            capacity *= 2;
        }
        std::unique_ptr<char[]> grown(new char[capacity]);
        if (size_ > 0) {
            std::memcpy(grown.get(), data_.get(), size_);
        }
        data_ = std::move(grown);
        capacity_ = capacity;
    }

    std::unique_ptr<char[]> data_;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace kvx
