// Classic workers started from an app-scheme script: the same body handling runs in them first.

// A blob: script puts it in place (reading with FileReaderSync), then runs the script, with
// addresses read against the script's own.
if (window.Worker) {
  // Runs in the worker, from its copy of the guard's self-contained parts.
  const workerGuard = (base, appAddress, RequestBodies, guardRequests) => {
    const bodies = new RequestBodies((blob) => new FileReaderSync().readAsArrayBuffer(blob));
    const resolved = (url) => new URL(String(url), base).href;
    guardRequests(self, bodies, (url) => appAddress(url, base), resolved, false);
    const importScripts = self.importScripts;
    self.importScripts = (...urls) => importScripts.apply(self, urls.map(resolved));
  };

  const starters = new Map();  // script address -> the blob: URL of the script that starts it guarded
  const starterFor = (url, options) => {
    const script = options?.type === "module" ? null : inPage(url);
    if (!script) return url;
    if (!starters.has(script)) {
      const address = JSON.stringify(script);
      const source = `(${workerGuard})(${address}, ${appAddress}, ${RequestBodies}, ${guardRequests});\n` +
                     `importScripts(${address});\n`;
      starters.set(script, URL.createObjectURL(new Blob([source], {type: "text/javascript"})));
    }
    return starters.get(script);
  };

  window.Worker = class Worker extends window.Worker {
    constructor(url, options) {
      super(starterFor(url, options), options);
    }
  };
}
