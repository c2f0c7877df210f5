// Command bridge bootstrap: the first script of every document of every window, frames
// included. The web-process extension evaluates this function expression and calls it with
// the frame's message function (absent when messaging is unavailable) and the document's
// token, which it made for this one document; it keeps the function this returns and calls
// it to run this document's callbacks.
//
// Contract for the page API and plugin scripts, which run after it:
//   window.__CASEMENT_INTERNALS__  non-enumerable, non-writable, non-configurable; frozen.
//     invoke(cmd, args = {}, options) -> Promise
//         Sends the command key `cmd` ("plugin:<plugin>|<command>") with `args` as JSON.
//         Resolves with the command's result (parsed JSON); rejects with the error text, a
//         string (e.g. "Command plugin:window|close not allowed by ACL"). `options` is
//         accepted and ignored.
//     transformCallback(fn, once = false) -> number
//         Registers fn under a new numeric id. Native code calls
//         window.__CASEMENT_INTERNALS__.runCallback(id, payload), which calls fn(payload);
//         a `once` callback is dropped after its first call. Used for events.
//     unregisterCallback(id)
//     runCallback(id, payload)   calls a callback of this document; an unknown id is ignored.
//                                Native code reaches the callbacks of exactly the document that
//                                registered them through the extension, never through this.
//     metadata  { currentWindow: { label }, currentWebview: { label, windowLabel } }, frozen
//     os        "linux"
// Transport: fetch POST to the private endpoint; once a request fails to reach it (a page's
// content-security policy, for one) this and every later command of the document go through
// the extension's page messaging instead. The bridge key and the document token stay in this
// closure: every command carries the token, so the application knows which document (which
// frame, which load of it) sent it and answers callbacks to that document alone.
(function (post, documentToken) {
  "use strict";
  const config = __CASEMENT_BOOTSTRAP_CONFIG__;
  const NAME = "__CASEMENT_INTERNALS__";
  if (Object.prototype.hasOwnProperty.call(window, NAME)) {
    return;
  }
  // Taken now: page scripts that replace these later cannot see or change commands.
  const fetchFn = typeof window.fetch === "function" ? window.fetch.bind(window) : null;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const encode = encodeURIComponent;
  const PromiseCtor = Promise;
  const toText = String;
  const freeze = Object.freeze;
  const createObject = Object.create;
  const callbacks = new Map();
  let nextCallback = 1;
  let viaMessages = fetchFn === null;
  const token = typeof documentToken === "string" ? documentToken : "";

  function settle(ok, text, resolve, reject) {
    if (!ok) {
      reject(toText(text));
      return;
    }
    try {
      resolve(text === "" ? null : parse(text));
    } catch (e) {
      reject("the command's result is not JSON: " + toText(e));
    }
  }

  function sendMessage(cmd, body) {
    return new PromiseCtor(function (resolve, reject) {
      if (typeof post !== "function") {
        reject("the command bridge is unavailable in this document");
        return;
      }
      post(config.key, cmd, body, function (ok, text) {
        settle(ok, text, resolve, reject);
      });
    });
  }

  function sendRequest(cmd, body) {
    // No prototype: a setter a page put on Object.prototype must not see the key go by.
    const headers = createObject(null);
    headers["Content-Type"] = "application/json";
    headers[config.keyHeader] = config.key;
    headers[config.documentHeader] = token;
    // The options too: the engine reads every option it knows of, set or not, and an unset
    // one would be looked up through Object.prototype, where a page's getter sees `this`.
    const options = createObject(null);
    options.method = "POST";
    options.body = body;
    options.headers = headers;
    options.mode = "cors";
    options.credentials = "omit";
    options.cache = "no-store";
    options.referrerPolicy = "no-referrer";
    return fetchFn(config.endpoint + encode(cmd), options).then(function (response) {
      return response.text().then(function (text) {
        return new PromiseCtor(function (resolve, reject) {
          settle(response.ok, text, resolve, reject);
        });
      });
    }, function (unreachable) {
      // The endpoint was not reached: fall back to messaging for good.
      if (typeof post !== "function") {
        throw toText(unreachable);
      }
      viaMessages = true;
      return sendMessage(cmd, body);
    });
  }

  function invoke(cmd, args, options) {
    void options;
    let body;
    try {
      body = stringify(args === undefined ? {} : args);
    } catch (e) {
      return PromiseCtor.reject("the command's arguments cannot be sent as JSON: " + toText(e));
    }
    if (body === undefined) {
      body = "{}";
    }
    try {
      cmd = toText(cmd);
      return viaMessages ? sendMessage(cmd, body) : sendRequest(cmd, body);
    } catch (e) {
      return PromiseCtor.reject(toText(e)); // e.g. a command name that cannot be encoded
    }
  }

  function transformCallback(fn, once) {
    const id = nextCallback++;
    callbacks.set(id, { fn: fn, once: !!once });
    return id;
  }

  function unregisterCallback(id) {
    callbacks.delete(id);
  }

  function runCallback(id, payload) {
    const entry = callbacks.get(id);
    if (!entry) {
      return;
    }
    if (entry.once) {
      callbacks.delete(id);
    }
    if (typeof entry.fn === "function") {
      entry.fn(payload);
    }
  }

  const internals = freeze({
    invoke: invoke,
    transformCallback: transformCallback,
    unregisterCallback: unregisterCallback,
    runCallback: runCallback,
    metadata: freeze({
      currentWindow: freeze({ label: config.windowLabel }),
      currentWebview: freeze({ label: config.webviewLabel, windowLabel: config.windowLabel })
    }),
    os: config.os
  });
  Object.defineProperty(window, NAME, {
    value: internals, enumerable: false, writable: false, configurable: false
  });
  return runCallback;
})
