#pragma once
// A tray icon in an XEmbed system tray (the fallback where no StatusNotifierItem host runs).

#include "casement/gtk/desktop_impl.hpp"

#include <memory>

namespace casement::gtk {

class XEmbedIcon {
public:
    // Whether the display can have an XEmbed tray at all (an X11 display).
    static bool possible();
    // Made when first needed, and shown at once.
    static std::unique_ptr<XEmbedIcon> make(const std::shared_ptr<TrayIconImpl>& icon);
    ~XEmbedIcon();
    void set_visible(bool visible);
    // Shows the icon's current picture, title and tooltip.
    void update(const TrayIconImpl& icon);
    // Whether an XEmbed tray holds the icon now.
    bool embedded() const;

    explicit XEmbedIcon(GObjectPtr<GObject> status_icon) : status_icon_(std::move(status_icon)) {}
    XEmbedIcon(const XEmbedIcon&) = delete;
    XEmbedIcon& operator=(const XEmbedIcon&) = delete;

private:
    GObjectPtr<GObject> status_icon_; // GtkStatusIcon
};

} // namespace casement::gtk
