// The notification plugin's page script: the page's Notification interface, carried to the
// desktop's notifications through the notification plugin.
(function () {
  "use strict";
  // Whether the platform's permission starts out denied rather than asked of the system.
  const windows = __TEMPLATE_windows__;

  function invoke(cmd, args) {
    try {
      return window.__CASEMENT_INTERNALS__.invoke(cmd, args);
    } catch (e) {
      return Promise.reject(e);
    }
  }

  let permission = "default";
  let requested = false;

  function permissionOf(answer) {
    return answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
  }

  class Notification extends EventTarget {
    constructor(title, options) {
      super();
      if (arguments.length === 0) {
        throw new TypeError("Failed to construct 'Notification': 1 argument required.");
      }
      let sent = options === undefined || options === null ? {} : options;
      try {
        sent.title = String(title);
      } catch (e) {
        // A frozen or otherwise read-only options object: send a copy instead.
        sent = Object.assign({}, sent, { title: String(title) });
      }
      Object.freeze(sent);
      Object.assign(this, sent);
      this.onclick = this.onshow = this.onerror = this.onclose = null;
      invoke("plugin:notification|notify", { options: sent }).catch(() => {});
    }
    close() {}
    static async requestPermission(callback) {
      const answer = await invoke("plugin:notification|request_permission");
      requested = true;
      permission = permissionOf(answer);
      if (typeof callback === "function") {
        callback(answer);
      }
      return answer;
    }
  }
  Object.defineProperty(Notification, "permission", {
    enumerable: true,
    configurable: false,
    get: () => permission,
    set: () => {
      throw new Error("Readonly property");
    },
  });
  Object.defineProperty(window, "Notification", {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false,
  });

  (windows ? Promise.resolve(false) : invoke("plugin:notification|is_permission_granted"))
    .then((granted) => {
      if (!requested) {
        permission = granted ? "granted" : "denied";
      }
    })
    .catch(() => {});
})();
