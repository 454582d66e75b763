// Request bodies as plain bytes: a Blob, File or FormData body read into one buffer with its type.

// Self-contained, as workers get a copy of it. readNow(blob) gives a Blob's bytes without waiting.
class RequestBodies {
  #readNow;
  #encoder = new TextEncoder();

  constructor(readNow) {
    this.#readNow = readNow;
  }

  needsBytes(body) {
    return (typeof Blob !== "undefined" && body instanceof Blob) ||
           (typeof FormData !== "undefined" && body instanceof FormData);
  }

  // A promise of {bytes, type}. A body that cannot be read is reported with the request's address.
  async flatten(body, address) {
    try {
      if (body instanceof Blob) return {bytes: await body.arrayBuffer(), type: body.type};
      const boundary = RequestBodies.#newBoundary();
      const pieces = await Promise.all(this.#formPieces(body, boundary, (blob) => blob.arrayBuffer()));
      return {bytes: RequestBodies.#joined(pieces), type: RequestBodies.#multipartType(boundary)};
    } catch (error) {
      RequestBodies.#unreadable(address, error);
      throw error;
    }
  }

  // The same without waiting, for requests that must not wait.
  flattenNow(body, address) {
    try {
      if (body instanceof Blob) return {bytes: this.#readNow(body), type: body.type};
      const boundary = RequestBodies.#newBoundary();
      return {bytes: RequestBodies.#joined(this.#formPieces(body, boundary, this.#readNow)),
              type: RequestBodies.#multipartType(boundary)};
    } catch (error) {
      RequestBodies.#unreadable(address, error);
      throw error;
    }
  }

  // The pieces of a multipart body; read(blob) gives a file's bytes or a promise of them.
  #formPieces(form, boundary, read) {
    const pieces = [];
    form.forEach((value, name) => {
      let head = `--${boundary}\r\nContent-Disposition: form-data; name="${RequestBodies.#quoted(name)}"`;
      if (value instanceof Blob) {
        const file = value.name === undefined ? "blob" : value.name;
        const type = value.type || "application/octet-stream";
        head += `; filename="${RequestBodies.#quoted(file)}"\r\nContent-Type: ${type}`;
        pieces.push(this.#encoder.encode(`${head}\r\n\r\n`), read(value), this.#encoder.encode("\r\n"));
      } else {
        pieces.push(this.#encoder.encode(`${head}\r\n\r\n${value}\r\n`));
      }
    });
    pieces.push(this.#encoder.encode(`--${boundary}--\r\n`));
    return pieces;
  }

  static #joined(pieces) {
    const bytes = new Uint8Array(pieces.reduce((sum, piece) => sum + piece.byteLength, 0));
    let at = 0;
    for (const piece of pieces) {
      bytes.set(new Uint8Array(piece), at);
      at += piece.byteLength;
    }
    return bytes.buffer;
  }

  static #quoted(name) {
    return String(name).replace(/"/g, "%22").replace(/\r/g, "%0D").replace(/\n/g, "%0A");
  }

  static #newBoundary() {
    return `----KavroFormBoundary${Math.random().toString(36).slice(2)}${Date.now().toString(36)}`;
  }

  static #multipartType(boundary) {
    return `multipart/form-data; boundary=${boundary}`;
  }

  static #unreadable(address, error) {
    console.warn(`Kavro could not read the body of a request to ${address}, so the request was not sent:`, error);
  }
}

// In the page a Blob is read at once by a synchronous request of its blob: URL, one byte per
// character, with the engine's own XMLHttpRequest methods (the guard replaces them next).
const xhrOpen = XMLHttpRequest.prototype.open;
const xhrSend = XMLHttpRequest.prototype.send;
const bytesNow = (blob) => {
  const url = URL.createObjectURL(blob);
  try {
    const reader = new XMLHttpRequest();
    xhrOpen.call(reader, "GET", url, false);
    reader.overrideMimeType("text/plain; charset=x-user-defined");
    xhrSend.call(reader);
    const text = reader.responseText;
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i) & 0xff;
    return bytes.buffer;
  } finally {
    URL.revokeObjectURL(url);
  }
};
const pageBodies = new RequestBodies(bytesNow);
