// Run at document start in every frame. Two gaps of the engine are closed here, for requests of
// the app scheme only:
// - a request body holding a Blob, File or FormData would make the engine fail while handing the
//   body over, so such bodies are read into plain bytes before the request leaves the page: in
//   fetch, XHR (synchronous ones too), beacons, form submissions with a chosen file, and in
//   classic workers started from an app-scheme script;
// - the media player refuses app-scheme sources, so an <audio> or <video> source on the app
//   scheme is fetched (through the shell, like any request) and played from a blob: URL.
(function () {
  if (window.__kavroGuard) return;
  Object.defineProperty(window, "__kavroGuard", {value: true});

  var APP = "kavro-app:";
  function isApp(url) {
    try { return new URL(String(url), document.baseURI).protocol === APP; } catch (e) { return false; }
  }

  // Turns Blob, File and FormData bodies into bytes with their content type (flatten() answers a
  // promise; a synchronous read takes a Blob's bytes with readNow(blob)), and guard() puts that
  // into a scope's requests. Self-contained, as it is written into workers' scripts too.
  function bodyTools(readNow) {
    var encoder = new TextEncoder();
    function needsBytes(body) {
      return (typeof Blob !== "undefined" && body instanceof Blob) ||
             (typeof FormData !== "undefined" && body instanceof FormData);
    }
    function quoted(name) { return String(name).replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A"); }
    function newBoundary() { return "----KavroFormBoundary" + Math.random().toString(36).slice(2) + Date.now().toString(36); }
    // The pieces of a multipart body; read(blob) gives a file's bytes or a promise of them.
    function formPieces(form, boundary, read) {
      var pieces = [];
      form.forEach(function (value, name) {
        var head = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + quoted(name) + "\"";
        if (value instanceof Blob) {
          var file = value.name === undefined ? "blob" : value.name;
          head += "; filename=\"" + quoted(file) + "\"\r\nContent-Type: " + (value.type || "application/octet-stream");
          pieces.push(encoder.encode(head + "\r\n\r\n"), read(value), encoder.encode("\r\n"));
        } else {
          pieces.push(encoder.encode(head + "\r\n\r\n" + value + "\r\n"));
        }
      });
      pieces.push(encoder.encode("--" + boundary + "--\r\n"));
      return pieces;
    }
    function joined(pieces) {
      var size = pieces.reduce(function (sum, piece) { return sum + piece.byteLength; }, 0);
      var bytes = new Uint8Array(size);
      var at = 0;
      pieces.forEach(function (piece) { bytes.set(new Uint8Array(piece), at); at += piece.byteLength; });
      return bytes.buffer;
    }
    function multipartType(boundary) { return "multipart/form-data; boundary=" + boundary; }
    function flatten(body) {
      if (body instanceof Blob) {
        return body.arrayBuffer().then(function (bytes) { return {bytes: bytes, type: body.type}; });
      }
      var boundary = newBoundary();
      var pieces = formPieces(body, boundary, function (blob) { return blob.arrayBuffer(); });
      return Promise.all(pieces).then(function (all) { return {bytes: joined(all), type: multipartType(boundary)}; });
    }
    function flattenNow(body) {
      if (body instanceof Blob) return {bytes: readNow(body), type: body.type};
      var boundary = newBoundary();
      return {bytes: joined(formPieces(body, boundary, readNow)), type: multipartType(boundary)};
    }
    // Puts the body handling into a scope's fetch and XMLHttpRequest: isApp(url) picks the
    // requests, resolve(url) gives the address one goes to, and canWait says whether bytes may be
    // read asynchronously (a synchronous XHR always reads them at once).
    function guard(scope, isApp, resolve, canWait) {
      var nativeFetch = scope.fetch;
      scope.fetch = function (input, init) {
        if (!(input instanceof Request)) input = resolve(input);
        var body = init ? init.body : undefined;
        if (!needsBytes(body) || !isApp(input instanceof Request ? input.url : input)) return nativeFetch.call(scope, input, init);
        function withBytes(flat) {
          var headers = new Headers(init.headers || (input instanceof Request ? input.headers : undefined));
          if (flat.type && !headers.has("Content-Type")) headers.set("Content-Type", flat.type);
          return nativeFetch.call(scope, input, Object.assign({}, init, {body: flat.bytes, headers: headers}));
        }
        return canWait ? flatten(body).then(withBytes) : withBytes(flattenNow(body));
      };
      var xhr = scope.XMLHttpRequest.prototype;
      var open = xhr.open;
      var send = xhr.send;
      var setHeader = xhr.setRequestHeader;
      var states = new WeakMap();
      xhr.open = function (method, url, async) {
        var args = Array.prototype.slice.call(arguments);
        args[1] = resolve(url);
        states.set(this, {url: args[1], async: arguments.length < 3 || !!async, type: false});
        return open.apply(this, args);
      };
      xhr.setRequestHeader = function (name) {
        var state = states.get(this);
        if (state && String(name).toLowerCase() === "content-type") state.type = true;
        return setHeader.apply(this, arguments);
      };
      xhr.send = function (body) {
        var state = states.get(this);
        if (!state || !needsBytes(body) || !isApp(state.url)) return send.apply(this, arguments);
        var request = this;
        function withBytes(flat) {
          if (flat.type && !state.type) setHeader.call(request, "Content-Type", flat.type);
          return send.call(request, flat.bytes);
        }
        if (!canWait || !state.async) return withBytes(flattenNow(body));
        flatten(body).then(withBytes);
      };
    }
    return {needsBytes: needsBytes, flatten: flatten, guard: guard};
  }

  var xhrOpen = XMLHttpRequest.prototype.open;
  var xhrSend = XMLHttpRequest.prototype.send;
  // A Blob's bytes without waiting: a synchronous request of its blob: URL, one byte per character.
  function bytesNow(blob) {
    var url = URL.createObjectURL(blob);
    try {
      var reader = new XMLHttpRequest();
      xhrOpen.call(reader, "GET", url, false);
      reader.overrideMimeType("text/plain; charset=x-user-defined");
      xhrSend.call(reader);
      var text = reader.responseText;
      var bytes = new Uint8Array(text.length);
      for (var i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
      return bytes.buffer;
    } finally {
      URL.revokeObjectURL(url);
    }
  }
  var tools = bodyTools(bytesNow);
  var needsBytes = tools.needsBytes;
  var flatten = tools.flatten;
  var originalFetch = window.fetch;
  tools.guard(window, isApp, function (url) { return url; }, true);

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

  // Form submissions that would carry a chosen file to the app scheme: the same multipart bytes
  // go out by fetch, and the answer is shown where the form targets (a redirect is followed by
  // going there, as the submission would have).
  function chosen(submitter, attribute, property, fallback) {
    return submitter && submitter.hasAttribute(attribute) ? submitter[property] : fallback;
  }
  function carriesFile(form, submitter) {
    var method = chosen(submitter, "formmethod", "formMethod", form.method);
    var enctype = chosen(submitter, "formenctype", "formEnctype", form.enctype);
    var action = chosen(submitter, "formaction", "formAction", form.action);
    if (method !== "post" || enctype !== "multipart/form-data" || !isApp(action)) return false;
    return Array.prototype.some.call(form.elements, function (field) {
      return field.type === "file" && !field.disabled && field.files && field.files.length > 0;
    });
  }
  function targetWindow(name) {
    if (!name || name === "_self") return window;
    if (name === "_parent") return window.parent;
    if (name === "_top") return window.top;
    if (name !== "_blank") {
      for (var i = 0; i < window.frames.length; i++) {
        try { if (window.frames[i].name === name) return window.frames[i]; } catch (e) {}
      }
    }
    return window.open("", name === "_blank" ? "_blank" : name) || window;
  }
  function formData(form, submitter) {
    try { return new FormData(form, submitter || undefined); } catch (e) { return new FormData(form); }
  }
  function sendForm(form, submitter) {
    var action = chosen(submitter, "formaction", "formAction", form.action);
    var target = targetWindow(chosen(submitter, "formtarget", "formTarget", form.target));
    return flatten(formData(form, submitter)).then(function (flat) {
      return originalFetch(action, {method: "POST", body: flat.bytes, headers: {"Content-Type": flat.type}});
    }).then(function (response) {
      if (response.redirected) {
        target.location.assign(response.url);
        return;
      }
      return response.text().then(function (html) {
        var document = target.document;
        document.open();
        document.write(html);
        document.close();
        try { target.history.replaceState(null, "", response.url); } catch (e) {}
      });
    });
  }
  // The bubbling phase, so that a page's own handler can still cancel its submission.
  window.addEventListener("submit", function (event) {
    var form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement) || !carriesFile(form, event.submitter)) return;
    event.preventDefault();
    sendForm(form, event.submitter);
  });
  var formSubmit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () {
    if (!carriesFile(this, null)) return formSubmit.apply(this, arguments);
    sendForm(this, null);
  };

  // Classic workers started from an app-scheme script run it from a blob: script that first puts
  // the same body handling in place (with FileReaderSync for synchronous reads). Addresses in the
  // worker are resolved against the script's own address, as they would have been.
  function workerGuard(base, bodyTools) {
    var tools = bodyTools(function (blob) { return new FileReaderSync().readAsArrayBuffer(blob); });
    function resolved(url) { return new URL(String(url), base).href; }
    function isApp(url) {
      try { return new URL(String(url), base).protocol === "kavro-app:"; } catch (e) { return false; }
    }
    tools.guard(self, isApp, resolved, false);
    var importScripts = self.importScripts;
    self.importScripts = function () {
      return importScripts.apply(self, Array.prototype.map.call(arguments, resolved));
    };
  }
  var NativeWorker = window.Worker;
  var workerScripts = new Map();  // script address -> the blob: URL that starts it guarded
  if (NativeWorker) {
    var Worker = function Worker(url, options) {
      if (!new.target) throw new TypeError("Constructor Worker requires 'new'");
      if ((options && options.type === "module") || !isApp(url)) return new NativeWorker(url, options);
      var script = new URL(String(url), document.baseURI).href;
      if (!workerScripts.has(script)) {
        var source = "(" + workerGuard + ")(" + JSON.stringify(script) + ", " + bodyTools + ");\n" +
                     "importScripts(" + JSON.stringify(script) + ");\n";
        workerScripts.set(script, URL.createObjectURL(new Blob([source], {type: "text/javascript"})));
      }
      return new NativeWorker(workerScripts.get(script), options);
    };
    Worker.prototype = NativeWorker.prototype;
    window.Worker = Worker;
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
