// App-scheme addresses: every feature of the guard acts on requests to these alone.

// The absolute address of url read against base, when it is on the app scheme; else null.
// Self-contained, as workers get a copy of it.
const appAddress = (url, base) => {
  try {
    const address = new URL(String(url), base);
    return address.protocol === "kavro-app:" ? address.href : null;
  } catch {
    return null;
  }
};
const inPage = (url) => appAddress(url, document.baseURI);
// The engine's own fetch, for the requests the guard makes itself.
const nativeFetch = window.fetch.bind(window);
