// Where a parameterised test drives the driver: on the simulated cards, or in
// simulation without a card.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace kvx::testing {

struct Place {
    const char* name;
    const char* options;  // the option string of Initialize or Korvanix_InitWithOptions
    bool cards;
};

inline void PrintTo(const Place& place, std::ostream* os) { *os << place.name; }

inline constexpr Place kPlaces[] = {
    {"Cards", "", true},
    {"Simulation", "Simulate=true", false},
};

// The test name suffix of a place: its name.
inline std::string PlaceName(const ::testing::TestParamInfo<Place>& info) { return info.param.name; }

}  // namespace kvx::testing
