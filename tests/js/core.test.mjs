import test from "node:test";
import assert from "node:assert/strict";
import { makePage, settle } from "./page.mjs";

const SHIM =
  "(() => { const pageClose = window.close.bind(window); window.close = () => { const " +
  "current = window.__CASEMENT__?.window?.getCurrentWindow?.(); if (current) { " +
  "current.close().catch(() => pageClose()); } else { pageClose(); } }; })();";

test("window commands name their target window", async () => {
  const page = makePage((cmd) => (cmd === "plugin:window|get_all_windows" ? ["main", "popout-1"] : true));
  page.run("core.js");
  const api = page.window.__CASEMENT__;
  await api.window.getCurrentWindow().close();
  await api.window.getCurrentWindow().setFullscreen(true);
  const [, popout] = await api.window.getAllWindows();
  await popout.minimize();
  assert.deepEqual(page.plainSent(), [
    { cmd: "plugin:window|close", args: { label: "main" } },
    { cmd: "plugin:window|set_fullscreen", args: { label: "main", value: true } },
    { cmd: "plugin:window|get_all_windows", args: {} },
    { cmd: "plugin:window|minimize", args: { label: "popout-1" } },
  ]);
  assert.throws(() => { page.window.__CASEMENT__ = {}; }, TypeError);
});

test("the close shim closes through the framework, and by itself when refused", async () => {
  for (const [refused, pageClosed] of [[false, 0], [true, 1]]) {
    const page = makePage((cmd) => {
      if (refused) throw new Error(`Command ${cmd} not allowed by ACL`);
      return null;
    });
    let closed = 0;
    page.window.close = () => closed++;
    page.run("core.js");
    page.run("shim.js", SHIM);
    page.eval("window.close()");
    await settle();
    assert.equal(page.sent[0].cmd, "plugin:window|close");
    assert.equal(closed, pageClosed);
  }
});

test("listeners get events through their callback and stop when told", async () => {
  let nextEvent = 7;
  const page = makePage((cmd) => (cmd === "plugin:event|listen" ? nextEvent++ : null));
  page.run("core.js");
  const { event } = page.window.__CASEMENT__;
  const seen = [];
  const stop = await event.listen("price", (e) => seen.push(e.payload));
  const listen = page.plainSent()[0];
  assert.deepEqual(listen.args.target, { kind: "Any" });
  page.window.__CASEMENT_INTERNALS__.runCallback(listen.args.handler, { event: "price", id: 7, payload: 1 });
  await stop();
  page.window.__CASEMENT_INTERNALS__.runCallback(listen.args.handler, { event: "price", id: 7, payload: 2 });
  assert.deepEqual(seen, [1]);
  assert.deepEqual(page.plainSent()[1], { cmd: "plugin:event|unlisten", args: { event: "price", eventId: 7 } });

  const once = [];
  await event.once("tick", (e) => once.push(e.payload));
  const handler = page.plainSent()[2].args.handler;
  page.window.__CASEMENT_INTERNALS__.runCallback(handler, { event: "tick", id: 8, payload: "a" });
  page.window.__CASEMENT_INTERNALS__.runCallback(handler, { event: "tick", id: 8, payload: "b" });
  assert.deepEqual(once, ["a"]);
  await event.emitTo("popout-1", "tick", 3);
  assert.deepEqual(page.plainSent().at(-1).args, {
    target: { kind: "AnyLabel", label: "popout-1" }, event: "tick", payload: 3,
  });
});

test("mocks answer commands and name the current window", async () => {
  const page = makePage();
  page.run("core.js");
  const api = page.window.__CASEMENT__;
  api.mocks.mockIPC((cmd, args) => `${cmd}:${args.path}`);
  api.mocks.mockWindows("popout-3");
  assert.equal(await api.path.dirname("/a/b"), "plugin:path|dirname:/a/b");
  assert.equal(api.window.getCurrentWindow().label, "popout-3");
  api.mocks.clearMocks();
  assert.equal(api.window.getCurrentWindow().label, "main");
  assert.equal(page.sent.length, 0);
});

test("menus made from item options make each item first, then the menu of their ids", async () => {
  let rid = 10;
  const page = makePage((cmd, args) => (cmd === "plugin:menu|new" ? [rid++, args.options.id || String(rid)] : null));
  page.run("core.js");
  const { menu } = page.window.__CASEMENT__;
  const quit = await menu.MenuItem.new({ id: "quit", text: "Quit" });
  const m = await menu.Menu.new({
    items: [
      quit,
      { id: "open", text: "Open", action: () => {} },
      { item: "Separator" },
      { id: "dark", text: "Dark", checked: true },
      { text: "More", items: [{ id: "deep", text: "Deep" }] },
    ],
  });
  const made = page.plainSent().map((s) => [s.args.kind, s.args.options.id || null]);
  assert.deepEqual(made, [
    ["MenuItem", "quit"], ["MenuItem", "open"], ["Predefined", null], ["Check", "dark"],
    ["MenuItem", "deep"], ["Submenu", null], ["Menu", null],
  ]);
  const last = page.plainSent().at(-1).args;
  assert.deepEqual(last.options.items, [[10, "MenuItem"], [11, "MenuItem"], [12, "Predefined"],
                                        [13, "Check"], [15, "Submenu"]]);
  assert.equal(m.rid, 16);
  assert.equal(typeof page.plainSent()[1].args.handler, "number");
});

test("tray icons send their menu as [rid, kind] and their action as a callback", async () => {
  const page = makePage((cmd) => (cmd === "plugin:tray|new" ? [3, "pages"] : cmd === "plugin:menu|new" ? [2, "m"] : null));
  page.run("core.js");
  const { menu, tray } = page.window.__CASEMENT__;
  const m = await menu.Menu.new();
  const icon = await tray.TrayIcon.new({ id: "pages", menu: m, tooltip: "t", action: () => {} });
  await icon.setTooltip("u");
  const [, made, tooltip] = page.plainSent();
  assert.deepEqual(made.args.options, { id: "pages", tooltip: "t", menu: [2, "Menu"] });
  assert.equal(typeof made.args.handler, "number");
  assert.deepEqual(tooltip, { cmd: "plugin:tray|set_tooltip", args: { rid: 3, tooltip: "u" } });
  assert.equal(icon.id, "pages");
});
