#pragma once
// Events between pages: who listens to what (per window and document), and which listeners
// an emitted event reaches. Delivery into the pages is the backend's.

#include "casement/core/command_args.hpp"
#include "casement/core/result.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace casement::events {

// Event names: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

// Where an event goes, or which events a listener wants: every page ("Any"), or the pages of
// the window (and its one web view) with a label.
struct Target {
    bool any = true;
    std::string label;
    bool operator==(const Target&) const = default;
};
// {"kind":"Any"}, {"kind":"App"}, or {"kind":"AnyLabel"|"Window"|"Webview"|"WebviewWindow",
// "label":"..."}; a plain string is a label.
Result<Target> parse_target(const command::Json& value);

struct Delivery {
    std::string window_label;
    std::uint64_t document = 0;
    std::uint64_t handler = 0; // the page's callback id
    std::uint64_t event_id = 0;
};

class Registry {
public:
    // Listeners one window may hold; beyond it listen() is refused.
    static constexpr std::size_t MAX_PER_WINDOW = 10000;

    // A listener of a page of `window_label` (its document number `document`); the result is
    // the listener's event id.
    Result<std::uint64_t> listen(std::string_view event, std::string_view window_label,
                                 std::uint64_t document, Target target, std::uint64_t handler);
    // Removes a listener of that window; false when it has none with that id.
    bool unlisten(std::string_view event, std::uint64_t event_id, std::string_view window_label);
    // The listeners an event reaches: all of them with no target; with a target label, those
    // that listen for that label, and those of that window that listen for any.
    std::vector<Delivery> reached(std::string_view event, const Target& to) const;
    // Drops the listeners of a window's documents other than `current` (0: all of them).
    void forget(std::string_view window_label, std::uint64_t current = 0);
    std::size_t size() const;

private:
    struct Listener {
        std::uint64_t id;
        std::string window_label;
        std::uint64_t document;
        Target target;
        std::uint64_t handler;
    };
    mutable std::mutex lock_;
    std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
    std::map<std::string, std::size_t, std::less<>> per_window_;
    std::uint64_t next_id_ = 1;
};

} // namespace casement::events
