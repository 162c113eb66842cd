/*
 * Wraps the C++ example helpers in C-callable functions. Text functions build a std::string inside
 * TextOut, which turns an exception into an empty text, and CopyOut moves the result into the
 * caller's buffer. Card functions work on a list that KvxExample_OpenCards creates and
 * KvxExample_FreeCards ends; in between, CardAt checks the index for each query on a card.
 */
#include "examples/c_support.h"

#include <cstring>
#include <string>
#include <vector>

#include "examples/setup.h"
#include "examples/view.h"

// Opaque to C callers. The vector is filled once when the list is opened, so a later change in a
// card shows only in a newly opened list.
struct KvxExampleCards {
    std::vector<kvx::example::CardState> cards;
};

namespace {

using kvx::example::CardState;

// Copies text into the caller's buffer, cut to fit; the full length + 1.
size_t CopyOut(const std::string& text, char* buffer, size_t size)
{
    // A null buffer or size 0 skips the copy, so a caller can ask for the needed size first.
    if (buffer && size > 0) {
        // One byte is kept for the NUL: "hello" with size 5 copies 4 characters, stores "hell" and
        // returns 6.
        const size_t count = text.size() < size ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), count);
        buffer[count] = '\0';
    }
    return text.size() + 1;
}

// Runs `make` for a text and copies it out; an empty text when it throws
// (bad_alloc: nothing else is thrown by what it calls).
template <typename Make>
size_t TextOut(char* buffer, size_t size, Make make) noexcept
{
    try {
        return CopyOut(make(), buffer, size);
    } catch (...) {
        // An empty string needs no allocation, so this path cannot throw out of the noexcept
        // function; it returns 1.
        return CopyOut({}, buffer, size);
    }
}

const CardState* CardAt(const KvxExampleCards* cards, size_t card)
{
    // The pointer borrows from the list and dies with it.
    return cards && card < cards->cards.size() ? &cards->cards[card] : nullptr;
}

}  // namespace

extern "C" {

int KvxExample_CommandLine(int argc, const char* const* argv, const char** name)
{
    try {
        const kvx::example::Arguments arguments = kvx::example::ParseArguments(argc, argv);
        const int code =
            kvx::example::AnswerCommandLine(arguments,
                                            kvx::example::UsageText(argc > 0 ? argv[0] : "korvanix_c_example",
                                                                    kvx::example::ExampleStorePath()));
        // A code of 0 or more ends the program and leaves *name untouched. Otherwise *name borrows
        // from argv, because arguments is destroyed on return.
        if (code >= 0) {
            return code;
        }
        *name = arguments.name.empty() ? nullptr : argv[1];
        return KVX_EXAMPLE_GO_ON;
    } catch (...) {
        return 1;
    }
}

int KvxExample_RegisterStore(char* problem, size_t size)
{
    if (!kvx::example::kHasExampleStore) {
        TextOut(problem, size, [] { return std::string(kvx::example::kNoExampleStore); });
        return KVX_EXAMPLE_NO_STORE;
    }
    // Stays in force if RegisterStore throws before the lambda assigns result; the problem text is
    // then empty although the call failed.
    int result = KVX_EXAMPLE_STORE_FAILED;
    TextOut(problem, size, [&] {
        std::string text = kvx::example::RegisterStore(kvx::example::ExampleStorePath());
        result = text.empty() ? KVX_EXAMPLE_STORE_REGISTERED : KVX_EXAMPLE_STORE_FAILED;
        return text;
    });
    return result;
}

size_t KvxExample_DescribeRefusal(const char* call, const char* resource, unsigned long code, const char* description,
                                  char* text, size_t size)
{
    return TextOut(text, size, [&] {
        // Null strings become empty ones. Where unsigned long has 64 bits, the cast drops a sign
        // extension: 0xFFFFFFFF80004005 becomes 0x80004005.
        return kvx::example::RefusalText(call ? call : "", resource ? resource : "", static_cast<unsigned>(code),
                                         description ? description : "");
    });
}

const char* KvxExample_CardLegend(void) { return kvx::example::kCardLegend; }

size_t KvxExample_DescribeRequest(const KvxExampleRequest* request, char* text, size_t size)
{
    return TextOut(text, size, [&] {
        if (!request) {
            return std::string();
        }
        // Fields of both kinds are copied whichever is chosen, so the caller must initialise the
        // whole struct.
        kvx::example::ChannelRequest r;
        r.enabled = request->enabled != 0;
        r.kind = request->arbitrary ? kvx::example::ChannelRequest::Kind::Arbitrary
                                    : kvx::example::ChannelRequest::Kind::Standard;
        r.waveform = request->waveform;
        r.amplitude = request->amplitude;
        r.offset = request->offset;
        r.frequency = request->frequency;
        r.dutyCycle = request->dutyCycle;
        r.handle = request->handle;
        r.gain = request->gain;
        return kvx::example::DescribeRequest(r);
    });
}

KvxExampleCards* KvxExample_OpenCards(size_t shown, size_t stride)
{
    try {
        // The caller owns the result. Having no cards gives a non-null empty list, which differs
        // from the NULL of a failure.
        return new KvxExampleCards{kvx::example::OpenCards(shown, stride)};
    } catch (...) {
        return nullptr;
    }
}

void KvxExample_FreeCards(KvxExampleCards* cards) { delete cards; }

size_t KvxExample_CardCount(const KvxExampleCards* cards) { return cards ? cards->cards.size() : 0; }

size_t KvxExample_ChannelCount(const KvxExampleCards* cards, size_t card)
{
    const CardState* state = CardAt(cards, card);
    return state ? state->channels.size() : 0;
}

int KvxExample_CardRunning(const KvxExampleCards* cards, size_t card)
{
    const CardState* state = CardAt(cards, card);
    // 0 means stopped or no such card; compare the index with KvxExample_CardCount to tell them
    // apart.
    return state && state->running ? 1 : 0;
}

size_t KvxExample_DescribeCard(const KvxExampleCards* cards, size_t card, char* text, size_t size)
{
    return TextOut(text, size, [&] {
        const CardState* state = CardAt(cards, card);
        return state ? kvx::example::DescribeCard(*state) : std::string();
    });
}

size_t KvxExample_DescribeCardChannel(const KvxExampleCards* cards, size_t card, size_t channel, char* text,
                                      size_t size)
{
    return TextOut(text, size, [&] {
        const CardState* state = CardAt(cards, card);
        // Channels count from 0 within each card, while driver names run on across cards: after a
        // 4-channel first card, Channel5 is card 1, channel 0.
        return state && channel < state->channels.size() ? kvx::example::DescribeCardChannel(state->channels[channel])
                                                         : std::string();
    });
}

}  // extern "C"
