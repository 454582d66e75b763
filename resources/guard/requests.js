// fetch and XMLHttpRequest: an app-scheme request with a Blob, File or FormData body sends its bytes.

// Puts the body handling into a scope's fetch and XMLHttpRequest: addressOf(url) gives the
// app-scheme address a request goes to (null for any other), resolve(url) the address to open,
// and canWait whether bytes may be read asynchronously (a synchronous XHR always reads them at
// once). Self-contained, as workers get a copy of it.
const guardRequests = (scope, bodies, addressOf, resolve, canWait) => {
  const fetch = scope.fetch;
  scope.fetch = (input, init) => {
    if (!(input instanceof Request)) input = resolve(input);
    const body = init?.body;
    const address = bodies.needsBytes(body) ? addressOf(input instanceof Request ? input.url : input) : null;
    if (!address) return fetch.call(scope, input, init);
    const withBytes = ({bytes, type}) => {
      const headers = new Headers(init.headers || (input instanceof Request ? input.headers : undefined));
      if (type && !headers.has("Content-Type")) headers.set("Content-Type", type);
      return fetch.call(scope, input, {...init, body: bytes, headers});
    };
    if (canWait) return bodies.flatten(body, address).then(withBytes);
    try {
      return withBytes(bodies.flattenNow(body, address));
    } catch (error) {
      return Promise.reject(error);
    }
  };

  const xhr = scope.XMLHttpRequest.prototype;
  const {open, send, setRequestHeader} = xhr;
  const states = new WeakMap();  // request -> {url, async, typed: whether the page set a Content-Type}
  xhr.open = function (...args) {
    args[1] = resolve(args[1]);
    states.set(this, {url: args[1], async: args.length < 3 || !!args[2], typed: false});
    return open.apply(this, args);
  };
  xhr.setRequestHeader = function (...args) {
    const state = states.get(this);
    if (state && String(args[0]).toLowerCase() === "content-type") state.typed = true;
    return setRequestHeader.apply(this, args);
  };
  xhr.send = function (...args) {
    const state = states.get(this);
    const body = args[0];
    const address = state && bodies.needsBytes(body) ? addressOf(state.url) : null;
    if (!address) return send.apply(this, args);
    const withBytes = ({bytes, type}) => {
      if (type && !state.typed) setRequestHeader.call(this, "Content-Type", type);
      return send.call(this, bytes);
    };
    if (!canWait || !state.async) return withBytes(bodies.flattenNow(body, address));
    // An unreadable body has been reported; the request is not sent.
    bodies.flatten(body, address).then(withBytes, () => {});
  };
};

guardRequests(window, pageBodies, inPage, (url) => url, true);
