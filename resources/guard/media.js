// Media sources on the app scheme: played from blob: URLs of the same bytes, revoked once let go.

// The engine's player refuses app-scheme sources, so each is fetched like any request, and its
// element gets a blob: URL of its own, revoked when the element lets go of it.
{
  const isMediaSource = (element) => element instanceof HTMLMediaElement || element instanceof HTMLSourceElement;
  // The media element that plays an element's source: itself, or a <source>'s parent.
  const mediaOf = (element) => {
    const media = element instanceof HTMLSourceElement ? element.parentElement : element;
    return media instanceof HTMLMediaElement ? media : null;
  };
  // A blank source names nothing, not the page's own address.
  const isAppSource = (value) => String(value).trim() !== "" && inPage(value) !== null;

  class MediaSources {
    #setAttribute;
    #load;
    #entries = new Map();      // address -> {address, blob: promise of its bytes, users}
    #wanted = new WeakMap();   // element -> {entry} it waits for; a later source replaces it
    #held = new WeakMap();     // element -> {entry, url: its blob: URL, media: where it played}
    #retired = new WeakMap();  // media element -> [{entry, url}] it may play until it loads again
    #removed = new WeakMap();  // element taken out of the document -> {address, src} to take up again
    #ready = new WeakMap();    // media element -> promise that its source is in place
    #watched = new WeakSet();  // media elements whose "emptied" is listened to
    #collected = new FinalizationRegistry(({entry, url}) => this.#revoke(entry, url));

    constructor(setAttribute, load) {
      this.#setAttribute = setAttribute;
      this.#load = load;
    }

    // Gives a media element or a <source> the bytes of an app-scheme address, once fetched.
    adopt(element, value) {
      const entry = this.#entryFor(new URL(String(value), document.baseURI).href);
      const wanted = {entry};
      this.#wanted.set(element, wanted);
      this.#removed.delete(element);
      const media = mediaOf(element);
      const ready = entry.blob.then((blob) => {
        if (this.#wanted.get(element) !== wanted) return this.#release(entry);
        this.#wanted.delete(element);
        this.#hold(element, entry, URL.createObjectURL(blob));
        if (media && media !== element) this.#load.call(media);
      }, () => {
        if (this.#wanted.get(element) === wanted) this.#wanted.delete(element);
        this.#release(entry);
      });
      if (media) this.#ready.set(media, ready);
    }

    // Another source was set: one still being fetched is not put in place.
    forget(element) {
      this.#wanted.delete(element);
    }

    // What load() waits for, and play(), which takes it.
    readyOf(media) {
      return this.#ready.get(media);
    }

    takeReady(media) {
      const ready = this.#ready.get(media);
      this.#ready.delete(media);
      return ready;
    }

    // An element's src may have changed: a blob: URL that neither it nor its media names is revoked.
    review(element) {
      const held = this.#held.get(element);
      const media = mediaOf(element);
      if (!held || (media && element.getAttribute("src") === held.url)) return;
      this.#letGo(element, held, media ?? held.media);
    }

    // The media element's load algorithm started over: it let go of what it played before.
    emptied(media) {
      const held = this.#held.get(media);
      if (held && media.getAttribute("src") !== held.url) this.#letGo(media, held, null);
      this.#revokeRetired(media);
    }

    // A node taken out of the document (not moved): its media let go of their sources, which are
    // taken up again if the elements come back unchanged.
    removed(node, parent) {
      if (!(node instanceof Element) || node.isConnected) return;
      if (node instanceof HTMLSourceElement) {
        this.#setAside(node, parent instanceof HTMLMediaElement && parent.isConnected ? parent : null);
        return;
      }
      const media = node.querySelectorAll("audio, video");
      for (const element of node instanceof HTMLMediaElement ? [node, ...media] : media) {
        for (const holder of [element, ...element.querySelectorAll("source")]) this.#setAside(holder, null);
        this.#revokeRetired(element);
      }
    }

    // A node put into the document: an element set aside comes back, an app-scheme source is adopted.
    added(node) {
      if (!(node instanceof Element)) return;
      const elements = node.querySelectorAll("audio, video, source");
      for (const element of isMediaSource(node) ? [node, ...elements] : elements) {
        const src = element.getAttribute("src");
        const gone = this.#removed.get(element);
        this.#removed.delete(element);
        if (gone && src === gone.src) this.adopt(element, gone.address);
        else if (src !== null && isAppSource(src)) this.adopt(element, src);
      }
    }

    #entryFor(address) {
      let entry = this.#entries.get(address);
      if (!entry) {
        const blob = nativeFetch(address).then((response) => {
          if (!response.ok) throw new Error(`status ${response.status}`);
          return response.blob();
        });
        entry = {address, blob, users: 0};
        this.#entries.set(address, entry);
        blob.catch((error) => {
          if (this.#entries.get(address) === entry) this.#entries.delete(address);
          console.warn(`Kavro could not fetch the media source ${address}:`, error);
        });
      }
      entry.users += 1;
      return entry;
    }

    // The bytes of an address are kept while an element holds or awaits them.
    #release(entry) {
      entry.users -= 1;
      if (entry.users === 0 && this.#entries.get(entry.address) === entry) this.#entries.delete(entry.address);
    }

    #revoke(entry, url) {
      URL.revokeObjectURL(url);
      this.#release(entry);
    }

    #hold(element, entry, url) {
      const old = this.#held.get(element);
      if (old) this.#collected.unregister(element);
      const media = mediaOf(element);
      this.#held.set(element, {entry, url, media});
      // An element that is dropped without letting go (a new Audio() never put in the document).
      this.#collected.register(element, {entry, url}, element);
      if (media) this.#watch(media);
      this.#setAttribute.call(element, "src", url);
      if (old) this.#revoke(old.entry, old.url);
    }

    // Revokes what an element held, unless its media still plays it: then once that media loads again.
    #letGo(element, held, media) {
      this.#held.delete(element);
      this.#collected.unregister(element);
      if (!media || media.currentSrc !== held.url) {
        this.#revoke(held.entry, held.url);
        return;
      }
      const record = {entry: held.entry, url: held.url};
      this.#retired.set(media, [...(this.#retired.get(media) ?? []), record]);
      this.#collected.register(media, record, record);
      this.#watch(media);
    }

    #revokeRetired(media) {
      for (const record of this.#retired.get(media) ?? []) {
        this.#collected.unregister(record);
        this.#revoke(record.entry, record.url);
      }
      this.#retired.delete(media);
    }

    #watch(media) {
      if (this.#watched.has(media)) return;
      this.#watched.add(media);
      media.addEventListener("emptied", () => this.emptied(media));
    }

    #setAside(element, media) {
      const held = this.#held.get(element);
      const wanted = this.#wanted.get(element);
      if (!held && !wanted) return;
      this.#removed.set(element, {address: (held ?? wanted).entry.address, src: element.getAttribute("src")});
      this.#wanted.delete(element);
      if (held) this.#letGo(element, held, media);
    }
  }

  const setAttribute = Element.prototype.setAttribute;
  const load = HTMLMediaElement.prototype.load;
  const play = HTMLMediaElement.prototype.play;
  const sources = new MediaSources(setAttribute, load);

  // A source set by script: an app-scheme one is adopted, any other replaces what was there.
  const setSource = (element, value, set) => {
    if (isAppSource(value)) {
      sources.adopt(element, value);
      return;
    }
    sources.forget(element);
    set();
    sources.review(element);
  };
  for (const type of [HTMLMediaElement, HTMLSourceElement]) {
    const {get, set, enumerable} = Object.getOwnPropertyDescriptor(type.prototype, "src");
    Object.defineProperty(type.prototype, "src", {
      configurable: true, enumerable, get,
      set(value) {
        setSource(this, value, () => set.call(this, value));
      },
    });
  }
  Element.prototype.setAttribute = function (...args) {
    if (!isMediaSource(this) || String(args[0]).toLowerCase() !== "src") return setAttribute.apply(this, args);
    setSource(this, args[1], () => setAttribute.apply(this, args));
  };
  HTMLMediaElement.prototype.play = function (...args) {
    const ready = sources.takeReady(this);
    return ready ? ready.then(() => play.apply(this, args)) : play.apply(this, args);
  };
  HTMLMediaElement.prototype.load = function (...args) {
    const ready = sources.readyOf(this);
    if (!ready) return load.apply(this, args);
    ready.then(() => load.apply(this, args));
  };

  const NativeAudio = window.Audio;
  const Audio = function Audio(src) {
    const audio = new NativeAudio();
    if (src !== undefined) audio.src = src;
    return audio;
  };
  Audio.prototype = NativeAudio.prototype;
  window.Audio = Audio;

  // Elements written in the document's markup or put into it, changed there, or taken out.
  new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") {
        if (!isMediaSource(record.target)) continue;
        const src = record.target.getAttribute("src");
        if (src !== null && isAppSource(src)) sources.adopt(record.target, src);
        else sources.review(record.target);
        continue;
      }
      record.removedNodes.forEach((node) => sources.removed(node, record.target));
      record.addedNodes.forEach((node) => sources.added(node));
    }
  }).observe(document, {childList: true, subtree: true, attributes: true, attributeFilter: ["src"]});
}
