import test from "node:test";
import assert from "node:assert/strict";
import { makePage, settle } from "./page.mjs";

const refuse = (cmd) => {
  throw new Error(`Command ${cmd} not allowed by ACL`);
};
const link = (href, target = "") => ({ nodeName: "A", href, target });

test("which clicks the opener takes over", async () => {
  const cases = [
    // [link, modifiers, taken]
    [link("https://elsewhere.example/", "_blank"), {}, true],
    [link("http://elsewhere.example/", "_blank"), {}, true],
    [link("mailto:desk@ovnguild.com", "_blank"), {}, true],
    [link("tel:+100", "_blank"), {}, true],
    [link("https://elsewhere.example/"), { ctrlKey: true }, true],
    [link("https://elsewhere.example/"), { shiftKey: true }, true],
    [link("https://elsewhere.example/"), {}, false], // same window
    [link("https://elsewhere.example/", "_self"), {}, false],
    [link("https://elsewhere.example/", "_blank"), { altKey: true }, false],
    [link("https://elsewhere.example/", "_blank"), { metaKey: true }, false],
    [link("https://elsewhere.example/", "_blank"), { button: 1 }, false],
    [link("https://elsewhere.example/", "_blank"), { defaultPrevented: true }, false],
    [link("ftp://files.example/", "_blank"), {}, false],
    [link("javascript:void(0)", "_blank"), {}, false],
    [link("", "_blank"), {}, false],
    [{ nodeName: "a", href: { baseVal: "https://svg.example/" }, target: { baseVal: "_blank" } },
     {}, true],
    [null, {}, false],
  ];
  for (const [a, mods, taken] of cases) {
    const page = makePage(refuse);
    page.run("opener.js");
    const event = page.click(a, mods);
    const label = JSON.stringify([a, mods]);
    if (!taken) {
      assert.equal(event.defaultPrevented, Boolean(mods.defaultPrevented), label);
      assert.deepEqual(page.sent, [], label);
      continue;
    }
    assert.ok(event.defaultPrevented, label);
    assert.equal(page.sent.length, 1, label);
    assert.equal(page.sent[0].cmd, "plugin:opener|open_url");
  }
});

test("a refused opener opens the link as a new window", async () => {
  const page = makePage(refuse);
  page.run("opener.js");
  page.click(link("https://member.ovnguild.com/trading?popout=1", "_blank"));
  page.click(link("/relative/page"), { ctrlKey: true });
  await settle();
  assert.deepEqual(page.sent.map((s) => s.args.url), [
    "https://member.ovnguild.com/trading?popout=1",
    "https://member.ovnguild.com/relative/page",
  ]);
  assert.deepEqual(page.opened, [
    ["https://member.ovnguild.com/trading?popout=1", "_blank"],
    ["https://member.ovnguild.com/relative/page", "_blank"],
  ]);
});

test("a refused opener's new window keeps the link's noopener and noreferrer", async () => {
  const page = makePage(refuse);
  page.run("opener.js");
  const withRel = (rel, href) => ({ ...link(href, "_blank"), getAttribute: (n) =>
    n === "rel" ? rel : null });
  page.click(withRel("noopener", "https://elsewhere.example/a"));
  page.click(withRel(" External\tNoReferrer ", "https://elsewhere.example/b"));
  page.click(withRel("noreferrer noopener nofollow", "https://elsewhere.example/c"));
  page.click(withRel("nofollow", "https://elsewhere.example/d"));
  page.click(withRel(null, "https://elsewhere.example/e"));
  await settle();
  assert.deepEqual(page.opened, [
    ["https://elsewhere.example/a", "_blank", "noopener"],
    ["https://elsewhere.example/b", "_blank", "noreferrer"],
    ["https://elsewhere.example/c", "_blank", "noreferrer,noopener"],
    ["https://elsewhere.example/d", "_blank"],
    ["https://elsewhere.example/e", "_blank"],
  ]);
});

test("a page without the bridge still gets its link opened", async () => {
  const page = makePage();
  delete page.window.__CASEMENT_INTERNALS__;
  page.run("opener.js");
  assert.ok(page.click(link("https://elsewhere.example/", "_blank")).defaultPrevented);
  await settle();
  assert.deepEqual(page.opened, [["https://elsewhere.example/", "_blank"]]);
});

test("an opener that did its job opens nothing more", async () => {
  const page = makePage(() => null);
  page.run("opener.js");
  page.click(link("https://elsewhere.example/", "_blank"));
  await settle();
  assert.deepEqual(page.opened, []);
});

test("the opener member sends its commands", async () => {
  const page = makePage(() => null);
  page.run("core.js");
  page.run("opener_api.js");
  const opener = page.window.__CASEMENT__.opener;
  await opener.openUrl("https://x.example/");
  await opener.revealItemInDir("/tmp/a");
  assert.deepEqual(page.plainSent(), [
    { cmd: "plugin:opener|open_url", args: { url: "https://x.example/" } },
    { cmd: "plugin:opener|reveal_item_in_dir", args: { paths: ["/tmp/a"] } },
  ]);
});
