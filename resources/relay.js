// Runs in the shell's own script world, top frame only. Page scripts cannot reach the "kavro"
// handler registered there, so each page message arrives through this relay, which adds the
// frame's own address (a page cannot change what this world reads).
//
// The engine gives the popup windows it makes for a page the main view's scripts and channel, so
// the relay posts nothing until the shell opens it with its number for the document, and the
// shell opens only the main view's.
(function () {
  var handler = window.webkit.messageHandlers.kavro;
  var post = handler.postMessage.bind(handler);
  var opened = null;
  var waiting = [];

  function send(message) {
    if (opened === null) {
      // A popup's relay is never opened; what it keeps is bounded.
      if (waiting.length < 64) waiting.push(message);
      return;
    }
    message.opened = opened;
    post(message);
  }

  function open(number) {
    opened = number;
    var held = waiting;
    waiting = [];
    held.forEach(send);
  }
  Object.defineProperty(window, "kavroOpen", {value: open});
  if (typeof window.kavroOpened === "number") open(window.kavroOpened);

  document.addEventListener("kavro-message", function (event) {
    if (typeof event.detail !== "string") return;
    var body;
    try { body = JSON.parse(event.detail); } catch (e) { return; }
    send({body: body, href: String(location.href)});
  }, true);
})();
