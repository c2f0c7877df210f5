#include "casement/core/resources.hpp"

namespace casement::resources {

Result<std::uint64_t> Table::add(std::shared_ptr<Resource> object) {
    if (!object) {
        return Error{"no object to keep"};
    }
    std::lock_guard guard(lock_);
    if (objects_.size() >= MAX_OBJECTS) {
        return Error{"too many native objects are open; close some first"};
    }
    const std::uint64_t rid = next_++;
    objects_.emplace(rid, std::move(object));
    return rid;
}

bool Table::holds(std::uint64_t rid, const Resource* object) const {
    std::lock_guard guard(lock_);
    const auto found = objects_.find(rid);
    return found != objects_.end() && found->second.get() == object;
}

bool Table::close(std::uint64_t rid) {
    std::shared_ptr<Resource> dropped; // destroyed outside the lock: its destructor may do work
    std::lock_guard guard(lock_);
    const auto found = objects_.find(rid);
    if (found == objects_.end()) {
        return false;
    }
    dropped = std::move(found->second);
    objects_.erase(found);
    return true;
}

std::size_t Table::size() const {
    std::lock_guard guard(lock_);
    return objects_.size();
}

} // namespace casement::resources
