#pragma once
// Tray icons: the icon in the desktop's notification area, its menu and its events. Portable
// part: the event form every backend delivers, the tables that map each tray protocol's
// reports onto it, and the icon's pixel form for the StatusNotifierItem protocol.

#include "casement/core/context.hpp"
#include "casement/core/menu.hpp"
#include "casement/core/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace casement {

class App;
struct TrayIconImpl; // backend

// Screen coordinates in physical pixels.
struct ScreenPosition {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPosition&) const = default;
};
struct ScreenRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const ScreenRect&) const = default;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayIconEventKind kind = TrayIconEventKind::Click;
    std::string id;          // the icon's id
    ScreenPosition position; // the cursor
    // The icon on screen; absent where the tray protocol does not say.
    std::optional<ScreenRect> rect;
    MouseButton button = MouseButton::Left;               // Click and DoubleClick
    MouseButtonState button_state = MouseButtonState::Up; // Click

    bool operator==(const TrayIconEvent&) const = default;
};

// --- StatusNotifierItem ---------------------------------------------------------------------

// The host's requests to an item. The protocol has no hover reports and no press/release
// pair: a host calls Activate (primary button) or SecondaryActivate (middle button) once the
// click is complete, ContextMenu to have the item show its own menu (secondary button), and
// Scroll for the wheel.
enum class SniRequest { Activate, SecondaryActivate, ContextMenu, Scroll };
std::optional<SniRequest> parse_sni_request(std::string_view method);

// The event a request stands for: a completed click is reported as the button's Up state
// only, at the position the host gives; no Down, DoubleClick, Enter, Move or Leave is ever
// synthesized, and no icon rectangle is known. Scroll has no event.
std::optional<TrayIconEvent> map_sni_request(SniRequest request, int x, int y);

// --- Pointer buttons (XEmbed tray icons) ----------------------------------------------------

// A button event as the toolkit reports it: each press, a double or triple press that
// follows the second or third press, and each release.
enum class PointerButtonReport { Press, DoublePress, TriplePress, Release };

// Buttons 1, 2, 3 are left, middle and right. A press is a Click Down, a release a Click Up,
// a double press a DoubleClick; triple presses and other buttons have no event.
std::optional<TrayIconEvent> map_pointer_button(PointerButtonReport report, unsigned button,
                                                ScreenPosition position);

// Whether the icon's menu opens after this event: on the release of the right button, and of
// the left one when the menu opens on a left click.
bool opens_menu(const TrayIconEvent& event, bool menu_on_left_click);

// --- Icon pixels ----------------------------------------------------------------------------

// An owned copy of an image's pixels (straight RGBA).
struct OwnedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};
// Copies an image whose pixel count matches its size; an error otherwise.
Result<OwnedImage> copy_image(const Image& image);

// The StatusNotifierItem pixmap form: ARGB32, each pixel's bytes in network order (A, R, G,
// B), rows top to bottom; straight alpha as given.
std::vector<std::uint8_t> argb32_network_order(const OwnedImage& image);

// --- Tray icons -----------------------------------------------------------------------------

class TrayIcon;
using TrayIconEventHandler = std::function<void(TrayIcon&, const TrayIconEvent&)>;

// A tray icon of the application; a handle, copied cheaply. The application keeps the icon
// for the rest of the run.
class TrayIcon {
public:
    explicit TrayIcon(std::shared_ptr<TrayIconImpl> impl) : impl_(std::move(impl)) {}
    const std::string& id() const;
    // The application that owns the icon, while it runs.
    std::optional<App> app() const;
    const std::shared_ptr<TrayIconImpl>& impl() const { return impl_; }

    // Changes of a shown icon (main thread only); each is an error once the icon was removed.
    // No image, menu, tooltip or title clears it; an image whose pixels do not match its size
    // is an error.
    Result<Ok> set_icon(std::optional<Image> image);
    Result<Ok> set_menu(std::optional<Menu> menu);
    Result<Ok> set_tooltip(std::optional<std::string> tooltip);
    Result<Ok> set_title(std::optional<std::string> title);
    Result<Ok> set_visible(bool visible);
    Result<Ok> set_show_menu_on_left_click(bool value);
    // Replaces the handler of this icon's events.
    Result<Ok> set_on_event(TrayIconEventHandler handler);
    bool removed() const;
    // Whether a tray shows the icon now, so the user can reach it: a StatusNotifierItem host
    // through the watcher, or an XEmbed tray that embedded it.
    bool shown() const;

private:
    std::shared_ptr<TrayIconImpl> impl_;
};

class TrayIconBuilder {
public:
    // Framework defaults: a generated id, no menu, image or tooltip; the menu opens on a left
    // click too.
    TrayIconBuilder() = default;

    TrayIconBuilder& id(std::string value) {
        id_ = std::move(value);
        return *this;
    }
    TrayIconBuilder& menu(Menu value) {
        menu_ = std::move(value);
        return *this;
    }
    TrayIconBuilder& tooltip(std::string value) {
        tooltip_ = std::move(value);
        return *this;
    }
    // Borrowed until build(), which copies the pixels.
    TrayIconBuilder& icon(Image value) {
        icon_ = value;
        return *this;
    }
    // The icon's title (hosts that list items show it); the application's name by default.
    TrayIconBuilder& title(std::string value) {
        title_ = std::move(value);
        return *this;
    }
    TrayIconBuilder& menu_on_left_click(bool value) {
        menu_on_left_click_ = value;
        return *this;
    }
    // Added to the application's menu-event listeners when the icon is built.
    TrayIconBuilder& on_menu_event(MenuEventHandler handler) {
        on_menu_event_ = std::move(handler);
        return *this;
    }
    // Called with this icon's events only.
    TrayIconBuilder& on_tray_icon_event(TrayIconEventHandler handler) {
        on_tray_icon_event_ = std::move(handler);
        return *this;
    }

    // Builds the icon (main thread only) and registers it with the application under its id.
    // An image whose pixels do not match its size is left out, not an error.
    Result<TrayIcon> build(const App& app) &&;

private:
    std::optional<std::string> id_;
    std::optional<Menu> menu_;
    std::optional<std::string> tooltip_;
    std::optional<Image> icon_;
    std::optional<std::string> title_;
    bool menu_on_left_click_ = true;
    MenuEventHandler on_menu_event_;
    TrayIconEventHandler on_tray_icon_event_;
};

// The application's tray icon with this id.
std::optional<TrayIcon> tray_by_id(const App& app, std::string_view id);

// Takes the icon with this id off the desktop and out of the application (main thread only);
// the removed icon, or nothing when there is none. Handles to it stay valid but inert.
std::optional<TrayIcon> remove_tray_by_id(const App& app, std::string_view id);

} // namespace casement
