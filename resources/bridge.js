// The page's side of the shell, run at document start in the top frame only.
(function () {
  // The "kavro" channel: the shell listens in a world of its own, where a relay script adds the
  // frame's address to each message; pages reach that relay through a DOM event.
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.kavro) {
    var dispatch = EventTarget.prototype.dispatchEvent;
    var Custom = CustomEvent;
    var stringify = JSON.stringify;
    var channel = {
      postMessage: function (body) {
        dispatch.call(document, new Custom("kavro-message", {detail: stringify(body === undefined ? null : body)}));
      }
    };
    var handlers = window.webkit && window.webkit.messageHandlers ? window.webkit.messageHandlers : {};
    Object.defineProperty(handlers, "kavro", {value: Object.freeze(channel)});
    if (!window.webkit) Object.defineProperty(window, "webkit", {value: {messageHandlers: handlers}});
  }

  if (window.kavroApp) return;
  window.kavroApp = {version: "1.2", platform: "mac"};

  function say(message) {
    try { window.webkit.messageHandlers.kavro.postMessage(message); } catch (e) {}
  }

  if (!window.pywebview) {
    var posted = function (message) {
      say(message);
      return Promise.resolve(true);
    };
    window.pywebview = {
      api: {
        mouse_lock: function (on) { return posted({op: "mouse_lock", on: !!on}); },
        fullscreen: function () { return posted({op: "fullscreen"}); },
        retry: function () { return posted({op: "retry"}); },
        reconnect: function () { return posted({op: "reconnect"}); },
        idle: function () { return posted({op: "idle"}); }
      }
    };
  }

  window.addEventListener("keydown", function (event) {
    var key = (event.key || "").toLowerCase();
    if (event.key === "F11" || (event.ctrlKey && event.metaKey && key === "f")) {
      event.preventDefault();
      event.stopPropagation();
      say({op: "fullscreen"});
    }
  }, true);

  if (!/^\/(play|idle)/.test(location.pathname)) return;

  var misses = 0;
  setInterval(function () {
    fetch("/api/hello", {cache: "no-store"})
      .then(function (response) { misses = response.ok ? 0 : misses + 1; })
      .catch(function () { misses += 1; })
      .then(function () {
        if (misses < 4) return;
        misses = 0;
        if (!(window.KMAINT && window.KMAINT.dark === true)) say({op: "reconnect"});
      });
  }, 5000);
})();
