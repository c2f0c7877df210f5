#pragma once
// The plugins that page commands may name, made once when the application is built.

#include "casement/core/acl.hpp"
#include "casement/core/app.hpp"
#include "casement/core/result.hpp"

#include <vector>

namespace casement {

// Each plugin under its name, with the check of which commands it has (every command when it
// gives none). A name given twice is refused: the command judge and the dispatcher would
// otherwise each pick one of the two.
Result<RegisteredPlugins> register_plugins(const std::vector<Plugin>& plugins);

} // namespace casement
