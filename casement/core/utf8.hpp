#pragma once
// The one UTF-8 check for text from outside (page commands, web-process messages, engine
// error texts): the core's, so the core, the backend and the web-process extension agree.

#include <string_view>

namespace casement {

// Whether `text` is UTF-8 as the Encoding Standard reads it: no overlong forms, no surrogates,
// nothing past U+10FFFF, no cut sequence. A NUL byte is valid text.
bool is_valid_utf8(std::string_view text);

} // namespace casement
