// Runs in the shell's own script world, top frame only. Page scripts cannot reach the "kavro"
// handler registered there, so each page message arrives through this relay, which adds the
// frame's own address (a page cannot change what this world reads). The relay also tells the
// shell which link the page follows, or which form it submits, in its top document: that word
// arrives before the engine asks about the navigation, which the engine does without naming the
// frame.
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

  // Whether a link or form with this target navigates this document rather than a frame inside
  // it or a new window.
  var attribute = Element.prototype.getAttribute;
  function staysHere(target) {
    if (target === null || target === "") {
      var base = document.querySelector("base[target]");
      target = base ? attribute.call(base, "target") : "";
    }
    target = String(target).trim().toLowerCase();
    return target === "" || target === "_self" || target === "_top" || target === "_parent";
  }

  // trusted: the player's own click on a link; one a page script made (click(), dispatchEvent)
  // is no gesture of the player's. A submit event is trusted however the form was sent, so a
  // form's gesture is the engine's word alone.
  function leaving(kind, url, event) {
    if (/^\s*javascript:/i.test(url)) return;
    send({leave: {kind: kind, url: url, trusted: kind === "link" && event.isTrusted === true}});
    // A page that keeps the click or the submission to itself navigates nowhere.
    setTimeout(function () {
      if (event.defaultPrevented) send({stay: true});
    }, 0);
  }

  window.addEventListener("click", function (event) {
    if (event.button !== 0 || event.ctrlKey || event.shiftKey || event.metaKey || event.altKey) return;
    var link = event.target instanceof Element ? event.target.closest("a[href], area[href]") : null;
    if (!link || link.hasAttribute("download") || !staysHere(attribute.call(link, "target"))) return;
    var url = typeof link.href === "string" ? link.href : new URL(link.href.baseVal, document.baseURI).href;
    leaving("link", url, event);
  }, true);

  // A form's own properties can be hidden by fields of the same name, so they are read through
  // the prototype.
  var formAction = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "action").get;
  var formMethod = Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, "method").get;
  window.addEventListener("submit", function (event) {
    var form = event.target;
    if (!(form instanceof HTMLFormElement)) return;
    var submitter = event.submitter;
    var by = function (name) { return submitter && submitter.hasAttribute(name); };
    var method = by("formmethod") ? submitter.formMethod : formMethod.call(form);
    if (method === "dialog") return;
    if (!staysHere(by("formtarget") ? attribute.call(submitter, "formtarget") : attribute.call(form, "target"))) return;
    leaving("form", by("formaction") ? submitter.formAction : formAction.call(form), event);
  }, true);

  // The engine lets its own pointer lock go by itself too (on Escape, as a browser does): the
  // shell hears that as the page's release, so that the page's next lock request is taken.
  document.addEventListener("pointerlockchange", function () {
    if (document.pointerLockElement === null) send({body: {op: "mouse_lock", on: false}, href: String(location.href)});
  }, true);
})();
