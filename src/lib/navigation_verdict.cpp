// The verdict the web-process extension judges top-level requests by: the shell's own, so
// the rules live once. The window's handler (allow_navigation) judges by it too, and hands
// what it refuses to the system.

#include "casement/core/navigation.hpp"
#include "src/lib/policies.hpp"

namespace casement {
const NavigationVerdict WEB_EXTENSION_NAVIGATION_VERDICT = &ovn::navigation_allowed;
} // namespace casement
