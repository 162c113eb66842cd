// What the example client settles before it drives the driver: its command
// line, its usage text and the example configuration store.
#pragma once

#include <string>
#include <vector>

namespace kvx::example {

// What the command line asks for.
struct Arguments {
    enum class Action { Run, Help, Wrong };
    Action action = Action::Run;
    std::string name;     // the resource descriptor or logical name; empty: the default
    std::string problem;  // Wrong: what is wrong, one sentence
};

// argv[1] is a resource descriptor or a logical name of the example store;
// "-h" and "--help" ask for the usage text; anything else starting with '-'
// and a second argument are wrong.
Arguments ParseArguments(int argc, const char* const* argv);

// The example store of this source tree, ivicfg/example-store.xml.
std::string ExampleStorePath();

// The usage text: the command line, the logical names of the store file at
// storePath (with the resources they reach) and the environment variables.
std::string UsageText(const std::string& program, const std::string& storePath);

// The driver sessions of the store file as "<name>  <resource>" lines; an
// unreadable store gives one line that says why.
std::vector<std::string> LogicalNames(const std::string& storePath);

// Makes sure a configuration store is registered, as ivicfg-store register
// does it: when none is, the store file at storePath becomes the registered
// store, and stays so after the program, for every later process on the
// registry. A store registered before is left as it is. "" on success, else
// one sentence with the cause.
std::string RegisterStore(const std::string& storePath);

// Whether this system has the configuration server that holds the example
// store. Windows builds have none: there LogicalNames and RegisterStore say
// so, and the examples run on a resource descriptor.
#if defined(_WIN32)
inline constexpr bool kHasExampleStore = false;
#else
inline constexpr bool kHasExampleStore = true;
#endif
inline constexpr const char* kNoExampleStore = "There is no example configuration store on this system.";

// What a program prints when the driver refused to initialize on `resource`:
// one indented block with the resource, the driver's message (its first
// line), the cause (the lines after it: what the card library, the card set
// or the store said) and what to do about it. `code` is the HRESULT or the
// IVI-C status of the refusal, `description` the error's text (lines ended by
// CR LF or LF).
std::string RefusalText(const std::string& call, const std::string& resource, unsigned code,
                        const std::string& description);

// Answers what the command line asks for besides a run: the usage text on
// stdout for -h/--help (0), the problem and the usage text on stderr for a
// wrong command line (2). -1 when the program goes on with arguments.name.
int AnswerCommandLine(const Arguments& arguments, const std::string& usage);

}  // namespace kvx::example
