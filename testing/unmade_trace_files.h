// Trace files that cannot be made, for the tests of an Initialize that traces
// into one (through the driver, its COM interface and the IVI-C library).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>

#include "platform/fileio.h"
#include "platform/text.h"
#include "platform/types.h"
#include "testing/test_support.h"

namespace kvx::testing {

struct UnmadeTraceFile {
    const char* name;
    const char* traceName;  // TraceName, in the test's folder
    const char* fileName;   // the file the trace tries to make there
    bool isFolder;          // traceName is made a folder first
    HRESULT hr;             // why the system cannot make it

    // Makes the folder when the row asks for one; the TraceName to give.
    std::string Prepare(const TempDir& dir) const
    {
        if (isFolder) {
            std::filesystem::create_directories(dir.file(traceName));
        }
        return dir.file(traceName);
    }
    // The text that Initialize's error object has for the row.
    std::string ErrorText(const TempDir& dir) const
    {
        return "Korvanix: Cannot open file.\r\nThe trace file " + dir.file(fileName) +
               " cannot be created: " + ToNarrow(fileio::FailureText(hr));
    }
};
inline void PrintTo(const UnmadeTraceFile& row, std::ostream* os) { *os << row.name; }

// A folder that does not exist, and a folder where the file would be.
inline const UnmadeTraceFile kUnmadeTraceFiles[] = {
    {"MissingFolder", "nonexistent/folder/t", "nonexistent/folder/t.xml", false,
     HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
    {"Folder", "folder.xml", "folder.xml", true, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
};

inline std::string UnmadeTraceFileName(const ::testing::TestParamInfo<UnmadeTraceFile>& info)
{
    return info.param.name;
}

}  // namespace kvx::testing
