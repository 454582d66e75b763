// Form submissions carrying a chosen file to the app scheme: sent as multipart bytes by fetch.

// The answer is shown where the form targets; a redirect is followed by going there.
{
  const chosen = (submitter, attribute, property, fallback) =>
    submitter?.hasAttribute(attribute) ? submitter[property] : fallback;
  const actionOf = (form, submitter) => chosen(submitter, "formaction", "formAction", form.action);

  const carriesFile = (form, submitter) => {
    const method = chosen(submitter, "formmethod", "formMethod", form.method);
    const enctype = chosen(submitter, "formenctype", "formEnctype", form.enctype);
    if (method !== "post" || enctype !== "multipart/form-data" || !inPage(actionOf(form, submitter))) return false;
    return Array.prototype.some.call(form.elements, (field) =>
      field.type === "file" && !field.disabled && field.files && field.files.length > 0);
  };

  const targetWindow = (name) => {
    if (!name || name === "_self") return window;
    if (name === "_parent") return window.parent;
    if (name === "_top") return window.top;
    if (name !== "_blank") {
      for (let i = 0; i < window.frames.length; i++) {
        try {
          if (window.frames[i].name === name) return window.frames[i];
        } catch {}
      }
    }
    return window.open("", name === "_blank" ? "_blank" : name) || window;
  };

  const formData = (form, submitter) => {
    try {
      return new FormData(form, submitter || undefined);
    } catch {
      return new FormData(form);
    }
  };

  const show = async (target, response) => {
    if (response.redirected) {
      target.location.assign(response.url);
      return;
    }
    const html = await response.text();
    const page = target.document;
    page.open();
    page.write(html);
    page.close();
    try {
      target.history.replaceState(null, "", response.url);
    } catch {}
  };

  const sendForm = async (form, submitter) => {
    const action = actionOf(form, submitter);
    const target = targetWindow(chosen(submitter, "formtarget", "formTarget", form.target));
    let flat;
    try {
      flat = await pageBodies.flatten(formData(form, submitter), inPage(action));
    } catch {
      return;  // reported; the form is not sent
    }
    const headers = {"Content-Type": flat.type};
    const response = await nativeFetch(action, {method: "POST", body: flat.bytes, headers});
    await show(target, response);
  };

  // The bubbling phase, so that a page's own handler can still cancel its submission.
  window.addEventListener("submit", (event) => {
    const form = event.target;
    if (event.defaultPrevented || !(form instanceof HTMLFormElement) || !carriesFile(form, event.submitter)) return;
    event.preventDefault();
    sendForm(form, event.submitter);
  });
  const submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function (...args) {
    if (!carriesFile(this, null)) return submit.apply(this, args);
    sendForm(this, null);
  };
}
