/*
 * Turns a command line into an Arguments value, answers everything but a run, and builds the usage
 * and refusal texts. The result of ParseArguments goes to AnswerCommandLine together with the text
 * from UsageText, and the program goes on only when that gives -1. UsageText reads the store file
 * through LogicalNames, which has one body for Windows and one for other systems, as RegisterStore
 * has. Failures come back as text for the caller to print, and the only lasting effect is the
 * registration that RegisterStore may make.
 */
#include "examples/setup.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#if !defined(_WIN32)
#include "ivicfg/server.h"
#include "ivicfg/store_data.h"
#include "platform/registry.h"
#endif

namespace kvx::example {

// With no argument the defaults stand: action Run and an empty name.
Arguments ParseArguments(int argc, const char* const* argv)
{
    Arguments arguments;
    if (argc > 1) {
        const std::string_view first = argv[1];
        if (first == "-h" || first == "--help") {
            // Help does not return at once, so that the count check below can still turn "--help
            // x" into Wrong.
            arguments.action = Arguments::Action::Help;
        } else if (first.empty() || first.front() == '-') {
            // The emptiness test comes before front(), which is undefined on an empty view; an
            // empty argument is thus reported as Unknown option "".
            arguments.action = Arguments::Action::Wrong;
            arguments.problem = "Unknown option \"" + std::string(first) + "\".";
        } else {
            arguments.name = first;
        }
    }
    // The first problem wins: "-x y" is reported for "-x", not for "y". After "A B" the name stays
    // "A" although the action is Wrong.
    if (argc > 2 && arguments.action != Arguments::Action::Wrong) {
        arguments.action = Arguments::Action::Wrong;
        arguments.problem = "Too many arguments: \"" + std::string(argv[2]) + "\" is one more than the one name.";
    }
    return arguments;
}

namespace {

// What to do about a refusal, by its HRESULT and its IVI-C status.
struct Advice {
    unsigned hresult;
    unsigned status;
    const char* text;
};
// A refusal matches a row by either column, so the COM and the IVI-C examples share the table. The
// last row has the same code in both.
constexpr Advice kAdvice[] = {
    {0x80047060u, 0xBFFA0060u,
     "give a resource descriptor (PXI0::CARDS, TCPIP::<host>::INSTR) or a logical name of the registered "
     "store (--help lists the example store's; ivicfg-store show the registered one), and check that "
     "KORVANIX_CARDS names the card set (vcrd/example-cards.txt)"},
    {0x80047001u, 0xBFFA0001u, "check the card set that KORVANIX_CARDS names (vcrd/example-cards.txt)"},
    {0x80040154u, 0x80040154u, "register the driver: build/platform/regsvr build/com/Korvanix.so"},
};

}  // namespace

std::string RefusalText(const std::string& call, const std::string& resource, unsigned code,
                        const std::string& description)
{
    // "0x", eight digits and the NUL take 11 bytes.
    char number[16];
    std::snprintf(number, sizeof number, "0x%08X", code);
    std::string text = call + " refused (" + number + "):\n  resource:    " + resource + "\n";
    // The first line is the driver's message, the second begins the cause.
    constexpr const char* kLabels[] = {"  message:     ", "  cause:       ", "               "};
    std::string_view rest = description;
    // Cuts one line per turn: "a\r\nb" gives "a" as the message and "b" as the cause. An empty
    // description adds no line, and a line end at the very end adds no blank one.
    for (std::size_t n = 0; !rest.empty(); ++n) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        // The index stops at 2, so the third line and later ones are only indented under the
        // cause.
        text += kLabels[std::min<std::size_t>(n, 2)] + std::string(line) + "\n";
        // Without the npos test, end + 1 would wrap to 0 and the last line would be read again
        // forever.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    const char* advice = "see the message above";
    for (const Advice& a : kAdvice) {
        if (code == a.hresult || code == a.status) {
            advice = a.text;
        }
    }
    return text + "  what to do:  " + advice + "\n";
}

int AnswerCommandLine(const Arguments& arguments, const std::string& usage)
{
    // The exit codes 0 and 2 end the program; -1 stands apart from both, so the caller can tell
    // "go on" from an answer.
    switch (arguments.action) {
    case Arguments::Action::Help:
        std::fputs(usage.c_str(), stdout);
        return 0;
    case Arguments::Action::Wrong:
        std::fprintf(stderr, "%s\n\n%s", arguments.problem.c_str(), usage.c_str());
        return 2;
    case Arguments::Action::Run:
        break;
    }
    return -1;
}

std::string ExampleStorePath() { return KVX_SOURCE_DIR "/ivicfg/example-store.xml"; }

std::string UsageText(const std::string& program, const std::string& storePath)
{
    const std::string names = kHasExampleStore ? "[RESOURCE | LOGICAL-NAME]" : "[RESOURCE]";
    std::string text = "Usage: " + program + " " + names +
                       "\n"
                       "       " +
                       program +
                       " -h | --help\n"
                       "\n"
                       "Initializes the Korvanix driver on the simulated cards, configures a waveform on each\n"
                       "channel, starts the generation and shows, channel by channel, what the driver was asked\n"
                       "for beside what the cards hold.\n"
                       "\n"
                       "RESOURCE      a resource descriptor: PXI0::CARDS (the local cards" +
                       std::string(kHasExampleStore ? "" : ", the default") +
                       "),\n"
                       "              TCPIP::<host>::INSTR (a network box)\n";
    if (kHasExampleStore) {
        text += "LOGICAL-NAME  a driver session of the example store " + storePath +
                " (KorvanixCards, the default;\n"
                "              registered when no store is, and left registered):\n";
        // A store that cannot be read adds its reason as the one line here, so the usage text is
        // complete either way.
        for (const std::string& line : LogicalNames(storePath)) {
            text += "                " + line + "\n";
        }
    } else {
        text += std::string("(") + kNoExampleStore + " Logical names need an IVI Configuration Server.)\n";
    }
    text +=
        "\n"
        "Environment:\n"
        "  KORVANIX_CARDS     the card-set file of the simulated cards (vcrd/example-cards.txt)\n";
    if (kHasExampleStore) {
        text += "  KORVANIX_REGISTRY  the registry file (default ~/.korvanix/registry.txt)\n";
    }
    return text;
}

#if defined(_WIN32)

// UsageText tests kHasExampleStore with a plain if, so its call is compiled here too and needs
// this definition.
std::vector<std::string> LogicalNames(const std::string&) { return {std::string("(") + kNoExampleStore + ")"}; }

std::string RegisterStore(const std::string&) { return kNoExampleStore; }

#else

std::vector<std::string> LogicalNames(const std::string& storePath)
{
    ivicfg::StoreData store;
    WString error;
    if (FAILED(ivicfg::ReadStoreFile(storePath, store, error))) {
        return {"(the store cannot be read: " + ToNarrow(error) + ")"};
    }
    return ivicfg::LogicalNameLines(store);
}

std::string RegisterStore(const std::string& storePath)
{
    const std::string failed = "The example configuration store cannot be registered: ";
    ivicfg::Registration registration;
    WString error;
    if (FAILED(ivicfg::ReadRegistration(registration, error))) {
        return failed + ToNarrow(error) + ".";
    }
    // Both parts must be there. A library without a location, or a location without a library,
    // counts as no registration and is replaced below.
    if (!registration.serverLibrary.empty() && !registration.StoreLocation().empty()) {
        return {};  // a store is registered: the examples use it
    }
    ivicfg::StoreData store;
    if (FAILED(ivicfg::RegisterStore(ToWide(KVX_IVICFG_SERVER_PATH), ToWide(storePath), store, error))) {
        return failed + ToNarrow(error) + ".";
    }
    return {};
}

#endif

}  // namespace kvx::example
