/*
 * Implements Table's bookkeeping: objects_ holds each object by id, and by_owner_ maps each
 * document to its objects' ids by identity, so add can return an existing id and release can find
 * what one document or window holds. One mutex guards all state, and close and release move
 * dropped objects into locals declared before the lock guard, so their destructors run after it
 * unlocks. gone_ is a bounded record of released documents that add consults.
 */
#include "casement/core/resources.hpp"

#include <algorithm>
#include <vector>

namespace casement::resources {

Result<std::uint64_t> Table::add(const Owner& owner, std::shared_ptr<Resource> object,
                                 const void* identity) {
    if (!object) {
        return Error{"no object to keep"};
    }
    if (owner.window.empty() || owner.document.empty()) {
        return Error{"the calling document is unknown, so nothing could be kept for it"};
    }
    if (identity == nullptr) {
        identity = object.get();
    }
    std::lock_guard guard(lock_);
    // Checked under the lock, so a command still in flight when its document was released cannot
    // leave new objects behind for it.
    if (std::find(gone_.begin(), gone_.end(), owner) != gone_.end()) {
        return Error{"the calling document is gone"};
    }
    auto& held = by_owner_[owner];
    // A repeat for the same identity returns the existing id, and the newly passed object is not
    // stored.
    if (const auto found = held.find(identity); found != held.end()) {
        return found->second;
    }
    if (held.size() >= MAX_PER_DOCUMENT) {
        return Error{"too many native objects are open in this page; close some first"};
    }
    const std::uint64_t rid = next_++;
    objects_.emplace(rid, Entry{owner, identity, std::move(object)});
    held.emplace(identity, rid);
    return rid;
}

bool Table::close(std::uint64_t rid) {
    std::shared_ptr<Resource> dropped; // destroyed outside the lock: its destructor may do work
    std::lock_guard guard(lock_);
    const auto found = objects_.find(rid);
    if (found == objects_.end()) {
        return false;
    }
    dropped = std::move(found->second.object);
    if (const auto held = by_owner_.find(found->second.owner); held != by_owner_.end()) {
        held->second.erase(found->second.identity);
        // An owner left with nothing is removed, so by_owner_ keeps no empty maps.
        if (held->second.empty()) {
            by_owner_.erase(held);
        }
    }
    objects_.erase(found);
    return true;
}

void Table::release(std::string_view window, std::string_view document) {
    std::vector<std::shared_ptr<Resource>> dropped; // destroyed outside the lock
    std::lock_guard guard(lock_);
    // Only a named document is recorded as gone, and a window-wide release records none; past
    // GONE_REMEMBERED the oldest record is dropped.
    if (!document.empty()) {
        Owner owner{std::string(window), std::string(document)};
        if (std::find(gone_.begin(), gone_.end(), owner) == gone_.end()) {
            gone_.push_back(owner);
            if (gone_.size() > GONE_REMEMBERED) {
                gone_.pop_front();
            }
        }
    }
    for (auto it = by_owner_.begin(); it != by_owner_.end();) {
        // An empty document matches every document of the window.
        const bool match =
            it->first.window == window && (document.empty() || it->first.document == document);
        if (!match) {
            ++it;
            continue;
        }
        for (const auto& [identity, rid] : it->second) {
            if (const auto entry = objects_.find(rid); entry != objects_.end()) {
                dropped.push_back(std::move(entry->second.object));
                objects_.erase(entry);
            }
        }
        it = by_owner_.erase(it);
    }
}

bool Table::gone(const Owner& owner) const {
    std::lock_guard guard(lock_);
    return std::find(gone_.begin(), gone_.end(), owner) != gone_.end();
}

std::size_t Table::size() const {
    std::lock_guard guard(lock_);
    return objects_.size();
}

std::size_t Table::size(const Owner& owner) const {
    std::lock_guard guard(lock_);
    const auto found = by_owner_.find(owner);
    return found == by_owner_.end() ? 0 : found->second.size();
}

} // namespace casement::resources
