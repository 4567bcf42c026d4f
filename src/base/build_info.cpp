/*
 * Builds the version texts from ZEL_VERSION, the build number and the compile date. iso_build_date
 * turns __DATE__ into year-month-day and returns any text not in its exact form unchanged.
 */
#include "base/build_info.h"

#include <array>
#include <cstdio>

// Set by the build from the number of commits; a build outside a checkout has none.
#ifndef ZEL_BUILD_NUMBER
#define ZEL_BUILD_NUMBER "0"
#endif

namespace zel {

std::string iso_build_date(const std::string& compiler_date) {
  static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // __DATE__ pads a one-digit day with a blank: "Mar  4 2025".
  if (compiler_date.size() != 11 || compiler_date[3] != ' ' || compiler_date[6] != ' ') return compiler_date;
  // The month is found by comparing the first three characters with each name. No match leaves 0,
  // and the input is returned unchanged.
  int month = 0;
  for (std::size_t i = 0; i < months.size(); ++i)
    if (compiler_date.compare(0, 3, months[i]) == 0) month = static_cast<int>(i) + 1;
  // A blank-padded day becomes a leading '0': "Mar  4 2025" gives month 3, digits '0' and '4',
  // year "2025", so the output is "2025-03-04".
  const char d1 = compiler_date[4] == ' ' ? '0' : compiler_date[4];
  const char d2 = compiler_date[5];
  const std::string year = compiler_date.substr(7);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (month == 0 || !digit(d1) || !digit(d2) || !digit(year[0]) || !digit(year[1]) || !digit(year[2]) ||
      !digit(year[3]))
    return compiler_date;
  char out[16];
  // The length check makes the year four characters, so the output is ten characters and fits the
  // 16-byte buffer.
  std::snprintf(out, sizeof out, "%s-%02d-%c%c", year.c_str(), month, d1, d2);
  return out;
}

std::string build_text() {
  return std::string("version ") + ZEL_VERSION + ", build " + ZEL_BUILD_NUMBER + ", " + iso_build_date(__DATE__);
}

std::string version_text(const std::string& program) { return program + " " + build_text(); }

}  // namespace zel
