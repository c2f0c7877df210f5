// The link opener's click script: a link that would open a new window (target "_blank", or a
// Ctrl/Shift click) to a web, mail or phone address goes to the link opener. Where the opener
// is refused, the link opens as the page would have opened it, as a new window, so the
// application's new-window policy decides where it goes.
(function () {
  "use strict";
  const PROTOCOLS = ["http:", "https:", "mailto:", "tel:"];

  // SVG links keep href and target as animated strings.
  function text(value) {
    return value && typeof value === "object" && "baseVal" in value ? value.baseVal : value;
  }

  // The link's rel keywords, lower case; getAttribute reads HTML and SVG links alike.
  function relTokens(link) {
    const rel = typeof link.getAttribute === "function" ? link.getAttribute("rel") : null;
    return rel ? rel.toLowerCase().split(/[\t\n\f\r ]+/) : [];
  }

  window.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) {
      return;
    }
    const link = e.composedPath().find(
      (node) => node && typeof node.nodeName === "string" && node.nodeName.toUpperCase() === "A",
    );
    const href = link ? text(link.href) : "";
    if (!href) {
      return;
    }
    const newWindow = e.ctrlKey || e.shiftKey;
    if (text(link.target) !== "_blank" && !newWindow) {
      return;
    }
    let url;
    try {
      url = new URL(href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!PROTOCOLS.includes(url.protocol)) {
      return;
    }
    e.preventDefault();
    let sent;
    try {
      sent = window.__CASEMENT_INTERNALS__.invoke("plugin:opener|open_url", { url: url.href });
    } catch (err) {
      sent = Promise.reject(err);
    }
    // The new window keeps what the link asked for: no opener, no referrer.
    const features = relTokens(link).filter((t) => t === "noopener" || t === "noreferrer");
    Promise.resolve(sent).catch(() => {
      if (features.length > 0) {
        window.open(url.href, "_blank", features.join(","));
      } else {
        window.open(url.href, "_blank");
      }
    });
  });
})();
