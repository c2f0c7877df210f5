// Portable parts of tray icons: protocol reports to events, and icon pixel forms.

#include "casement/core/tray.hpp"

namespace casement {

// Exact, case-sensitive match on the method name. Any other name gives nullopt, so the caller can
// ignore that method.
std::optional<SniRequest> parse_sni_request(std::string_view method) {
    if (method == "Activate") {
        return SniRequest::Activate;
    }
    if (method == "SecondaryActivate") {
        return SniRequest::SecondaryActivate;
    }
    if (method == "ContextMenu") {
        return SniRequest::ContextMenu;
    }
    if (method == "Scroll") {
        return SniRequest::Scroll;
    }
    return std::nullopt;
}

// The event is built as a Click in the Up state at the host's position, and only the button
// varies: Activate is Left, SecondaryActivate is Middle, ContextMenu is Right.
std::optional<TrayIconEvent> map_sni_request(SniRequest request, int x, int y) {
    TrayIconEvent event;
    event.kind = TrayIconEventKind::Click;
    event.button_state = MouseButtonState::Up;
    event.position = ScreenPosition{static_cast<double>(x), static_cast<double>(y)};
    switch (request) {
    case SniRequest::Activate:
        event.button = MouseButton::Left;
        return event;
    case SniRequest::SecondaryActivate:
        event.button = MouseButton::Middle;
        return event;
    case SniRequest::ContextMenu:
        event.button = MouseButton::Right;
        return event;
    case SniRequest::Scroll:
        return std::nullopt;
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    return std::nullopt;
}

std::optional<TrayIconEvent> map_pointer_button(PointerButtonReport report, unsigned button,
                                                ScreenPosition position) {
    TrayIconEvent event;
    event.position = position;
    // The button is checked before the report, so an unknown button yields nothing for every
    // report kind.
    switch (button) {
    case 1:
        event.button = MouseButton::Left;
        break;
    case 2:
        event.button = MouseButton::Middle;
        break;
    case 3:
        event.button = MouseButton::Right;
        break;
    default:
        return std::nullopt;
    }
    switch (report) {
    case PointerButtonReport::Press:
        event.kind = TrayIconEventKind::Click;
        event.button_state = MouseButtonState::Down;
        return event;
    case PointerButtonReport::Release:
        event.kind = TrayIconEventKind::Click;
        event.button_state = MouseButtonState::Up;
        return event;
    // DoubleClick leaves button_state at its default, Up, because that field carries meaning only
    // for Click.
    case PointerButtonReport::DoublePress:
        event.kind = TrayIconEventKind::DoubleClick;
        return event;
    case PointerButtonReport::TriplePress:
        return std::nullopt;
    }
    return std::nullopt;
}

bool opens_menu(const TrayIconEvent& event, bool menu_on_left_click) {
    // Only a completed click can open the menu; Down and DoubleClick cannot. A left Up with
    // menu_on_left_click false returns false.
    if (event.kind != TrayIconEventKind::Click || event.button_state != MouseButtonState::Up) {
        return false;
    }
    return event.button == MouseButton::Right ||
           (event.button == MouseButton::Left && menu_on_left_click);
}

Result<OwnedImage> copy_image(const Image& image) {
    // Computed in size_t, since width is converted before the multiply. A 16x16 image expects 1024
    // bytes. A zero dimension is rejected even though an empty pixel buffer would then match.
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.rgba.size() != expected) {
        return Error{"the image's pixels do not match its size"};
    }
    return OwnedImage{image.width, image.height, {image.rgba.begin(), image.rgba.end()}};
}

std::vector<std::uint8_t> argb32_network_order(const OwnedImage& image) {
    // The output has the input's length, and each RGBA group is reordered. Bytes 10,20,30,255
    // become 255,10,20,30.
    std::vector<std::uint8_t> out(image.rgba.size());
    for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        out[i] = image.rgba[i + 3];     // A
        out[i + 1] = image.rgba[i];     // R
        out[i + 2] = image.rgba[i + 1]; // G
        out[i + 3] = image.rgba[i + 2]; // B
    }
    return out;
}

} // namespace casement
