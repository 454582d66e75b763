// Run at document start in every frame. Two gaps of the engine are closed here, for requests of
// the app scheme only:
// - a request body holding a Blob, File or FormData would make the engine fail while handing the
//   body over, so such bodies are read into plain bytes before the request leaves the page;
// - the media player refuses app-scheme sources, so an <audio> or <video> source on the app
//   scheme is fetched (through the shell, like any request) and played from a blob: URL.
(function () {
  if (window.__kavroGuard) return;
  Object.defineProperty(window, "__kavroGuard", {value: true});

  var APP = "kavro-app:";
  function isApp(url) {
    try { return new URL(String(url), document.baseURI).protocol === APP; } catch (e) { return false; }
  }
  function needsBytes(body) {
    return (typeof Blob !== "undefined" && body instanceof Blob) ||
           (typeof FormData !== "undefined" && body instanceof FormData);
  }

  // The bytes of a Blob, or of a FormData as multipart/form-data, with their content type.
  var encoder = new TextEncoder();
  function quoted(name) { return String(name).replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A"); }
  function flatten(body) {
    if (body instanceof Blob) {
      return body.arrayBuffer().then(function (bytes) { return {bytes: bytes, type: body.type}; });
    }
    var boundary = "----KavroFormBoundary" + Math.random().toString(36).slice(2) + Date.now().toString(36);
    var parts = [];
    body.forEach(function (value, name) {
      var head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) + "\"";
      if (value instanceof Blob) {
        var file = value.name === undefined ? "blob" : value.name;
        head += "; filename=\"" + quoted(file) + "\"\r\nContent-Type: " + (value.type || "application/octet-stream");
        parts.push(encoder.encode(head + "\r\n\r\n"), value.arrayBuffer(), encoder.encode("\r\n"));
      } else {
        parts.push(encoder.encode(head + "\r\n\r\n" + value + "\r\n"));
      }
    });
    parts.push(encoder.encode("--" + boundary + "--\r\n"));
    return Promise.all(parts).then(function (pieces) {
      var size = pieces.reduce(function (sum, piece) { return sum + piece.byteLength; }, 0);
      var bytes = new Uint8Array(size);
      var at = 0;
      pieces.forEach(function (piece) { bytes.set(new Uint8Array(piece), at); at += piece.byteLength; });
      return {bytes: bytes.buffer, type: "multipart/form-data; boundary=" + boundary};
    });
  }

  // fetch
  var originalFetch = window.fetch;
  window.fetch = function (input, init) {
    var body = init ? init.body : undefined;
    var url = input instanceof Request ? input.url : String(input);
    if (!needsBytes(body) || !isApp(url)) return originalFetch.apply(this, arguments);
    var self = this;
    return flatten(body).then(function (flat) {
      var headers = new Headers(init.headers || (input instanceof Request ? input.headers : undefined));
      if (flat.type && !headers.has("Content-Type")) headers.set("Content-Type", flat.type);
      return originalFetch.call(self, input, Object.assign({}, init, {body: flat.bytes, headers: headers}));
    });
  };

  // XMLHttpRequest (asynchronous requests; a synchronous one cannot wait for the bytes)
  var xhrOpen = XMLHttpRequest.prototype.open;
  var xhrSend = XMLHttpRequest.prototype.send;
  var xhrSetHeader = XMLHttpRequest.prototype.setRequestHeader;
  var xhrState = new WeakMap();
  XMLHttpRequest.prototype.open = function (method, url, async) {
    xhrState.set(this, {url: url, async: arguments.length < 3 || !!async, type: false});
    return xhrOpen.apply(this, arguments);
  };
  XMLHttpRequest.prototype.setRequestHeader = function (name) {
    var state = xhrState.get(this);
    if (state && String(name).toLowerCase() === "content-type") state.type = true;
    return xhrSetHeader.apply(this, arguments);
  };
  XMLHttpRequest.prototype.send = function (body) {
    var state = xhrState.get(this);
    if (!state || !state.async || !needsBytes(body) || !isApp(state.url)) return xhrSend.apply(this, arguments);
    var xhr = this;
    flatten(body).then(function (flat) {
      if (flat.type && !state.type) xhrSetHeader.call(xhr, "Content-Type", flat.type);
      xhrSend.call(xhr, flat.bytes);
    });
  };

  // navigator.sendBeacon
  if (navigator.sendBeacon) {
    var beacon = navigator.sendBeacon;
    navigator.sendBeacon = function (url, data) {
      if (!needsBytes(data) || !isApp(url)) return beacon.apply(this, arguments);
      flatten(data).then(function (flat) {
        beacon.call(navigator, url, flat.type ? new Blob([flat.bytes], {type: flat.type}) : flat.bytes);
      });
      return true;
    };
  }

  // Media sources: app-scheme URLs become blob: URLs of the same bytes.
  var blobs = new Map();
  function blobFor(url) {
    var absolute = new URL(String(url), document.baseURI).href;
    if (!blobs.has(absolute)) {
      blobs.set(absolute, originalFetch(absolute).then(function (response) {
        if (!response.ok) throw new Error("status " + response.status);
        return response.blob();
      }).then(function (blob) { return URL.createObjectURL(blob); }, function (error) {
        blobs.delete(absolute);
        throw error;
      }));
    }
    return blobs.get(absolute);
  }

  var pending = new WeakMap();
  var mediaSrc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src");
  var sourceSrc = Object.getOwnPropertyDescriptor(HTMLSourceElement.prototype, "src");
  var setAttribute = Element.prototype.setAttribute;
  var play = HTMLMediaElement.prototype.play;
  var load = HTMLMediaElement.prototype.load;

  function mediaOf(element) {
    return element instanceof HTMLSourceElement ? element.parentElement : element;
  }
  // Replaces an app-scheme source by its blob: URL once fetched; play() and load() wait for it.
  function adopt(element, url) {
    var media = mediaOf(element);
    var ready = blobFor(url).then(function (blobUrl) {
      setAttribute.call(element, "src", blobUrl);
      if (media && media !== element) load.call(media);
    }, function () {});
    if (media) pending.set(media, ready);
    return ready;
  }
  function isMediaSource(element) {
    return element instanceof HTMLMediaElement || element instanceof HTMLSourceElement;
  }

  Object.defineProperty(HTMLMediaElement.prototype, "src", {
    configurable: true, enumerable: mediaSrc.enumerable, get: mediaSrc.get,
    set: function (value) { if (isApp(value)) adopt(this, value); else mediaSrc.set.call(this, value); }
  });
  Object.defineProperty(HTMLSourceElement.prototype, "src", {
    configurable: true, enumerable: sourceSrc.enumerable, get: sourceSrc.get,
    set: function (value) { if (isApp(value)) adopt(this, value); else sourceSrc.set.call(this, value); }
  });
  Element.prototype.setAttribute = function (name, value) {
    if (isMediaSource(this) && String(name).toLowerCase() === "src" && isApp(value)) { adopt(this, value); return; }
    return setAttribute.apply(this, arguments);
  };
  HTMLMediaElement.prototype.play = function () {
    var ready = pending.get(this);
    if (!ready) return play.apply(this, arguments);
    var media = this;
    pending.delete(this);
    return ready.then(function () { return play.call(media); });
  };
  HTMLMediaElement.prototype.load = function () {
    var ready = pending.get(this);
    if (!ready) return load.apply(this, arguments);
    var media = this;
    ready.then(function () { load.call(media); });
  };

  var NativeAudio = window.Audio;
  var Audio = function Audio(src) {
    var audio = new NativeAudio();
    if (src !== undefined) audio.src = src;
    return audio;
  };
  Audio.prototype = NativeAudio.prototype;
  window.Audio = Audio;

  // Elements written in the document's markup.
  function scan(root) {
    if (isMediaSource(root) && root.hasAttribute("src") && isApp(root.getAttribute("src"))) adopt(root, root.getAttribute("src"));
    if (root.querySelectorAll) {
      root.querySelectorAll("audio[src], video[src], source[src]").forEach(function (element) {
        if (isApp(element.getAttribute("src"))) adopt(element, element.getAttribute("src"));
      });
    }
  }
  new MutationObserver(function (records) {
    records.forEach(function (record) {
      if (record.type === "attributes") scan(record.target);
      else record.addedNodes.forEach(scan);
    });
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ["src"]});
})();
