import test from "node:test";
import assert from "node:assert/strict";
import { makePage, settle, source } from "./page.mjs";

const PLACEHOLDER = "__TEMPLATE_windows__";
const filled = (value) => source("notification.js").replaceAll(PLACEHOLDER, value);

test("the template holds the platform switch exactly once", () => {
  assert.equal(source("notification.js").split(PLACEHOLDER).length - 1, 1);
});

test("permission starts default and turns denied once the script ran, asking nothing", async () => {
  const page = makePage();
  page.run("notification.js", filled("true"));
  assert.equal(page.eval("Notification.permission"), "default");
  await settle();
  assert.equal(page.eval("Notification.permission"), "denied");
  assert.deepEqual(page.sent, []);
  assert.ok(Object.keys(page.window.Notification).includes("permission"), "enumerable");
});

test("permission cannot be set by the page", async () => {
  const page = makePage();
  page.run("notification.js", filled("true"));
  assert.throws(() => page.eval("Notification.permission = 'granted'"), {
    message: "Readonly property",
  });
  await settle();
  assert.equal(page.eval("Notification.permission"), "denied");
});

test("a notification is sent whatever the permission, with frozen options and the title", async () => {
  const page = makePage();
  page.run("notification.js", filled("true"));
  await settle();
  page.eval("globalThis.opts = { body: 'Price alert' }; new Notification('BTC', opts)");
  page.eval("new Notification('No options')");
  page.eval("new Notification('Frozen', Object.freeze({ body: 'x' }))");
  assert.deepEqual(
    page.sent.map((s) => s.cmd),
    ["plugin:notification|notify", "plugin:notification|notify", "plugin:notification|notify"],
  );
  const [first, second, third] = page.sent.map((s) => s.args.options);
  assert.equal(first, page.eval("opts"), "the page's own options object");
  assert.deepEqual(JSON.parse(JSON.stringify(first)), { body: "Price alert", title: "BTC" });
  assert.ok(Object.isFrozen(first));
  assert.deepEqual(JSON.parse(JSON.stringify(second)), { title: "No options" });
  assert.ok(Object.isFrozen(second));
  assert.deepEqual(JSON.parse(JSON.stringify(third)), { body: "x", title: "Frozen" });
  assert.throws(() => page.eval("new Notification()"), { name: "TypeError" });
});

test("requestPermission maps prompt answers to default and resolves to the answer", async () => {
  for (const [answer, permission] of [
    ["granted", "granted"],
    ["denied", "denied"],
    ["prompt", "default"],
    ["prompt-with-rationale", "default"],
  ]) {
    const page = makePage((cmd) => (cmd === "plugin:notification|request_permission" ? answer : null));
    page.run("notification.js", filled("true"));
    await settle();
    const got = await page.eval("Notification.requestPermission()");
    assert.equal(got, answer);
    assert.equal(page.eval("Notification.permission"), permission);
  }
});

test("with the switch off the system is asked, unless the page asked first", async () => {
  const page = makePage((cmd) => cmd === "plugin:notification|is_permission_granted");
  page.run("notification.js", filled("false"));
  await settle();
  assert.equal(page.eval("Notification.permission"), "granted");
  assert.deepEqual(page.sent.map((s) => s.cmd), ["plugin:notification|is_permission_granted"]);
});

test("the notification member appears only where the page API exists", async () => {
  const bare = makePage();
  bare.run("notification_api.js");
  assert.equal(bare.window.__CASEMENT__, undefined);

  const page = makePage((cmd) => (cmd.endsWith("is_permission_granted") ? true : null));
  page.run("core.js");
  page.run("notification_api.js");
  const api = page.window.__CASEMENT__.notification;
  assert.equal(await api.isPermissionGranted(), true);
  await api.sendNotification("Hello");
  await api.sendNotification({ title: "T", body: "B" });
  assert.deepEqual(page.plainSent().slice(1).map((s) => s.args), [
    { options: { title: "Hello" } },
    { options: { title: "T", body: "B" } },
  ]);
});
