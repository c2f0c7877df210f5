#pragma once
// Building the application context record the framework builds the application from.

#include "casement/core/assets.hpp"
#include "casement/core/context.hpp"

#include <memory>

namespace ovn {

// The whole record, made in one piece. It has no error result: a failure (a version or a
// pattern that does not compile) reports on stderr, naming the context thread, and aborts.
casement::AppContext build_app_context(std::unique_ptr<casement::Assets> assets);

// Body of the start-up thread that makes the record; the record comes back through the join.
casement::AppContext context_thread_body(std::unique_ptr<casement::Assets> assets);

} // namespace ovn
