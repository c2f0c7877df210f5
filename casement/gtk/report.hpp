#pragma once
// The framework's reports of what its environment lacks (no notification service, no tray,
// no default handler, a crashed web process, ...): one line on the standard error stream the
// first time a kind of failure happens in a run, and nothing for later failures of that kind,
// so a desktop without a notification service does not fill a log with one line a notice.

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace casement {
struct AppImpl;

namespace gtk {

class Reports {
public:
    // Writes "casement: <text>" unless `kind` was reported before. Safe from any thread.
    void once(std::string_view kind, std::string_view text);

private:
    std::mutex lock_;
    std::set<std::string, std::less<>> said_;
};

void report_once(AppImpl& app, std::string_view kind, std::string_view text);

} // namespace gtk
} // namespace casement
