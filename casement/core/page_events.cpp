/*
 * Keeps page event listeners under one mutex in two maps that must agree. The first lists
 * listeners under their event name, and the second counts listeners per window and document.
 * listen checks the name and the document identity, enforces the per-document cap and appends.
 * unlisten and drop_if remove listeners and lower the counts in step, erasing empty lists and zero
 * counts. reached only reads the lists for an emitted event.
 */
#include "casement/core/page_events.hpp"

#include <algorithm>

namespace casement::events {

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// Null and the kinds Any and App give the all-pages target, and a string or a labelled kind gives
// a label target. For example, {"kind":"Window","label":"main"} gives any=false and label "main".
// Other members are ignored.
Result<Target> parse_target(const command::Json& value) {
    if (value.is_null()) {
        return Target{};
    }
    if (value.is_string()) {
        return Target{false, value.get<std::string>()};
    }
    if (!value.is_object()) {
        return Error{"an event target is a label or an object with a kind"};
    }
    const auto kind = value.find("kind");
    if (kind == value.end() || !kind->is_string()) {
        return Error{"an event target needs a kind"};
    }
    const auto k = kind->get<std::string>();
    if (k == "Any" || k == "App") {
        return Target{};
    }
    if (k == "AnyLabel" || k == "Window" || k == "Webview" || k == "WebviewWindow") {
        const auto label = value.find("label");
        if (label == value.end() || !label->is_string()) {
            return Error{"an event target of kind " + k + " needs a label"};
        }
        return Target{false, label->get<std::string>()};
    }
    return Error{"unknown event target kind \"" + k + "\""};
}

// The name and document checks run before the lock is taken. operator[] creates a zero count for a
// new document, and because zero is under the cap that count is raised at once, so no zero entry
// is left behind.
Result<std::uint64_t> Registry::listen(std::string_view event, std::string_view window_label,
                                       std::string_view document, Target target,
                                       std::uint64_t handler) {
    if (!is_valid_event_name(event)) {
        return Error{"invalid event name \"" + std::string(event) +
                     "\": use letters, digits, '-', '/', ':' and '_'"};
    }
    if (document.empty()) {
        return Error{"the listening document is unknown, so events could not reach it"};
    }
    std::lock_guard guard(lock_);
    auto& count = per_document_[{std::string(window_label), std::string(document)}];
    if (count >= MAX_PER_DOCUMENT) {
        return Error{"too many event listeners in this page of window \"" +
                     std::string(window_label) + "\""};
    }
    ++count;
    auto list = by_event_.find(event);
    if (list == by_event_.end()) {
        list = by_event_.emplace(std::string(event), std::vector<Listener>{}).first;
    }
    // Ids come from one counter shared by every event and document, starting at 1 and rising by
    // one per accepted listen.
    const std::uint64_t id = next_id_++;
    list->second.push_back(
        Listener{id, std::string(window_label), std::string(document), std::move(target), handler});
    return id;
}

bool Registry::unlisten(std::string_view event, std::uint64_t event_id,
                        std::string_view window_label, std::string_view document) {
    std::lock_guard guard(lock_);
    const auto list = by_event_.find(event);
    if (list == by_event_.end()) {
        return false;
    }
    auto& v = list->second;
    // The id, the window and the document must all match, so one document cannot remove another's
    // listener even with the right id.
    const auto it = std::find_if(v.begin(), v.end(), [&](const Listener& l) {
        return l.id == event_id && l.window_label == window_label && l.document == document;
    });
    if (it == v.end()) {
        return false;
    }
    // The document's count is lowered only once a listener was found, keeping it equal to its
    // listeners across all event lists.
    if (auto count =
            per_document_.find(std::pair(std::string(window_label), std::string(document)));
        count != per_document_.end() && --count->second == 0) {
        per_document_.erase(count);
    }
    v.erase(it);
    if (v.empty()) {
        by_event_.erase(list);
    }
    return true;
}

std::vector<Delivery> Registry::reached(std::string_view event, const Target& to) const {
    std::vector<Delivery> out;
    std::lock_guard guard(lock_);
    const auto list = by_event_.find(event);
    if (list == by_event_.end()) {
        return out;
    }
    for (const auto& l : list->second) {
        // With no target, every listener is reached. Otherwise a listener for any page is reached
        // through its own window's label, and a labelled listener only when its label equals the
        // target's. For example, emitting to "main" reaches an any-listener in window "main" and a
        // "main" listener anywhere, but not a "main" window's listener for "aux".
        const bool reaches =
            to.any || (l.target.any ? l.window_label == to.label : l.target.label == to.label);
        if (reaches) {
            out.push_back(Delivery{l.window_label, l.document, l.handler, l.id});
        }
    }
    return out;
}

// Walks every event list, since one document's listeners may be spread over many. It erases the
// window's listeners that pred accepts, lowering each one's document count, then drops lists left
// empty.
template <class Pred> void Registry::drop_if(std::string_view window_label, Pred pred) {
    std::lock_guard guard(lock_);
    for (auto it = by_event_.begin(); it != by_event_.end();) {
        auto& v = it->second;
        std::erase_if(v, [&](const Listener& l) {
            if (l.window_label != window_label || !pred(l)) {
                return false;
            }
            const auto count = per_document_.find(std::pair(l.window_label, l.document));
            if (count != per_document_.end() && --count->second == 0) {
                per_document_.erase(count);
            }
            return true;
        });
        it = v.empty() ? by_event_.erase(it) : std::next(it);
    }
}

void Registry::forget_document(std::string_view window_label, std::string_view document) {
    drop_if(window_label, [&](const Listener& l) { return l.document == document; });
}

void Registry::forget(std::string_view window_label) {
    drop_if(window_label, [](const Listener&) { return true; });
}

// Walks every event list to sum them, so the cost grows with the number of distinct events.
std::size_t Registry::size() const {
    std::lock_guard guard(lock_);
    std::size_t n = 0;
    for (const auto& [event, v] : by_event_) {
        n += v.size();
    }
    return n;
}

} // namespace casement::events
