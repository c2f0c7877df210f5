#pragma once
// The framework's lines on the standard error stream, all written here: reports of what its
// environment lacks (no notification service, no tray, no default handler, a crashed web
// process, ...), said once a run, and notes of what pages did (a command with a wrong bridge
// key, a refused download), of which the first few of each kind are said and then one line
// saying that the rest are not. Every line is escaped (casement/core/log_text.hpp): parts of
// it may come from a page, which must not be able to break or forge lines.

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "casement/core/log_text.hpp"

namespace casement {
struct AppImpl;
class App;

namespace gtk {

class Reports {
public:
    // Distinct kinds of report said in a run; past this a page that makes up new kinds
    // (an address's scheme, say) gets nothing more said.
    static constexpr std::size_t MAX_KINDS = 64;

    // Writes "casement: <text>" unless `kind` was reported before. Safe from any thread.
    void once(std::string_view kind, std::string_view text);
    // Writes "casement: <text>" for the first few notes of `kind`, then one line saying that
    // further ones are not shown. Safe from any thread.
    void note(std::string_view kind, std::string_view text);

private:
    bool new_kind(); // with lock_ held
    std::mutex lock_;
    std::set<std::string, std::less<>> said_;
    std::map<std::string, log::Repeats, std::less<>> notes_;
    bool kinds_full_ = false;
};

void report_once(AppImpl& app, std::string_view kind, std::string_view text);
void report_note(AppImpl& app, std::string_view kind, std::string_view text);
// report_once for the application's own notes, through its handle.
void report_once(const App& app, std::string_view kind, std::string_view text);

} // namespace gtk
} // namespace casement
