// A fake page for running the framework's page scripts in node: a window with an event
// target, a recording command bridge and window.open.
import fs from "node:fs";
import path from "node:path";
import vm from "node:vm";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const JS_DIR = path.resolve(here, "../../casement/js");

export function source(name) {
  return fs.readFileSync(path.join(JS_DIR, name), "utf8");
}

// answer(cmd, args) decides each command: a value resolves, a thrown error rejects.
export function makePage(answer = () => null) {
  const sent = [];
  const opened = [];
  const listeners = {};
  const callbacks = new Map();
  let nextCallback = 1;
  // The context's global object is the page's window, as in a browser.
  const window = vm.createContext({
    URL,
    EventTarget,
    document: { baseURI: "https://member.ovnguild.com/trading?pro=1" },
    open(url, target, ...features) {
      opened.push([url, target, ...features]);
      return null;
    },
    addEventListener(type, fn) {
      (listeners[type] ||= []).push(fn);
    },
    __CASEMENT_INTERNALS__: {
      os: "linux",
      metadata: {
        currentWindow: { label: "main" },
        currentWebview: { label: "main", windowLabel: "main" },
      },
      invoke(cmd, args) {
        sent.push({ cmd, args });
        try {
          return Promise.resolve(answer(cmd, args));
        } catch (e) {
          return Promise.reject(e);
        }
      },
      transformCallback(fn) {
        const id = nextCallback++;
        callbacks.set(id, fn);
        return id;
      },
      runCallback(id, payload) {
        callbacks.get(id)?.(payload);
      },
      unregisterCallback(id) {
        callbacks.delete(id);
      },
    },
  });
  window.window = window;
  const context = window;
  return {
    window,
    sent,
    opened,
    callbacks,
    run(name, text = source(name)) {
      vm.runInContext(text, context, { filename: name });
    },
    eval(expr) {
      return vm.runInContext(expr, context);
    },
    // What was sent, as plain data of this realm.
    plainSent() {
      return JSON.parse(JSON.stringify(sent));
    },
    // Dispatches a click the way the engine would to the window's listeners.
    click(link, mods = {}) {
      const event = {
        button: 0, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false,
        defaultPrevented: false, ...mods,
        composedPath: () => (link ? [{ nodeName: "#text" }, link, { nodeName: "BODY" }] : []),
        preventDefault() {
          this.defaultPrevented = true;
        },
      };
      for (const fn of listeners.click || []) fn(event);
      return event;
    },
  };
}

// Lets queued promise reactions run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));
