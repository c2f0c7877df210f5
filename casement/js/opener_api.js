// The opener member of the page API.
(function () {
  "use strict";
  const api = window.__CASEMENT__;
  if (!api || api.opener) {
    return;
  }
  const { invoke } = api.core;
  Object.defineProperty(api, "opener", {
    enumerable: true,
    value: Object.freeze({
      openUrl: (url, openWith) => invoke("plugin:opener|open_url", { url, with: openWith }),
      openPath: (path, openWith) => invoke("plugin:opener|open_path", { path, with: openWith }),
      revealItemInDir: (path) =>
        invoke("plugin:opener|reveal_item_in_dir", { paths: [].concat(path) }),
    }),
  });
})();
