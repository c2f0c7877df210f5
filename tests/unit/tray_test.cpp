// Tray protocol reports to events, the icon's pixel form, and menu texts.

#include "casement/core/menu.hpp"
#include "casement/core/tray.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace {

using casement::MouseButton;
using casement::MouseButtonState;
using casement::PointerButtonReport;
using casement::ScreenPosition;
using casement::SniRequest;
using casement::TrayIconEvent;
using casement::TrayIconEventKind;

// Fields not set here keep TrayIconEvent's defaults, so comparing a mapped event against this one
// also checks those defaults.
TrayIconEvent click(MouseButton button, MouseButtonState state, double x, double y) {
    TrayIconEvent e;
    e.kind = TrayIconEventKind::Click;
    e.button = button;
    e.button_state = state;
    e.position = ScreenPosition{x, y};
    return e;
}

TEST(TrayEvents, StatusNotifierRequests) {
    struct Case {
        const char* method;
        std::optional<TrayIconEvent> expected;
    };
    // Each method becomes a released click at the given coordinates: Activate gives left,
    // SecondaryActivate gives middle and ContextMenu gives right. Scroll parses as a known method
    // but yields no event.
    const Case cases[] = {
        {"Activate", click(MouseButton::Left, MouseButtonState::Up, 10, -3)},
        {"SecondaryActivate", click(MouseButton::Middle, MouseButtonState::Up, 10, -3)},
        {"ContextMenu", click(MouseButton::Right, MouseButtonState::Up, 10, -3)},
        {"Scroll", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto request = casement::parse_sni_request(c.method);
        ASSERT_TRUE(request) << c.method;
        // The coordinates include a negative value, which must reach position unchanged.
        const auto event = casement::map_sni_request(*request, 10, -3);
        EXPECT_EQ(event, c.expected) << c.method;
        if (event) {
            EXPECT_FALSE(event->rect) << "the protocol gives no icon rectangle";
        }
    }
    // Method names must match exactly. A different case, a trailing space and empty text are all
    // rejected, as is an unlisted extension method.
    for (const char* unknown : {"activate", "", "Activate ", "XAyatanaNewLabel"}) {
        EXPECT_FALSE(casement::parse_sni_request(unknown)) << unknown;
    }
}

TEST(TrayEvents, PointerButtons) {
    const ScreenPosition at{100.5, 7};
    struct Case {
        PointerButtonReport report;
        unsigned button;
        std::optional<TrayIconEventKind> kind;
        MouseButton mouse;
        MouseButtonState state;
    };
    // Buttons 1, 2 and 3 map to left, middle and right. Buttons 0, 4 and 8 give no event, and
    // neither does a triple press. A double press becomes a DoubleClick.
    const Case cases[] = {
        {PointerButtonReport::Press, 1, TrayIconEventKind::Click, MouseButton::Left,
         MouseButtonState::Down},
        {PointerButtonReport::Release, 1, TrayIconEventKind::Click, MouseButton::Left,
         MouseButtonState::Up},
        {PointerButtonReport::Press, 2, TrayIconEventKind::Click, MouseButton::Middle,
         MouseButtonState::Down},
        {PointerButtonReport::Release, 3, TrayIconEventKind::Click, MouseButton::Right,
         MouseButtonState::Up},
        {PointerButtonReport::DoublePress, 1, TrayIconEventKind::DoubleClick, MouseButton::Left,
         MouseButtonState::Up},
        {PointerButtonReport::DoublePress, 3, TrayIconEventKind::DoubleClick, MouseButton::Right,
         MouseButtonState::Up},
        {PointerButtonReport::TriplePress, 1, std::nullopt, {}, {}},
        {PointerButtonReport::Press, 4, std::nullopt, {}, {}}, // wheel
        {PointerButtonReport::Release, 8, std::nullopt, {}, {}},
        {PointerButtonReport::Press, 0, std::nullopt, {}, {}},
    };
    for (const auto& c : cases) {
        const auto event = casement::map_pointer_button(c.report, c.button, at);
        SCOPED_TRACE("button " + std::to_string(c.button) + " report " +
                     std::to_string(static_cast<int>(c.report)));
        // ASSERT so that the dereferences below run only when both sides agree that an event
        // exists.
        ASSERT_EQ(event.has_value(), c.kind.has_value());
        if (!event) {
            continue;
        }
        EXPECT_EQ(event->kind, *c.kind);
        EXPECT_EQ(event->button, c.mouse);
        // button_state is compared only for Click, so the state column is not checked for the
        // DoubleClick cases.
        if (event->kind == TrayIconEventKind::Click) {
            EXPECT_EQ(event->button_state, c.state);
        }
        EXPECT_EQ(event->position, at);
    }
}

// A menu opens only on a right-button release, or on a left-button release when left_click_on is
// set. Presses, the middle button, double clicks and moves never open it.
TEST(TrayEvents, MenuOpensOnReleaseOfTheMenuButtons) {
    struct Case {
        TrayIconEvent event;
        bool left_click_on;
        bool opens;
    };
    TrayIconEvent double_left;
    double_left.kind = TrayIconEventKind::DoubleClick;
    TrayIconEvent move;
    move.kind = TrayIconEventKind::Move;
    const Case cases[] = {
        {click(MouseButton::Right, MouseButtonState::Up, 0, 0), false, true},
        {click(MouseButton::Right, MouseButtonState::Down, 0, 0), false, false},
        {click(MouseButton::Left, MouseButtonState::Up, 0, 0), false, false},
        {click(MouseButton::Left, MouseButtonState::Up, 0, 0), true, true},
        {click(MouseButton::Left, MouseButtonState::Down, 0, 0), true, false},
        {click(MouseButton::Middle, MouseButtonState::Up, 0, 0), true, false},
        {double_left, true, false},
        {move, true, false},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(casement::opens_menu(cases[i].event, cases[i].left_click_on), cases[i].opens)
            << "case " << i;
    }
}

// Each RGBA pixel comes out as A, R, G, B. For example, ff 80 00 ff becomes ff ff 80 00, and the
// colour channels are not multiplied by alpha.
TEST(TrayIcon, PixmapIsArgbInNetworkOrder) {
    // 2 x 1: opaque orange, half-transparent blue (straight alpha stays straight).
    const std::array<std::uint8_t, 8> rgba = {0xff, 0x80, 0x00, 0xff, 0x00, 0x10, 0xf0, 0x80};
    const auto copied = casement::copy_image(casement::Image{2, 1, rgba});
    ASSERT_TRUE(copied);
    EXPECT_EQ(casement::argb32_network_order(*copied),
              (std::vector<std::uint8_t>{0xff, 0xff, 0x80, 0x00, 0x80, 0x00, 0x10, 0xf0}));
}

// 2x2 and 3x1 need 16 and 12 bytes but get 8, and 1x1 needs 4 but gets 8. A 0x0 image is refused
// even though its empty buffer matches.
TEST(TrayIcon, ImagesWhosePixelsDoNotAddUpAreRefused) {
    const std::array<std::uint8_t, 8> rgba{};
    for (const auto& image : {casement::Image{2, 2, rgba}, casement::Image{0, 0, {}},
                              casement::Image{3, 1, rgba}, casement::Image{1, 1, rgba}}) {
        EXPECT_FALSE(casement::copy_image(image)) << image.width << "x" << image.height;
    }
}

TEST(Menus, Accelerators) {
    struct Case {
        const char* text;
        std::optional<casement::Accelerator> expected;
    };
    // Modifier names are case-insensitive, CmdOrCtrl counts as Ctrl, and the key is normalised
    // ("q" to "Q", "pagedown" to "PageDown"). These cases reject an empty text, a trailing or lone
    // "+", a repeated or unknown modifier, a two-letter key and a modifier after the key.
    const Case cases[] = {
        {"CmdOrCtrl+Shift+q", casement::Accelerator{true, false, true, false, "Q"}},
        {"Alt+F4", casement::Accelerator{false, true, false, false, "F4"}},
        {"super+ctrl+pagedown", casement::Accelerator{true, false, false, true, "PageDown"}},
        {"5", casement::Accelerator{false, false, false, false, "5"}},
        {"", std::nullopt},
        {"Ctrl+", std::nullopt},
        {"Ctrl+Ctrl+Q", std::nullopt},
        {"Hyper+Q", std::nullopt},
        {"Ctrl+QQ", std::nullopt},
        {"Ctrl+Q+Shift", std::nullopt},
        {"+", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = casement::parse_accelerator(c.text);
        // ASSERT so that value() and error() below are read only on the side the result actually
        // holds.
        ASSERT_EQ(parsed.ok(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed.value(), *c.expected) << c.text;
        } else {
            EXPECT_NE(parsed.error().message.find(c.text), std::string::npos);
        }
    }
    // Modifiers come out in the fixed order Control, Alt, Shift, Super, followed by the key.
    EXPECT_EQ(casement::menu_shortcut_keys(casement::Accelerator{true, true, true, true, "Q"}),
              (std::vector<std::string>{"Control", "Alt", "Shift", "Super", "Q"}));
}

// Each underscore is doubled so that it shows as a literal underscore. Text without underscores
// comes back unchanged.
TEST(Menus, LabelsShowTheirUnderscores) {
    EXPECT_EQ(casement::escape_menu_label("Open OVN Virizide Der"), "Open OVN Virizide Der");
    EXPECT_EQ(casement::escape_menu_label("price_alert__x"), "price__alert____x");
    EXPECT_EQ(casement::escape_menu_label("_"), "__");
}

} // namespace
