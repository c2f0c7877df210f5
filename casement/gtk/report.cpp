#include "casement/gtk/report.hpp"

#include "casement/gtk/app_impl.hpp"

#include <cstdio>

namespace casement::gtk {

void Reports::once(std::string_view kind, std::string_view text) {
    {
        const std::lock_guard guard(lock_);
        if (!said_.emplace(kind).second) {
            return;
        }
    }
    // One write of the whole line, so lines from two threads do not interleave.
    std::string line = "casement: ";
    line.append(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void report_once(AppImpl& app, std::string_view kind, std::string_view text) {
    app.reports->once(kind, text);
}

} // namespace casement::gtk
