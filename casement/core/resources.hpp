#pragma once
// Native objects that pages hold by id (images, menus, menu items, tray icons) and the
// callbacks pages leave with the application: the table that hands the ids out and takes them
// back ("plugin:resources|close").
//
// Everything in it belongs to the document that made it: one load of one frame of a window,
// named by the token the command bridge gave that document. It goes when its document does
// (the frame navigates or reloads, the window closes, its web process ends), so what a
// long-running window made and forgot does not pile up, and one document's count never
// touches another's.

#include "casement/core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace casement::resources {

struct Resource {
    virtual ~Resource() = default;
};

// The document that made an object or left a callback: a window's label and the bridge's
// token for one of its documents.
struct Owner {
    std::string window;
    std::string document;
    auto operator<=>(const Owner&) const = default;
};

class Table {
public:
    // Objects one document may hold; past it that document alone is refused more.
    static constexpr std::size_t MAX_PER_DOCUMENT = 100000;
    // Documents remembered as gone, for commands that were on their way when theirs went.
    static constexpr std::size_t GONE_REMEMBERED = 256;

    // The id `owner` holds for `object`. `identity` is what the object stands for (itself by
    // default; a handle's native object otherwise) and must live as long as the object: the
    // same document asking again for the same native object gets the same id, so looking an
    // object up never grows the table. Ids are never reused within a run.
    Result<std::uint64_t> add(const Owner& owner, std::shared_ptr<Resource> object,
                              const void* identity = nullptr);
    // The object under `rid` if it is a T; otherwise "no <what> with id <rid>".
    template <class T> Result<std::shared_ptr<T>> get(std::uint64_t rid, std::string_view what) {
        std::lock_guard guard(lock_);
        const auto found = objects_.find(rid);
        if (found != objects_.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(found->second.object)) {
                return typed;
            }
        }
        return Error{"no " + std::string(what) + " with id " + std::to_string(rid)};
    }
    // Forgets the id; the object lives on while anything else holds it. False when unknown.
    bool close(std::uint64_t rid);
    // Forgets what a document holds: it is gone. With no document named, what every document
    // of the window holds: the window closed, or its web process ended.
    void release(std::string_view window, std::string_view document = {});
    // Whether the document is known to be gone (among the last GONE_REMEMBERED).
    bool gone(const Owner& owner) const;
    std::size_t size() const;
    // What one document holds.
    std::size_t size(const Owner& owner) const;

private:
    struct Entry {
        Owner owner;
        const void* identity;
        std::shared_ptr<Resource> object;
    };
    mutable std::mutex lock_;
    std::map<std::uint64_t, Entry> objects_;
    // Per document: its objects' ids by identity.
    std::map<Owner, std::map<const void*, std::uint64_t>, std::less<>> by_owner_;
    std::deque<Owner> gone_;
    std::uint64_t next_ = 1;
};

} // namespace casement::resources
