// Runs in the shell's own script world, top frame only: page scripts cannot reach the "kavro"
// handler registered there, so each page message arrives through this relay, which adds the
// frame's own address (a page cannot change what this world reads).
(function () {
  var post = window.webkit.messageHandlers.kavro.postMessage.bind(window.webkit.messageHandlers.kavro);
  document.addEventListener("kavro-message", function (event) {
    if (typeof event.detail !== "string") return;
    var body;
    try { body = JSON.parse(event.detail); } catch (e) { return; }
    post({body: body, href: String(location.href)});
  }, true);
})();
