#pragma once
#include <string>

namespace zel {

// "version 0.1.0, build 57, 2025-03-04": the program's version, the build number and the
// date this unit was compiled. The About window and the start-up banner show it.
std::string build_text();

// "zelctl version 0.1.0, build 57, 2025-03-04": what each program's --version prints.
std::string version_text(const std::string& program);

// The compiler's "Mmm dd yyyy" date as "yyyy-mm-dd"; the text is returned unchanged when
// it is not in that form.
std::string iso_build_date(const std::string& compiler_date);

}  // namespace zel
