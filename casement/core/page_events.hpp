#pragma once
// Events between pages: who listens to what (per window and document), and which listeners
// an emitted event reaches. Delivery into the pages is the backend's.
//
// A listener belongs to one document: one load of one frame (the top one or any iframe) of a
// window's web view, named by the identity the command bridge gave the command that
// registered it. Callback ids are counted per document, so an event goes back to the document
// that listened and to no other, and a document's listeners go when it does.

#include "casement/core/command_args.hpp"
#include "casement/core/result.hpp"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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
    std::string document;      // the listening document, to run the callback in
    std::uint64_t handler = 0; // the page's callback id
    std::uint64_t event_id = 0;
};

class Registry {
public:
    // Listeners one document may hold; beyond it listen() is refused for that document alone.
    static constexpr std::size_t MAX_PER_DOCUMENT = 10000;

    // A listener of document `document` of window `window_label`; the result is the
    // listener's event id. A document with no identity cannot listen.
    Result<std::uint64_t> listen(std::string_view event, std::string_view window_label,
                                 std::string_view document, Target target, std::uint64_t handler);
    // Removes a listener of that document; false when it has none with that id (a document
    // cannot stop another's listeners).
    bool unlisten(std::string_view event, std::uint64_t event_id, std::string_view window_label,
                  std::string_view document);
    // The listeners an event reaches: all of them with no target; with a target label, those
    // that listen for that label, and those of that window that listen for any.
    std::vector<Delivery> reached(std::string_view event, const Target& to) const;
    // Drops the listeners of one document of a window (it navigated away or its frame went).
    void forget_document(std::string_view window_label, std::string_view document);
    // Drops every listener of a window (it closed).
    void forget(std::string_view window_label);
    std::size_t size() const;

private:
    struct Listener {
        std::uint64_t id;
        std::string window_label;
        std::string document;
        Target target;
        std::uint64_t handler;
    };
    mutable std::mutex lock_;
    std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
    // Listeners per document: (window label, document).
    std::map<std::pair<std::string, std::string>, std::size_t, std::less<>> per_document_;
    std::uint64_t next_id_ = 1;

    template <class Pred> void drop_if(std::string_view window_label, Pred pred);
};

} // namespace casement::events
