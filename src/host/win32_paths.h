#pragma once

#include <string>
#include <string_view>

namespace dictmerge::host {

// The words for a name that cannot be a Windows name, those of EILSEQ, as
// open_path gives it; they last until the process ends.
const char* unconvertible_name_reason();

// The UTF-8 text in UTF-16, as Windows names files. False, and `out` left
// empty, when the text is not UTF-8 or holds a NUL: such a name is never
// turned into another one.
bool utf16_of(std::string_view text, std::wstring& out);

// The UTF-16 text in UTF-8. A lone surrogate, which a Windows name may
// hold, keeps its own three bytes (ED A0 80 to ED BF BF); utf16_of refuses
// them, so the name opens nothing rather than another file.
std::string utf8_of(std::wstring_view text);

}  // namespace dictmerge::host
