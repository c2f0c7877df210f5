#pragma once
// Native objects that pages hold by id (images, menus, menu items, tray icons): the table that
// hands the ids out and takes them back ("plugin:resources|close").

#include "casement/core/result.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace casement::resources {

struct Resource {
    virtual ~Resource() = default;
};

class Table {
public:
    static constexpr std::size_t MAX_OBJECTS = 100000;

    // A new id for the object; ids are never reused within a run.
    Result<std::uint64_t> add(std::shared_ptr<Resource> object);
    // The object under `rid` if it is a T; otherwise "no <what> with id <rid>".
    template <class T> Result<std::shared_ptr<T>> get(std::uint64_t rid, std::string_view what) {
        std::lock_guard guard(lock_);
        const auto found = objects_.find(rid);
        if (found != objects_.end()) {
            if (auto typed = std::dynamic_pointer_cast<T>(found->second)) {
                return typed;
            }
        }
        return Error{"no " + std::string(what) + " with id " + std::to_string(rid)};
    }
    // Whether `rid` is open and holds exactly this object.
    bool holds(std::uint64_t rid, const Resource* object) const;
    // Forgets the id; the object lives on while anything else holds it. False when unknown.
    bool close(std::uint64_t rid);
    std::size_t size() const;

private:
    mutable std::mutex lock_;
    std::map<std::uint64_t, std::shared_ptr<Resource>> objects_;
    std::uint64_t next_ = 1;
};

} // namespace casement::resources
