#pragma once
// Content types of the application's own pages, by file extension.

#include <string_view>

namespace casement {

// The MIME type for a served path ("/index.html" -> "text/html"); unknown extensions get
// "application/octet-stream" so the engine never sniffs them into something runnable.
std::string_view content_type_for_path(std::string_view path);

} // namespace casement
