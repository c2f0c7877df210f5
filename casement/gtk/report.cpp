/*
 * Writes the framework's lines on the standard error stream for Reports. once() keeps a set of
 * kinds already said; note() keeps a Repeats counter per kind, whose answer picks a line, a single
 * summary line or silence. Both sorts of kind count towards the shared MAX_KINDS cap. Lines are
 * written after the lock is released, apart from the one saying the cap was reached.
 */
#include "casement/gtk/report.hpp"

#include "casement/gtk/app_impl.hpp"

#include <cstdio>

namespace casement::gtk {

namespace {

// One write of the whole line, so lines from two threads do not interleave.
void write_line(std::string_view text) {
    std::string line = "casement: " + log::escape(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

} // namespace

bool Reports::new_kind() {
    // Kinds of both sorts count together: with 40 once-kinds and 24 note-kinds, a 65th kind is
    // refused. Only the first refusal writes the warning line, since kinds_full_ then stays set.
    if (said_.size() + notes_.size() < MAX_KINDS) {
        return true;
    }
    if (!kinds_full_) {
        kinds_full_ = true;
        write_line("too many kinds of report in this run; further new ones are not shown");
    }
    return false;
}

void Reports::once(std::string_view kind, std::string_view text) {
    {
        const std::lock_guard guard(lock_);
        if (said_.contains(kind) || !new_kind()) {
            return;
        }
        said_.emplace(kind);
    }
    write_line(text);
}

void Reports::note(std::string_view kind, std::string_view text) {
    log::Repeats::Say say;
    {
        const std::lock_guard guard(lock_);
        auto found = notes_.find(kind);
        if (found == notes_.end()) {
            if (!new_kind()) {
                return;
            }
            found = notes_.emplace(std::string(kind), log::Repeats{}).first;
        }
        say = found->second.next();
    }
    if (say == log::Repeats::Say::Note) {
        write_line(text);
    } else if (say == log::Repeats::Say::Summary) {
        write_line(std::string("more notes like the last one are not shown in this run (") +
                   std::string(kind) + ")");
    }
}

void report_once(AppImpl& app, std::string_view kind, std::string_view text) {
    app.reports->once(kind, text);
}

void report_note(AppImpl& app, std::string_view kind, std::string_view text) {
    app.reports->note(kind, text);
}

void report_once(const App& app, std::string_view kind, std::string_view text) {
    // A handle without an application says nothing.
    if (app.impl()) {
        report_once(*app.impl(), kind, text);
    }
}

} // namespace casement::gtk
