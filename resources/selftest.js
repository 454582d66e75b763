(function () {
  var api = window.pywebview && window.pywebview.api;
  var button = document.getElementById("get-app");
  return JSON.stringify({
    title: document.title,
    href: location.href,
    app: window.kavroApp || null,
    ua: navigator.userAgent,
    lock: typeof (api ? api.mouse_lock : undefined),
    waiting: !!document.getElementById("s"),
    text: document.body ? (document.body.innerText || "").slice(0, 160) : "",
    downloadButtonHidden: button ? button.hidden : null
  });
})()
