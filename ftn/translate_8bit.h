// ftn/translate_8bit.h - the outgoing 8-bit character translation.
//
// Every byte of text bound for the other side is mapped through the
// 256-entry table built from TRANSLATE; a byte that maps to 0 becomes "#".
// With 8BIT defined the text is left as it is. Runs of plain ASCII that the
// table keeps are skipped a word at a time.
#pragma once

#include <string>
#include <string_view>

namespace ftn {

// translate_8bit - the translation in place (nothing with 8BIT).
void translate_8bit(std::string& text);
// needs_translation - some byte of text changes under the translation.
bool needs_translation(std::string_view text);

}  // namespace ftn
