// The framework's page API: window.__CASEMENT__, a thin layer over the command bridge
// (window.__CASEMENT_INTERNALS__, set up by the bootstrap script before this one runs).
(function () {
  "use strict";
  if (window.__CASEMENT__) {
    return;
  }

  // ---- core ---------------------------------------------------------------------------------

  const mocks = { invoke: null, metadata: null };

  function internals() {
    const found = window.__CASEMENT_INTERNALS__;
    if (!found) {
      throw new Error("the command bridge is not available in this document");
    }
    return found;
  }

  // Sends a page command; resolves to its answer, rejects with the refusal or error text.
  function invoke(cmd, args = {}, options) {
    try {
      if (mocks.invoke) {
        return Promise.resolve().then(() => mocks.invoke(cmd, args, options));
      }
      return internals().invoke(cmd, args, options);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function transformCallback(callback, once = false) {
    return internals().transformCallback(callback, once);
  }

  function unregisterCallback(id) {
    const bridge = window.__CASEMENT_INTERNALS__;
    if (bridge && typeof bridge.unregisterCallback === "function") {
      bridge.unregisterCallback(id);
    }
  }

  function metadata() {
    return mocks.metadata || internals().metadata || {};
  }

  // A native object held by id; close() frees it.
  class Resource {
    #rid;
    constructor(rid) {
      this.#rid = rid;
    }
    get rid() {
      return this.#rid;
    }
    async close() {
      return invoke("plugin:resources|close", { rid: this.#rid });
    }
  }

  // ---- dpi ----------------------------------------------------------------------------------

  class LogicalSize {
    constructor(width, height) {
      this.type = "Logical";
      this.width = width;
      this.height = height;
    }
    toPhysical(scaleFactor) {
      return new PhysicalSize(this.width * scaleFactor, this.height * scaleFactor);
    }
  }
  class PhysicalSize {
    constructor(width, height) {
      this.type = "Physical";
      this.width = width;
      this.height = height;
    }
    toLogical(scaleFactor) {
      return new LogicalSize(this.width / scaleFactor, this.height / scaleFactor);
    }
  }
  class LogicalPosition {
    constructor(x, y) {
      this.type = "Logical";
      this.x = x;
      this.y = y;
    }
    toPhysical(scaleFactor) {
      return new PhysicalPosition(this.x * scaleFactor, this.y * scaleFactor);
    }
  }
  class PhysicalPosition {
    constructor(x, y) {
      this.type = "Physical";
      this.x = x;
      this.y = y;
    }
    toLogical(scaleFactor) {
      return new LogicalPosition(this.x / scaleFactor, this.y / scaleFactor);
    }
  }

  // ---- event --------------------------------------------------------------------------------

  // A target: "any" page, or the pages of one window (or its web view) by label.
  function eventTarget(target) {
    if (target === undefined || target === null) {
      return { kind: "Any" };
    }
    if (typeof target === "string") {
      return { kind: "AnyLabel", label: target };
    }
    return target;
  }

  async function unlisten(event, eventId) {
    return invoke("plugin:event|unlisten", { event, eventId });
  }

  // Calls handler({event, id, payload}) for each matching event; resolves to a function
  // that stops listening.
  async function listen(event, handler, options = {}) {
    const handlerId = transformCallback(handler);
    let eventId;
    try {
      eventId = await invoke("plugin:event|listen", {
        event,
        target: eventTarget(options.target),
        handler: handlerId,
      });
    } catch (e) {
      unregisterCallback(handlerId);
      throw e;
    }
    return () => {
      unregisterCallback(handlerId);
      return unlisten(event, eventId).catch(() => {});
    };
  }

  async function once(event, handler, options = {}) {
    let stop = null;
    let fired = false;
    stop = await listen(
      event,
      (e) => {
        if (fired) {
          return;
        }
        fired = true;
        if (stop) {
          stop();
        }
        handler(e);
      },
      options,
    );
    if (fired) {
      stop();
    }
    return stop;
  }

  async function emit(event, payload) {
    return invoke("plugin:event|emit", { event, payload });
  }

  async function emitTo(target, event, payload) {
    return invoke("plugin:event|emit_to", { target: eventTarget(target), event, payload });
  }

  // ---- image --------------------------------------------------------------------------------

  function bytes(data) {
    if (data instanceof ArrayBuffer) {
      return Array.from(new Uint8Array(data));
    }
    if (ArrayBuffer.isView(data)) {
      return Array.from(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    }
    return Array.from(data);
  }

  class Image extends Resource {
    static async new(rgba, width, height) {
      return new Image(await invoke("plugin:image|new", { rgba: bytes(rgba), width, height }));
    }
    static async fromBytes(data) {
      return new Image(await invoke("plugin:image|from_bytes", { bytes: bytes(data) }));
    }
    static async fromPath(path) {
      return new Image(await invoke("plugin:image|from_path", { path }));
    }
    async rgba() {
      return new Uint8Array(await invoke("plugin:image|rgba", { rid: this.rid }));
    }
    async size() {
      return invoke("plugin:image|size", { rid: this.rid });
    }
  }

  // An icon argument: an Image by id, or raw bytes / a path that the command decodes.
  function icon(value) {
    if (value === undefined || value === null) {
      return null;
    }
    if (value instanceof Image) {
      return value.rid;
    }
    if (typeof value === "string") {
      return value;
    }
    return bytes(value);
  }

  // ---- menu ---------------------------------------------------------------------------------

  // Every menu item and menu is a native object; the page keeps its id and kind.
  class MenuItemBase extends Resource {
    #id;
    #kind;
    constructor(rid, id, kind) {
      super(rid);
      this.#id = id;
      this.#kind = kind;
    }
    get id() {
      return this.#id;
    }
    get kind() {
      return this.#kind;
    }
    static async _make(Kind, kind, options = {}) {
      const { action, items, ...rest } = options;
      // Items may be given as options; each is made first, in order.
      const made = [];
      for (const i of items || []) {
        made.push(await itemFrom(i));
      }
      const handler = action ? transformCallback(action) : null;
      const children = items ? made.map((i) => [i.rid, i.kind]) : undefined;
      if (rest.icon !== undefined) {
        rest.icon = icon(rest.icon);
      }
      const [rid, id] = await invoke("plugin:menu|new", {
        kind,
        options: children ? { ...rest, items: children } : rest,
        handler,
      });
      return new Kind(rid, id, kind);
    }
    async text() {
      return invoke("plugin:menu|text", { rid: this.rid, kind: this.kind });
    }
    async setText(text) {
      return invoke("plugin:menu|set_text", { rid: this.rid, kind: this.kind, text });
    }
    async isEnabled() {
      return invoke("plugin:menu|is_enabled", { rid: this.rid, kind: this.kind });
    }
    async setEnabled(enabled) {
      return invoke("plugin:menu|set_enabled", { rid: this.rid, kind: this.kind, enabled });
    }
  }

  // An item given as an object of options: the kind follows from what the options hold.
  function itemFrom(i) {
    if (i instanceof MenuItemBase) {
      return i;
    }
    if (i.item !== undefined) {
      return PredefinedMenuItem.new(i);
    }
    if (i.items !== undefined) {
      return Submenu.new(i);
    }
    if (i.checked !== undefined) {
      return CheckMenuItem.new(i);
    }
    if (i.icon !== undefined) {
      return IconMenuItem.new(i);
    }
    return MenuItem.new(i);
  }

  // What a command answers for an item: [rid, kind, id] made back into an object.
  function itemOf(answer) {
    if (!answer) {
      return null;
    }
    const [rid, kind, id] = answer;
    const Kind = {
      MenuItem: MenuItem,
      Check: CheckMenuItem,
      Icon: IconMenuItem,
      Predefined: PredefinedMenuItem,
      Submenu: Submenu,
    }[kind];
    return Kind ? new Kind(rid, id, kind) : null;
  }

  // The item list operations of menus and submenus.
  class MenuContainer extends MenuItemBase {
    #list(items) {
      return (Array.isArray(items) ? items : [items]).map((i) => [i.rid, i.kind]);
    }
    async append(items) {
      return invoke("plugin:menu|append", {
        rid: this.rid, kind: this.kind, items: this.#list(items),
      });
    }
    async prepend(items) {
      return invoke("plugin:menu|prepend", {
        rid: this.rid, kind: this.kind, items: this.#list(items),
      });
    }
    async insert(items, position) {
      return invoke("plugin:menu|insert", {
        rid: this.rid, kind: this.kind, items: this.#list(items), position,
      });
    }
    async remove(item) {
      return invoke("plugin:menu|remove", {
        rid: this.rid, kind: this.kind, item: [item.rid, item.kind],
      });
    }
    async removeAt(position) {
      return itemOf(await invoke("plugin:menu|remove_at", {
        rid: this.rid, kind: this.kind, position,
      }));
    }
    async items() {
      return (await invoke("plugin:menu|items", { rid: this.rid, kind: this.kind })).map(itemOf);
    }
    async get(id) {
      return itemOf(await invoke("plugin:menu|get", { rid: this.rid, kind: this.kind, id }));
    }
    async popup(at, window) {
      return invoke("plugin:menu|popup", {
        rid: this.rid,
        kind: this.kind,
        window: window ? window.label : null,
        at: at ? { x: at.x, y: at.y, type: at.type || "Logical" } : null,
      });
    }
  }

  class MenuItem extends MenuItemBase {
    static async new(options) {
      return MenuItemBase._make(MenuItem, "MenuItem", options);
    }
    async setAccelerator(accelerator) {
      return invoke("plugin:menu|set_accelerator", {
        rid: this.rid, kind: this.kind, accelerator,
      });
    }
  }
  class CheckMenuItem extends MenuItem {
    static async new(options) {
      return MenuItemBase._make(CheckMenuItem, "Check", options);
    }
    async isChecked() {
      return invoke("plugin:menu|is_checked", { rid: this.rid, kind: this.kind });
    }
    async setChecked(checked) {
      return invoke("plugin:menu|set_checked", { rid: this.rid, kind: this.kind, checked });
    }
  }
  class IconMenuItem extends MenuItem {
    static async new(options) {
      return MenuItemBase._make(IconMenuItem, "Icon", options);
    }
    async setIcon(value) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, kind: this.kind, icon: icon(value) });
    }
  }
  class PredefinedMenuItem extends MenuItemBase {
    static async new(options) {
      return MenuItemBase._make(PredefinedMenuItem, "Predefined", options);
    }
  }
  class Submenu extends MenuContainer {
    static async new(options) {
      return MenuItemBase._make(Submenu, "Submenu", options);
    }
    async setAsWindowsMenuForNSApp() {
      return invoke("plugin:menu|set_as_windows_menu_for_nsapp", { rid: this.rid });
    }
    async setAsHelpMenuForNSApp() {
      return invoke("plugin:menu|set_as_help_menu_for_nsapp", { rid: this.rid });
    }
    async setIcon(value) {
      return invoke("plugin:menu|set_icon", { rid: this.rid, kind: this.kind, icon: icon(value) });
    }
  }
  class Menu extends MenuContainer {
    static async new(options) {
      return MenuItemBase._make(Menu, "Menu", options);
    }
    static async default() {
      const [rid, id] = await invoke("plugin:menu|create_default");
      return new Menu(rid, id, "Menu");
    }
    async setAsAppMenu() {
      const previous = await invoke("plugin:menu|set_as_app_menu", { rid: this.rid });
      return previous ? new Menu(previous[0], previous[1], "Menu") : null;
    }
    async setAsWindowMenu(window) {
      const previous = await invoke("plugin:menu|set_as_window_menu", {
        rid: this.rid,
        window: window ? window.label : null,
      });
      return previous ? new Menu(previous[0], previous[1], "Menu") : null;
    }
  }

  // ---- path ---------------------------------------------------------------------------------

  // Numbers of the base directories that resolve_directory knows.
  const BaseDirectory = Object.freeze({
    Audio: 1, Cache: 2, Config: 3, Data: 4, LocalData: 5, Document: 6, Download: 7,
    Picture: 8, Public: 9, Video: 10, Resource: 11, Temp: 12, AppConfig: 13, AppData: 14,
    AppLocalData: 15, AppCache: 16, AppLog: 17, Desktop: 18, Executable: 19, Font: 20,
    Home: 21, Runtime: 22, Template: 23,
  });

  function directory(kind) {
    return () => invoke("plugin:path|resolve_directory", { directory: kind });
  }

  const path = {
    BaseDirectory,
    sep: () => "/",
    delimiter: () => ":",
    join: (...paths) => invoke("plugin:path|join", { paths }),
    normalize: (p) => invoke("plugin:path|normalize", { path: p }),
    resolve: (...paths) => invoke("plugin:path|resolve", { paths }),
    dirname: (p) => invoke("plugin:path|dirname", { path: p }),
    basename: (p, ext) => invoke("plugin:path|basename", { path: p, ext }),
    extname: (p) => invoke("plugin:path|extname", { path: p }),
    isAbsolute: (p) => invoke("plugin:path|is_absolute", { path: p }),
    resolveResource: (p) =>
      invoke("plugin:path|resolve_directory", { directory: BaseDirectory.Resource, path: p }),
  };
  for (const [name, kind] of Object.entries(BaseDirectory)) {
    path[name[0].toLowerCase() + name.slice(1) + "Dir"] = directory(kind);
  }

  // ---- tray ---------------------------------------------------------------------------------

  class TrayIcon extends Resource {
    #id;
    constructor(rid, id) {
      super(rid);
      this.#id = id;
    }
    get id() {
      return this.#id;
    }
    static async new(options = {}) {
      const { action, menu, icon: image, ...rest } = options;
      const handler = action ? transformCallback(action) : null;
      const args = { ...rest };
      if (menu) {
        args.menu = [menu.rid, menu.kind];
      }
      if (image !== undefined) {
        args.icon = icon(image);
      }
      const [rid, id] = await invoke("plugin:tray|new", { options: args, handler });
      return new TrayIcon(rid, id);
    }
    static async getById(id) {
      const rid = await invoke("plugin:tray|get_by_id", { id });
      return rid === null || rid === undefined ? null : new TrayIcon(rid, id);
    }
    static async removeById(id) {
      return invoke("plugin:tray|remove_by_id", { id });
    }
    async setIcon(value) {
      return invoke("plugin:tray|set_icon", { rid: this.rid, icon: icon(value) });
    }
    async setMenu(menu) {
      return invoke("plugin:tray|set_menu", {
        rid: this.rid,
        menu: menu ? [menu.rid, menu.kind] : null,
      });
    }
    async setTooltip(tooltip) {
      return invoke("plugin:tray|set_tooltip", { rid: this.rid, tooltip });
    }
    async setTitle(title) {
      return invoke("plugin:tray|set_title", { rid: this.rid, title });
    }
    async setVisible(visible) {
      return invoke("plugin:tray|set_visible", { rid: this.rid, visible });
    }
    async setTempDirPath(path) {
      return invoke("plugin:tray|set_temp_dir_path", { rid: this.rid, path });
    }
    async setIconAsTemplate(asTemplate) {
      return invoke("plugin:tray|set_icon_as_template", { rid: this.rid, asTemplate });
    }
    async setIconWithAsTemplate(value, asTemplate) {
      return invoke("plugin:tray|set_icon_with_as_template", {
        rid: this.rid, icon: icon(value), asTemplate,
      });
    }
    async setShowMenuOnLeftClick(onLeft) {
      return invoke("plugin:tray|set_show_menu_on_left_click", { rid: this.rid, onLeft });
    }
  }

  // ---- window -------------------------------------------------------------------------------

  function monitorOf(m) {
    if (!m) {
      return null;
    }
    return {
      name: m.name,
      scaleFactor: m.scaleFactor,
      position: new PhysicalPosition(m.position.x, m.position.y),
      size: new PhysicalSize(m.size.width, m.size.height),
      workArea: {
        position: new PhysicalPosition(m.workArea.position.x, m.workArea.position.y),
        size: new PhysicalSize(m.workArea.size.width, m.workArea.size.height),
      },
    };
  }

  // A window by label; every command names its target window.
  class Window {
    constructor(label) {
      this.label = label;
    }
    static async getByLabel(label) {
      return (await getAllWindows()).find((w) => w.label === label) || null;
    }
    #call(cmd, args = {}) {
      return invoke("plugin:window|" + cmd, { label: this.label, ...args });
    }
    async listen(event, handler) {
      return listen(event, handler, { target: { kind: "Window", label: this.label } });
    }
    async once(event, handler) {
      return once(event, handler, { target: { kind: "Window", label: this.label } });
    }
    async emit(event, payload) {
      return emit(event, payload);
    }
    async emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    }
    async scaleFactor() {
      return this.#call("scale_factor");
    }
    async innerPosition() {
      const p = await this.#call("inner_position");
      return new PhysicalPosition(p.x, p.y);
    }
    async outerPosition() {
      const p = await this.#call("outer_position");
      return new PhysicalPosition(p.x, p.y);
    }
    async innerSize() {
      const s = await this.#call("inner_size");
      return new PhysicalSize(s.width, s.height);
    }
    async outerSize() {
      const s = await this.#call("outer_size");
      return new PhysicalSize(s.width, s.height);
    }
    async isFullscreen() {
      return this.#call("is_fullscreen");
    }
    async isMinimized() {
      return this.#call("is_minimized");
    }
    async isMaximized() {
      return this.#call("is_maximized");
    }
    async isFocused() {
      return this.#call("is_focused");
    }
    async isDecorated() {
      return this.#call("is_decorated");
    }
    async isResizable() {
      return this.#call("is_resizable");
    }
    async isMaximizable() {
      return this.#call("is_maximizable");
    }
    async isMinimizable() {
      return this.#call("is_minimizable");
    }
    async isClosable() {
      return this.#call("is_closable");
    }
    async isVisible() {
      return this.#call("is_visible");
    }
    async isEnabled() {
      return this.#call("is_enabled");
    }
    async isAlwaysOnTop() {
      return this.#call("is_always_on_top");
    }
    async title() {
      return this.#call("title");
    }
    async theme() {
      return this.#call("theme");
    }
    async activityName() {
      return this.#call("activity_name");
    }
    async sceneIdentifier() {
      return this.#call("scene_identifier");
    }
    async close() {
      return this.#call("close");
    }
    async minimize() {
      return this.#call("minimize");
    }
    async setFocus() {
      return this.#call("set_focus");
    }
    async setFullscreen(fullscreen) {
      return this.#call("set_fullscreen", { value: fullscreen });
    }
    async toggleMaximize() {
      return this.#call("internal_toggle_maximize");
    }
  }

  function getCurrentWindow() {
    const current = metadata().currentWindow;
    return new Window(current ? current.label : undefined);
  }

  async function getAllWindows() {
    return (await invoke("plugin:window|get_all_windows")).map((label) => new Window(label));
  }

  const window_ = {
    Window,
    getCurrentWindow,
    getAllWindows,
    currentMonitor: async () => monitorOf(await invoke("plugin:window|current_monitor")),
    primaryMonitor: async () => monitorOf(await invoke("plugin:window|primary_monitor")),
    monitorFromPoint: async (x, y) =>
      monitorOf(await invoke("plugin:window|monitor_from_point", { x, y })),
    availableMonitors: async () =>
      (await invoke("plugin:window|available_monitors")).map(monitorOf),
    cursorPosition: async () => {
      const p = await invoke("plugin:window|cursor_position");
      return new PhysicalPosition(p.x, p.y);
    },
  };

  // ---- webview, webviewWindow ---------------------------------------------------------------

  class Webview {
    constructor(window, label) {
      this.window = window;
      this.label = label;
    }
    async position() {
      const p = await invoke("plugin:webview|webview_position", { label: this.label });
      return new PhysicalPosition(p.x, p.y);
    }
    async size() {
      const s = await invoke("plugin:webview|webview_size", { label: this.label });
      return new PhysicalSize(s.width, s.height);
    }
    async listen(event, handler) {
      return listen(event, handler, { target: { kind: "Webview", label: this.label } });
    }
    async once(event, handler) {
      return once(event, handler, { target: { kind: "Webview", label: this.label } });
    }
    async emit(event, payload) {
      return emit(event, payload);
    }
    async emitTo(target, event, payload) {
      return emitTo(target, event, payload);
    }
  }

  function getCurrentWebview() {
    const current = metadata().currentWebview || {};
    return new Webview(new Window(current.windowLabel), current.label);
  }

  async function getAllWebviews() {
    return (await invoke("plugin:webview|get_all_webviews")).map(
      (w) => new Webview(new Window(w.windowLabel), w.label),
    );
  }

  // A window and its one web view, under one label.
  class WebviewWindow extends Window {
    async position() {
      return new Webview(this, this.label).position();
    }
    async size() {
      return new Webview(this, this.label).size();
    }
  }

  function getCurrentWebviewWindow() {
    const current = metadata().currentWebview || {};
    return new WebviewWindow(current.label);
  }

  async function getAllWebviewWindows() {
    return (await getAllWindows()).map((w) => new WebviewWindow(w.label));
  }

  // ---- app ----------------------------------------------------------------------------------

  const app = {
    getName: () => invoke("plugin:app|name"),
    getVersion: () => invoke("plugin:app|version"),
    getIdentifier: () => invoke("plugin:app|identifier"),
    getBundleType: () => invoke("plugin:app|bundle_type"),
    getFrameworkVersion: () => invoke("plugin:app|casement_version"),
    supportsMultipleWindows: () => invoke("plugin:app|supports_multiple_windows"),
    // The system's back button; desktops have none, so the handler is kept but never called.
    async onBackButtonPress(handler) {
      const id = transformCallback(handler);
      await invoke("plugin:app|register_listener", { event: "back-button", handler: id });
      return {
        unregister: () =>
          invoke("plugin:app|remove_listener", { event: "back-button", channelId: id }),
      };
    },
  };

  // ---- mocks (tests of pages) ---------------------------------------------------------------

  const mockApi = {
    // Answers every command with handler(cmd, args) instead of the bridge.
    mockIPC(handler) {
      mocks.invoke = handler;
    },
    // Pretends the page runs in window `current`; the other labels are listed by nothing.
    mockWindows(current) {
      mocks.metadata = {
        currentWindow: { label: current },
        currentWebview: { label: current, windowLabel: current },
      };
    },
    clearMocks() {
      mocks.invoke = null;
      mocks.metadata = null;
    },
  };

  const api = {
    app,
    core: { invoke, transformCallback, Resource },
    dpi: { LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition },
    event: { listen, once, emit, emitTo, unlisten },
    image: { Image },
    menu: { Menu, MenuItem, CheckMenuItem, IconMenuItem, PredefinedMenuItem, Submenu },
    mocks: mockApi,
    path,
    tray: { TrayIcon },
    webview: { Webview, getCurrentWebview, getAllWebviews },
    webviewWindow: { WebviewWindow, getCurrentWebviewWindow, getAllWebviewWindows },
    window: window_,
  };
  for (const group of Object.values(api)) {
    Object.freeze(group);
  }
  // The groups are fixed; the object itself stays open for the plugins' members.
  Object.defineProperty(window, "__CASEMENT__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
