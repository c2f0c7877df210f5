#pragma once
// The kind of package an executable was built for, as the "bundle_type" command reports it.

#include <string_view>

namespace casement::gtk {

// "deb" in the executable a Debian package installs; empty in one built for no package (the
// build tree's). Defined once per executable, when it is linked, by casement_bundle_type()
// in casement/gtk/CMakeLists.txt: the answer is fixed when the package is built, never
// guessed at run time from the package manager's own files or the environment.
extern const std::string_view BUNDLE_TYPE;

} // namespace casement::gtk
