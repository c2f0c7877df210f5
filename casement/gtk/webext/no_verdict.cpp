// For programs that link no navigation verdict into their extension: it judges nothing, and
// their windows' navigation handlers judge at the response alone.

#include "casement/core/navigation.hpp"

namespace casement {
const NavigationVerdict WEB_EXTENSION_NAVIGATION_VERDICT = nullptr;
} // namespace casement
