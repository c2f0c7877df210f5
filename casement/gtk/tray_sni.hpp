#pragma once
// A tray icon as a StatusNotifierItem on the session bus, with its menu exported through the
// D-Bus menu protocol.

#include "casement/gtk/desktop_impl.hpp"

#include <memory>

namespace casement::gtk {

// What changed about an icon that is shown.
enum class TrayChange { Icon, Menu, Tooltip, Title, Status };

class SniItem {
public:
    // Exports the item and registers it with the StatusNotifierWatcher whenever one is
    // present; tells the icon to fall back to XEmbed while none shows it.
    static std::unique_ptr<SniItem> start(const std::shared_ptr<TrayIconImpl>& icon);
    ~SniItem();
    // Tells hosts about a change (the protocol's New* signals); a new menu is served first.
    void changed(TrayChange change);
    // Registered with a watcher that has a host to show it.
    bool shown() const;

    struct State;
    explicit SniItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    SniItem(const SniItem&) = delete;
    SniItem& operator=(const SniItem&) = delete;

private:
    std::shared_ptr<State> state_;
};

} // namespace casement::gtk
